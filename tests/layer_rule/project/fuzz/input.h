// The fuzz targets' input reader.

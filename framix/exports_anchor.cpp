// libframix.so is made of framix_core; this file only gives the shared library a source.

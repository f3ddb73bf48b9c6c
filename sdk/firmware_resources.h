// The board firmware images that libqmbapi.so carries inside itself: the DSP executable
// "TOKA-DSP", the FPGA bitstreams "TOKA-FPGA", "TOKAS3-FPGA", "TOKAS3W-FPGA" and "TOKAS9-FPGA",
// and the encoder chip firmware "TOKA-MPEG". The load hook registers them as RT_RCDATA resources
// of the module "QMBAPI", where the bring-up looks them up unless the `config` keys DSPfile,
// FPGAfile or MPEGfile name a file instead.
#pragma once

#include <cstddef>

namespace qmb::sdk {

struct EmbeddedFile
{
    const char* name;
    const unsigned char* data;
    size_t size;
};

// Defined by the source the build generates from the image files.
extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

// Registers every embedded image as a resource of "QMBAPI" (replacing one of the same name).
void register_firmware_resources();

} // namespace qmb::sdk

// qmb_imagegen: writes the stand-in FPGA bitstreams and encoder chip firmware.
//   qmb_imagegen fpga <name> <file>   one of "TOKA-FPGA", "TOKAS3-FPGA", "TOKAS3W-FPGA", "TOKAS9-FPGA"
//   qmb_imagegen mpeg <file>          "TOKA-MPEG"
#include <cstdio>
#include <string>

#include "vboard/images/firmware_image_layout.h"
#include "vboard/images/image_file.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: qmb_imagegen fpga <name> <file> | mpeg <file>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace vboard::images;
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    std::vector<uint8_t> image;
    if (command == "fpga" && argc == 4) {
        const FpgaImageKind* kind = fpga_image_kind(argv[2]);
        if (!kind) {
            std::fprintf(stderr, "qmb_imagegen: no FPGA image named %s\n", argv[2]);
            return 2;
        }
        image = make_fpga_image(*kind);
    } else if (command == "mpeg" && argc == 3) {
        image = make_mpeg_image();
    } else {
        return usage();
    }
    if (!write_image_file(argv[argc - 1], image)) {
        std::fprintf(stderr, "qmb_imagegen: cannot write %s\n", argv[argc - 1]);
        return 1;
    }
    return 0;
}

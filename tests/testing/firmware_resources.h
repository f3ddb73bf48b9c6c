// The board's firmware images registered as resources of "QMBAPI", as the library's load hook does,
// for tests that bring boards up in-process without the shared library.
#pragma once

#include "platform/win32/resources.h"
#include "vboard/images/firmware_image_layout.h"

namespace qmb::test_support {

inline void register_firmware_images()
{
    const win32::ResourceId rcdata(10u);
    for (const char* name : {"TOKA-FPGA", "TOKAS3-FPGA", "TOKAS3W-FPGA", "TOKAS9-FPGA"}) {
        const auto image = vboard::images::make_fpga_image(*vboard::images::fpga_image_kind(name));
        win32::register_resource("QMBAPI", rcdata, name, image.data(), image.size());
    }
    const auto mpeg = vboard::images::make_mpeg_image();
    win32::register_resource("QMBAPI", rcdata, "TOKA-MPEG", mpeg.data(), mpeg.size());
}

} // namespace qmb::test_support

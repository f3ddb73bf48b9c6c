// Firmware images for the bring-up: a file named in [config], or a resource of module "QMBAPI".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/core/log.h"

namespace qmb::bringup {

// Reads at most `max_bytes` of the file; -1 when it cannot be opened.
int read_firmware_file(const std::string& path, uint32_t max_bytes, std::vector<uint8_t>& out);

// The RT_RCDATA resource `name`, at most `max_bytes`: 0, or -1 after its error line.
int load_firmware_resource(const char* name, uint32_t max_bytes, std::vector<uint8_t>& out,
                           core::DebugLog& log);

} // namespace qmb::bringup

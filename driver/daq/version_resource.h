// The driver image's version resource: the fixed file version and the string table that the
// system's property pages and installers read, queried by value name as a version resource is.
#pragma once

#include <cstdint>
#include <string_view>

namespace daq {

struct VersionResource
{
    uint16_t FileVersion[4]; // major, minor, release, build
    const char* FileVersionText;
    const char* ProductVersion;
    const char* FileDescription;
    const char* ProductName;

    // The two words of the fixed part: major and minor, then release and build.
    constexpr uint32_t FileVersionMS() const { return uint32_t(FileVersion[0]) << 16 | FileVersion[1]; }
    constexpr uint32_t FileVersionLS() const { return uint32_t(FileVersion[2]) << 16 | FileVersion[3]; }
};

const VersionResource& dspmanVersionResource();

// The text of a value of the string table ("FileVersion", "ProductVersion", "FileDescription",
// "ProductName"); null for a name the resource does not hold.
const char* dspmanVersionValue(std::string_view name);

} // namespace daq

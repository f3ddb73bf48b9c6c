/*
 * Holds the driver's single constant version resource and looks up its string values by exact
 * name.
 */
#include "driver/daq/version_resource.h"

namespace daq {
namespace {

constexpr VersionResource kResource = {
    {1, 0, 5, 12}, "1.0.5.12", "v1.0.5", "HLKDAQ WDM Driver", "HLK Data Acquisition",
};

} // namespace

const VersionResource& dspmanVersionResource()
{
    return kResource;
}

// string_view equality makes the lookup exact and case-sensitive. Any other name, including an
// empty one, returns null.
const char* dspmanVersionValue(std::string_view name)
{
    struct Value
    {
        std::string_view name;
        const char* text;
    };
    const Value values[] = {
        {"FileVersion", kResource.FileVersionText},
        {"ProductVersion", kResource.ProductVersion},
        {"FileDescription", kResource.FileDescription},
        {"ProductName", kResource.ProductName},
    };
    for (const Value& v : values)
        if (v.name == name)
            return v.text;
    return nullptr;
}

} // namespace daq

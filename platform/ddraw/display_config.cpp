/*
 * Maps display formats to and from their lower-case names, checks a display configuration against
 * the size and chroma rules, and installs it into the shared state under its mutex. An install is
 * refused while any DirectDraw object or surface is alive. An accepted install gives every device
 * fresh state: no frame buffer, overlay or update log.
 */
#include "platform/ddraw/display_config.h"

#include <array>
#include <utility>

#include "platform/ddraw/ddraw_state.h"

namespace ddraw {
namespace {

constexpr std::array<std::pair<DisplayFormat, std::string_view>, 7> kNames{{
    {DisplayFormat::rgb565, "rgb565"},
    {DisplayFormat::rgb555, "rgb555"},
    {DisplayFormat::rgb24, "rgb24"},
    {DisplayFormat::rgb32, "rgb32"},
    {DisplayFormat::yv12, "yv12"},
    {DisplayFormat::uyvy, "uyvy"},
    {DisplayFormat::y800, "y800"},
}};

// Width and height must each be 1 to kMaxDisplayDimension; UYVY and YV12 need an even width, and
// YV12 also an even height.
bool valid(const DisplayDevice& d)
{
    if (d.width == 0 || d.height == 0 || d.width > kMaxDisplayDimension || d.height > kMaxDisplayDimension)
        return false;
    // Chroma is shared by pixel pairs (UYVY) and 2x2 blocks (YV12).
    if ((d.format == DisplayFormat::uyvy || d.format == DisplayFormat::yv12) && d.width % 2)
        return false;
    return d.format != DisplayFormat::yv12 || d.height % 2 == 0;
}

} // namespace

std::optional<DisplayFormat> display_format_from_name(std::string_view name)
{
    for (const auto& [format, text] : kNames)
        if (text == name)
            return format;
    return std::nullopt;
}

std::string_view display_format_name(DisplayFormat format)
{
    for (const auto& [f, text] : kNames)
        if (f == format)
            return text;
    return {};
}

bool install_display_config(const DisplayConfig& config)
{
    // The checks need no shared state, so they run before the lock, and a refused configuration
    // leaves the installed one as it was.
    if (config.devices.size() > kMaxDisplayDevices)
        return false;
    for (const auto& d : config.devices)
        if (!valid(d))
            return false;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.directdraws || s.surfaces.size())
        return false;
    s.config = config;
    s.devices.assign(config.devices.size(), DeviceState{});
    return true;
}

DisplayConfig display_config()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.config;
}

} // namespace ddraw

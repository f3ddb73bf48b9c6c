// The PC's display devices as the DirectDraw stand-in presents them: how many graphics outputs the
// machine has, their screen size and pixel format, and whether their hardware has an overlay.
//
// The configuration is process-wide, like the graphics cards of a PC. The process's boot step
// fills it from the machine description; until then (and in tests that install nothing) the PC
// has one 1024x768 display in 32-bit RGB with an overlay.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ddraw {

// The pixel formats a display's screen can be in. The overlay hardware always shows UYVY.
enum class DisplayFormat
{
    rgb565,
    rgb555,
    rgb24,
    rgb32,
    yv12,
    uyvy,
    y800,
};

// "rgb565", "rgb555", "rgb24", "rgb32", "yv12", "uyvy", "y800" (as the description writes them).
std::optional<DisplayFormat> display_format_from_name(std::string_view name);
std::string_view display_format_name(DisplayFormat format);

struct DisplayDevice
{
    uint32_t width = 1024;
    uint32_t height = 768;
    DisplayFormat format = DisplayFormat::rgb32;
    bool overlay = true;
};

struct DisplayConfig
{
    // In enumeration order: the first is the primary display.
    std::vector<DisplayDevice> devices{DisplayDevice{}};
};

// Screens larger than this are refused, so that every surface size fits the 32-bit words that
// describe it and the machine's RAM.
inline constexpr uint32_t kMaxDisplayDimension = 8192;
inline constexpr size_t kMaxDisplayDevices = 16;

// Replaces the process's display configuration. Refused (false, nothing changed) while any
// DirectDraw object or surface is alive (their devices would vanish under them), when a device
// has a zero or oversized dimension, a YV12 or UYVY screen of odd width (or YV12 of odd height),
// or when there are more than kMaxDisplayDevices devices. No devices at all is allowed: a PC
// without a DirectDraw-capable display.
bool install_display_config(const DisplayConfig& config);
DisplayConfig display_config();

} // namespace ddraw

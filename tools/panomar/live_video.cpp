#include "tools/panomar/live_video.h"

#include <cstdio>
#include <cstring>

#include "platform/win32/debug_output.h"

namespace tools::console {

void LiveVideo::attach(ConsoleSdk* sdk)
{
    std::lock_guard lock(mutex_);
    sdk_ = sdk;
}

void LiveVideo::set_overlay(bool on)
{
    std::lock_guard lock(mutex_);
    overlay_ = on;
}

bool LiveVideo::overlay() const
{
    std::lock_guard lock(mutex_);
    return overlay_;
}

int LiveVideo::place(const VideoRect& rect)
{
    ConsoleSdk* sdk = nullptr;
    {
        std::lock_guard lock(mutex_);
        rect_ = rect;
        sdk = sdk_;
    }
    return move_overlay(sdk, rect);
}

int LiveVideo::move_overlay(ConsoleSdk* sdk, const VideoRect& rect)
{
    if (!sdk)
        return QMB_ERR_NOT_SUPPORTED;
    const int status =
        sdk->overlay_update(rect.x, rect.y, unsigned(rect.width), unsigned(rect.height), video_colour_key);
    if (status != 0)
        set_overlay(false);
    return status;
}

int LiveVideo::on_frame(int kind, int index, const void* record, int size)
{
    if (kind != QMB_CBEX_VGA_FRAME)
        return -1;
    ConsoleSdk* sdk = nullptr;
    VideoRect rect;
    {
        std::lock_guard lock(mutex_);
        if (!overlay_)
            return 0;
        sdk = sdk_;
        rect = rect_; // the four values as one set
    }
    // The frame record's counter and milliseconds, read only where the record holds them.
    uint32_t counter = 0;
    uint16_t ms = 0;
    if (record && size >= 18) {
        std::memcpy(&counter, record, sizeof counter);
        std::memcpy(&ms, static_cast<const uint8_t*>(record) + 16, sizeof ms);
    }
    char line[128];
    std::snprintf(line, sizeof line, "VGACallback page=%d winIdx=%d cntr=%d ms=%d\n", index >> 16,
                  index & 0xFF, int(counter), int(ms));
    OutputDebugStringA(line);
    // No window may open on this thread: the failure goes to the debug output, and the overlay
    // stays off until the page places the video again.
    if (const int status = move_overlay(sdk, rect); status != 0) {
        std::snprintf(line, sizeof line, "Error in QMB_Vga_OvlUpdate:%ld\n", long(status));
        OutputDebugStringA(line);
    }
    return 0;
}

LiveVideo& live_video()
{
    // Never destroyed: the SDK's thread may still report a frame while static objects go away.
    static LiveVideo& video = *new LiveVideo;
    return video;
}

int VGACallback(void* /*user*/, int kind, int index, void* record, int size)
{
    return live_video().on_frame(kind, index, record, size);
}

} // namespace tools::console

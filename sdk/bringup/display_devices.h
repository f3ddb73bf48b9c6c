// The PC's display devices as the boards' display paths use them: found by DirectDraw's
// enumeration at the first bring-up of the process, each with a DirectDraw 7 object at normal
// cooperative level and its primary surface with the surface's description. Shared by every
// board device of the process; the objects live from the first bring-up that takes them to the
// teardown of the last device that took them.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "platform/ddraw/ddraw.h"
#include "sdk/core/log.h"
#include "sdk/display/device_display.h"

namespace qmb::bringup {

inline constexpr int kMaxDisplayDevices = 4;

// Where and how the board writes a surface's pixels.
using display::SurfaceRecord;

struct DisplayDevice
{
    GUID guid{};
    bool primary_display = false; // enumerated without a GUID
    IDirectDraw7* ddraw = nullptr;
    IDirectDrawSurface7* primary = nullptr;
    SurfaceRecord primary_record;
    IDirectDrawSurface7* overlay = nullptr; // made by the display paths
    SurfaceRecord overlay_record;
};

class DisplayDevices final : public display::DisplaySurfaces
{
public:
    static DisplayDevices& instance();

    // One device's use: the first enumerates and makes the objects (failures are logged and never
    // fail the bring-up). Answers the number of display devices found.
    int acquire(core::DebugLog& log);
    // Drops one use; the last hides and releases every overlay, primary surface and object.
    void release();

    int uses() const;
    int count() const;

    // The display paths' surfaces (display::DisplaySurfaces).
    int surface(int display, SurfaceRecord* record) override;
    int capture(int display, uint32_t left, uint32_t top, uint32_t width, uint32_t height, uint8_t* out,
                core::DebugLog& log) override;

    // Display `display`'s overlay: a UYVY surface of width x height in video memory, described into
    // its record; 0 x 0 hides and releases it. One of the same size stays as it is. 0; -9001 for a
    // display not found; -1 when DirectDraw could not make it; -9019 when it cannot be described.
    int create_overlay(int display, uint32_t width, uint32_t height, core::DebugLog& log);
    // Shows the overlay at (x, y), w x h on the primary surface (clipped at the screen's edges), with
    // the destination colour key 0xRRGGBB unless it is 0xFFFFFFFF; w or h 0 hides it. 0; -9001;
    // -9017 without an overlay; -9007 for a placement outside the screen's limits or one that
    // leaves nothing on it; -1 when DirectDraw failed (a failed show also releases the overlay).
    int update_overlay(int display, int64_t x, int64_t y, uint32_t w, uint32_t h, uint32_t key,
                       core::DebugLog& log);
    // The width and height of display `display`'s primary surface. 0 or -9001.
    int primary_size(int display, uint32_t* width, uint32_t* height);
    // Under the lock: the devices, for the display paths.
    template <class F> auto with_devices(F&& f)
    {
        std::lock_guard lock(mutex_);
        return f(devices_, count_);
    }

private:
    void release_all();
    void drop_overlay(DisplayDevice& d);

    mutable std::mutex mutex_;
    int uses_ = 0;
    int count_ = 0;
    std::array<DisplayDevice, kMaxDisplayDevices> devices_{};
};

// Describes a surface: lock, translate its memory to a physical address, take its size and pixel
// format, unlock. When the lock fails and `fallback` is set, the `config` keys vgaPhys, vgaPitch,
// vgaFormat, vgaBitDepth, vgaWidth and vgaHeight stand in. 0, or -9019 with the address 0.
int describe_surface(IDirectDrawSurface7* surface, SurfaceRecord& record, bool fallback, core::DebugLog& log);

} // namespace qmb::bringup

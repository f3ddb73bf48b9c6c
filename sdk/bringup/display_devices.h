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

namespace qmb::bringup {

inline constexpr int kMaxDisplayDevices = 4;

// Pixel format codes the DSP's display engine knows.
inline constexpr uint32_t kFormatRgb555 = 4, kFormatRgb565 = 8, kFormatRgb24 = 16, kFormatRgb32 = 32,
                          kFormatYv12 = 64, kFormatUyvy = 4096, kFormatY800 = 0x4000;

// Where and how the board writes a surface's pixels.
struct SurfaceRecord
{
    uint32_t address = 0; // physical address of the first pixel; 0 = unusable
    uint32_t pitch = 0;
    uint32_t format = 0;
    uint32_t bit_depth = 0;
    uint16_t width = 0;
    uint16_t height = 0;
};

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

class DisplayDevices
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
    // Under the lock: the devices, for the display paths.
    template <class F> auto with_devices(F&& f)
    {
        std::lock_guard lock(mutex_);
        return f(devices_, count_);
    }

private:
    void release_all();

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

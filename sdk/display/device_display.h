// A device's PC display path: the system buffers (physical memory from the PLX library, index
// 0-4), the display frame table the DSP reads (window records written here, the host copy of each
// page's windows kept for snapshots), the start and stop of the DSP's display engine, the window
// lock, the snapshot of a window and the display frame events. A surface index that holds no
// system buffer names a display device of the PC (0-3): its overlay when it has one, else its
// primary surface, which the process's display devices (DisplaySurfaces) answer.
//
// What the DSP writes is checked before use: the frame ring's write index must name an entry and
// each entry a page and window of the table; a bad one is logged and the ring read no further.
// Entries that arrived while no frame callback was set are passed over when one is set.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/plx/plx.h"
#include "sdk/board/dsp_memory.h"
#include "sdk/board/mailbox.h"
#include "sdk/core/log.h"
#include "sdk/display/display_state.h"
#include "sdk/display/pc_display.h"
#include "sdk/stream/events.h"

namespace qmb::display {

inline constexpr int kSystemBuffers = 5;
inline constexpr int kDisplaySurfaces = 4; // display devices a window can name
inline constexpr int kPages = 16;
inline constexpr int kPageWindows = 16;
inline constexpr uint32_t kFrameTableBytes = 36 + kPages * 832;
inline constexpr uint32_t kFrameRingEntries = 1024;
static_assert(kPages == kMaxPages, "a sequence's pages are the table's pages");

// The PC's display devices as a board's display path reaches them; shared by every board of the
// process, so each call takes the devices as they are at that moment.
class DisplaySurfaces
{
public:
    // The surface of display device `display`: its overlay when it has one, else its primary.
    // QMB_ERR_NULL_POINTER when it has neither, or when the one it has could not be described
    // (address 0).
    virtual int surface(int display, SurfaceRecord* record) = 0;
    // The rectangle (left, top, width x height) of that surface as it is now, converted as
    // convert_window writes it into `out` (capture_size(width, height) bytes). 0; QMB_ERR_NULL_POINTER
    // as above; QMB_ERR_VALUE when the rectangle no longer fits the surface; -1 when DirectDraw
    // failed; QMB_ERR_PIXEL_TYPE.
    virtual int capture(int display, uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                        uint8_t* out, core::DebugLog& log) = 0;

protected:
    ~DisplaySurfaces() = default;
};

struct SystemBuffer
{
    PlxPhysicalMemory memory{};
    SurfaceRecord record;
    bool held = false;
};

struct HostWindow
{
    int surface = -1; // none
    uint16_t left = 0, top = 0, width = 0, height = 0;
};

class DeviceDisplay
{
public:
    // `sequence_windows`: the window count of each page of the display output's sequence, as the
    // page sequence builder keeps it in the device's display state.
    DeviceDisplay(int device, board::WordBlock shared, uint8_t* frame_table, board::Mailbox& mailbox,
                  PlxDeviceObject* plx, core::DebugLog& log, stream::Callbacks& callbacks,
                  std::function<int()> standard, const PageWindowCounts& sequence_windows,
                  DisplaySurfaces* displays = nullptr);
    ~DeviceDisplay();
    DeviceDisplay(const DeviceDisplay&) = delete;
    DeviceDisplay& operator=(const DeviceDisplay&) = delete;

    int start();
    int stop();
    int window(int page, int surface, uint32_t left, uint32_t top, uint32_t width, uint32_t height);
    // The page's windows (as many as its sequence gives it, whatever the table holds now), each
    // from its layout rectangle: surfaces null puts every window on surface 0.
    int windows(int page, const int* surfaces, const uint16_t* left, const uint16_t* top,
                const uint16_t* width, const uint16_t* height);
    int lock_enable(int page, const int* enables);
    int unlock(int page, int window);
    int capture(int page, int window, void* out, unsigned* length);
    int sys_allocate(int index, void** address, uint32_t size, uint32_t pitch, uint32_t format);
    // The display frame event (streamer thread).
    void frame_event();

    uint32_t page_count() const;
    // The windows placed on the page, as the table tells the DSP.
    uint32_t window_count(int page) const;

private:
    int surface_of(int index, SurfaceRecord* record) const;
    bool page_valid(int page) const;
    int standard() const;
    void write_record(int page, int window, const WindowRecord& record);
    void set_window_count(int page, uint32_t count);
    int free_buffer(int index);

    const int device_;
    const board::WordBlock shared_;
    uint8_t* const table_;
    board::Mailbox& mailbox_;
    PlxDeviceObject* const plx_;
    core::DebugLog& log_;
    stream::Callbacks& callbacks_;
    const std::function<int()> standard_;
    const PageWindowCounts& sequence_windows_;
    DisplaySurfaces* const displays_;
    mutable std::mutex lock_;
    std::array<SystemBuffer, kSystemBuffers> buffers_{};
    std::array<std::array<HostWindow, kPageWindows>, kPages> host_{};
    uint32_t read_index_ = 0;
};

} // namespace qmb::display

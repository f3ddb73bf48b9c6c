// A device's PC display path on system buffers: the buffers (physical memory from the PLX library,
// index 0-4), the display frame table the DSP reads (window records written here, the host copy
// of each page's windows kept for snapshots), the start and stop of the DSP's display engine, the
// window lock, the snapshot of a window and the display frame events.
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
#include "sdk/display/pc_display.h"
#include "sdk/stream/events.h"

namespace qmb::display {

inline constexpr int kSystemBuffers = 5;
inline constexpr int kPages = 16;
inline constexpr int kPageWindows = 16;
inline constexpr uint32_t kFrameTableBytes = 36 + kPages * 832;
inline constexpr uint32_t kFrameRingEntries = 1024;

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
    DeviceDisplay(int device, board::WordBlock shared, uint8_t* frame_table, board::Mailbox& mailbox,
                  PlxDeviceObject* plx, core::DebugLog& log, stream::Callbacks& callbacks,
                  std::function<int()> standard);
    ~DeviceDisplay();
    DeviceDisplay(const DeviceDisplay&) = delete;
    DeviceDisplay& operator=(const DeviceDisplay&) = delete;

    int start();
    int stop();
    int window(int page, int surface, uint32_t left, uint32_t top, uint32_t width, uint32_t height);
    int lock_enable(int page, const int* enables);
    int unlock(int page, int window);
    int capture(int page, int window, void* out, unsigned* length);
    int sys_allocate(int index, void** address, uint32_t size, uint32_t pitch, uint32_t format);
    // The display frame event (streamer thread).
    void frame_event();

    uint32_t page_count() const;
    uint32_t window_count(int page) const;
    uint32_t ring_read_index() const { return read_index_; }

private:
    int surface_of(int index, const SurfaceRecord** record) const;
    void write_record(int page, int window, const WindowRecord& record);
    int free_buffer(int index);

    const int device_;
    const board::WordBlock shared_;
    uint8_t* const table_;
    board::Mailbox& mailbox_;
    PlxDeviceObject* const plx_;
    core::DebugLog& log_;
    stream::Callbacks& callbacks_;
    const std::function<int()> standard_;
    mutable std::mutex lock_;
    std::array<SystemBuffer, kSystemBuffers> buffers_{};
    std::array<std::array<HostWindow, kPageWindows>, kPages> host_{};
    uint32_t read_index_ = 0;
};

} // namespace qmb::display

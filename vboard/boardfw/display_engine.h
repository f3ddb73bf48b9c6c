// The display engine: while the host has the PC display on (vga command 1 until 2), the DSP copies
// each window of the display page from the composed frame of the display output into the memory
// the PC shows (a primary surface, an overlay or a system buffer), scaled and converted to the
// window's pixel format, straight over PCI by physical address.
//
// The composed frame is the FPGA's picture of the display output's page, as for a monitor output:
// the cameras and the decoder's picture in the page's windows. The display's pages take turns as
// the FPGA cycles them, one page a picture: the page count is the display block's (byte 2), the
// cycle's length the page sequence block's total page count (word 2), and picture n shows page
// n mod total mod count. The picture number is the frame counter the engine writes in word 11.
//
// The display block (its DSP address in SharedMem word 12), as the host/DSP interface lays it
// out: 16-bit frame height at byte 0, 16-bit page count at 2, 16-bit window count of page p at
// 4 + 2p, the 52-byte window record of window w of page p at 36 + 832p + 52w:
//   0 source offset in the composed frame (line x 768 + column), 1 source size (h << 16 | w),
//   2 destination address, 3 and 4 (YV12) the addresses in the second (U) and first (V) chroma
//   planes, 5 destination size, 6 destination pitch, 7 pixel format code, 8 lock enable,
//   9-11 written by the board for the frame last shown (ticks, DateCode, frame counter), 12 zero.
// After each window the engine writes words 9-11, then the ring entry (page << 16 | window) at
// SharedMem word 97 + i and the write index i + 1 (mod 1024) at word 1121, and raises event 7.
// A window with lock enable set is written once and then held, its lock flag (SharedMem word
// 1122 + 16p + w) set, until the host clears the flag.
//
// Every record is checked: a window whose source leaves the frame, whose format is unknown or
// whose destination cannot be reached is skipped (and counted), never written out of bounds.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vboard/boardfw/board_clock.h"
#include "vboard/boardfw/shared_words.h"
#include "vboard/encoder/picture.h"
#include "vboard/firmware/dsp_bus.h"

namespace vboard::boardfw {

namespace display {
inline constexpr uint32_t frame_height_byte = 0;
inline constexpr uint32_t page_count_byte = 2;
inline constexpr uint32_t window_counts_byte = 4;
inline constexpr uint32_t records_byte = 36;
inline constexpr uint32_t page_bytes = 832;
inline constexpr uint32_t record_bytes = 52;
inline constexpr uint32_t pages = 16;
inline constexpr uint32_t windows = 16;
inline constexpr uint32_t table_bytes = records_byte + pages * page_bytes;
inline constexpr uint32_t source_pitch = 768;
static_assert(page_bytes == windows * record_bytes && table_bytes == 13348);
namespace rec {
inline constexpr uint32_t source_offset = 0, source_size = 1, destination = 2, chroma_second = 3,
                          chroma_first = 4, destination_size = 5, pitch = 6, format = 7, lock_enable = 8,
                          ticks = 9, date = 10, state = 11;
}
// Pixel format codes.
inline constexpr uint32_t rgb555 = 4, rgb565 = 8, rgb24 = 16, rgb32 = 32, yv12 = 64, uyvy = 4096,
                          grey = 0x4000;
// Bytes a pixel takes in the first plane (0 for a code the board does not know).
uint32_t bytes_per_pixel(uint32_t format);
} // namespace display

struct DisplayStats
{
    uint64_t frames = 0;          // passes over the page
    uint64_t windows_written = 0; // window pictures written
    uint64_t windows_held = 0;    // skipped while locked
    uint64_t windows_refused = 0; // records that failed their checks
    std::string last_refusal;
    uint32_t last_page = 0; // the page of the last pass
};

class DisplayEngine
{
public:
    // The composed frame of page `page` of the display output at picture `picture` (720 pixels
    // wide, the standard's lines).
    using FrameSource = std::function<Picture(uint32_t page, uint32_t picture)>;
    // The same, drawn into the engine's frame, whose planes go again from picture to picture.
    using FrameInto = std::function<void(uint32_t page, uint32_t picture, Picture& frame)>;

    DisplayEngine(const firmware::DspBus& bus, std::function<int64_t()> now_ms,
                  std::function<BoardTime()> board_time);
    ~DisplayEngine();
    DisplayEngine(const DisplayEngine&) = delete;
    DisplayEngine& operator=(const DisplayEngine&) = delete;

    // SharedMem, the display block and the page sequence block as the firmware placed them.
    void attach(SharedWords shared, SharedWords display_block, SharedWords page_sequence_block);
    void set_source(FrameSource source);
    void set_source(FrameInto source);
    void start();
    void stop();
    void reset();
    bool running() const;

    // Stepped: one pass over the page's windows; false when the engine is off.
    bool render_frame();
    // Paced: a frame every 40 ms (a thread of its own) while running.
    void start_thread();
    void stop_thread();

    uint64_t take_events() { return events_.exchange(0); }
    DisplayStats stats() const;
    // The display block as the engine reads it (invalid before the firmware placed it).
    SharedWords display_block() const;

private:
    uint32_t page_of_locked(uint32_t picture) const;
    bool render_locked(const Picture& frame, uint32_t page, uint32_t picture, BoardTime time);
    bool write_window_locked(const Picture& frame, uint32_t page, uint32_t window, std::string& why);

    const firmware::DspBus& bus_;
    const std::function<int64_t()> now_ms_;
    const std::function<BoardTime()> board_time_;
    mutable std::mutex mutex_;
    SharedWords sm_, block_, page_sequence_;
    FrameInto source_;
    bool running_ = false;
    uint32_t frame_counter_ = 0;
    DisplayStats stats_;
    std::atomic<uint64_t> events_{0};
    std::atomic<bool> thread_stop_{false};
    std::thread thread_;
};

} // namespace vboard::boardfw

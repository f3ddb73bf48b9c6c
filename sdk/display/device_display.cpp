/*
 * Keeps one device's PC display path: the frame table the DSP reads (page count in the high half
 * of word 0, 16-bit window counts packed two per word from byte 4, then 16 pages of 16 records of
 * 13 words from byte 36), the system buffers taken from the PLX library, and a host copy of each
 * page's windows. window and windows check each rectangle against its surface, then write the
 * records, the host copy and, last, the window count. capture reads that host copy back and
 * converts the pixels, either from a system buffer or through DisplaySurfaces. start and stop use
 * the mailbox's vgaCommand exchange, and frame_event drains the DSP's frame ring. The placement,
 * capture and allocation calls hold lock_, while unlock and frame_event run without it.
 */
#include "sdk/display/device_display.h"

#include "platform/win32/windows.h"
#include "qmb/QMBAPI.h"
#include "sdk/board/board_clock.h"
#include "sdk/board/shared_layout.h"
#include "sdk/display/window_layout.h"

namespace qmb::display {

namespace {

// Values sent with vgaCommand; each exchange waits at most kVgaTimeoutMs before the mailbox
// reports failure.
constexpr uint32_t kVgaStart = 1, kVgaStop = 2;
constexpr int kVgaTimeoutMs = 1000;
constexpr DWORD kStopSettleMs = 40;
constexpr uint32_t kRingWords = 97;   // SharedMem words 97..1120: the frame ring
constexpr uint32_t kRingWrite = 1121; // the DSP's write index
// Lock flags run 16 to a page, so page 2, window 3 is word 1122 + 32 + 3 = 1157.
constexpr uint32_t kLockFlags = 1122; // + 16 x page + window
constexpr uint32_t kRecordWord0 = 9;  // table byte 36
// 16 records of 13 words make 208 words, matching kFrameTableBytes = 36 + 16 x 832.
constexpr uint32_t kPageWords = 208;  // 832 bytes
constexpr uint32_t kRecordWords = 13; // 52 bytes
// Record fields 9 to 11 are zeroed by write_record and read back by frame_event for the frame
// callback's time and state.
constexpr uint32_t kWordTicks = 9, kWordDate = 10, kWordState = 11;

// Table word of a record field; page 1, window 2, field 0 gives 9 + 208 + 26 = 243.
uint32_t record_word(int page, int window, uint32_t field)
{
    return kRecordWord0 + uint32_t(page) * kPageWords + uint32_t(window) * kRecordWords + field;
}

} // namespace

DeviceDisplay::DeviceDisplay(int device, board::WordBlock shared, uint8_t* frame_table,
                             board::Mailbox& mailbox, PlxDeviceObject* plx, core::DebugLog& log,
                             stream::Callbacks& callbacks, std::function<int()> standard,
                             const PageWindowCounts& sequence_windows, DisplaySurfaces* displays)
    : device_(device), shared_(shared), table_(frame_table), mailbox_(mailbox), plx_(plx), log_(log),
      callbacks_(callbacks), standard_(std::move(standard)), sequence_windows_(sequence_windows),
      displays_(displays)
{
}

DeviceDisplay::~DeviceDisplay()
{
    // free_buffer skips unheld entries, so destruction frees only the buffers still held.
    for (int i = 0; i < kSystemBuffers; ++i)
        free_buffer(i);
}

uint32_t DeviceDisplay::page_count() const
{
    // start fills the low half of word 0 with the frame height; the high half holds the page
    // count.
    return board::WordBlock(table_, kFrameTableBytes).load(0) >> 16;
}

uint32_t DeviceDisplay::window_count(int page) const
{
    // Page 3 gives byte 10: word 2, and since 10 % 4 is 2, its high half; page 2 gives byte 8,
    // word 2's low half.
    const uint32_t byte = 4 + 2 * uint32_t(page);
    const uint32_t word = board::WordBlock(table_, kFrameTableBytes).load(byte / 4);
    return (byte % 4 ? word >> 16 : word) & 0xFFFF;
}

int DeviceDisplay::start()
{
    const board::WordBlock table(table_, kFrameTableBytes);
    // With no standard function the height of NTSC is used; the page count in the high half is
    // kept.
    const uint32_t height = uint32_t(frame_lines(standard_ ? standard_() : QMB_STANDARD_NTSC));
    table.store(0, (table.load(0) & 0xFFFF0000u) | height);
    log_.line(core::kLevelInfo, "VGA Starting\n");
    // The mailbox's non-zero status is both logged and returned unchanged.
    const int status = mailbox_.exchange(
        board::layout::command::vgaCommand, kVgaStart, [](const board::WordBlock&) {}, kVgaTimeoutMs,
        board::Pause::sleep);
    if (status != 0)
        log_.line(core::kLevelError, "timeout Video Window Start\n");
    return status;
}

int DeviceDisplay::stop()
{
    log_.line(core::kLevelInfo, "VGA Stopping\n");
    const int status = mailbox_.exchange(
        board::layout::command::vgaCommand, kVgaStop, [](const board::WordBlock&) {}, kVgaTimeoutMs,
        board::Pause::sleep);
    if (status != 0) {
        log_.line(core::kLevelError, "timeout Video Window Stop\n");
        return status;
    }
    // The DSP may be writing the frame it began: the memory stays the client's only after it.
    Sleep(kStopSettleMs);
    return 0;
}

// Indices 0..4 are tried as system buffers first; an unheld index below 4 falls to displays_,
// while an unheld 4 or a missing displays_ gives QMB_ERR_NULL_POINTER.
int DeviceDisplay::surface_of(int index, SurfaceRecord* record) const
{
    if (index < 0 || index >= kSystemBuffers)
        return QMB_ERR_CHANNEL;
    if (buffers_[size_t(index)].held) {
        *record = buffers_[size_t(index)].record;
        return 0;
    }
    // Display devices' overlays and primary surfaces take the indices no system buffer holds;
    // there are at most four of them, so index 4 names a system buffer or nothing.
    if (index >= kDisplaySurfaces || !displays_)
        return QMB_ERR_NULL_POINTER;
    return displays_->surface(index, record);
}

bool DeviceDisplay::page_valid(int page) const
{
    // Both bounds are needed: the table's page count is whatever word 0 holds, so a count above 16
    // still stops at page 15.
    return page >= 0 && page < kPages && uint32_t(page) < page_count();
}

int DeviceDisplay::standard() const
{
    return standard_ ? standard_() : QMB_STANDARD_NTSC;
}

void DeviceDisplay::write_record(int page, int window, const WindowRecord& record)
{
    const board::WordBlock table(table_, kFrameTableBytes);
    for (uint32_t i = 0; i < kRecordWords; ++i)
        table.store(record_word(page, window, i), i < 9 ? record.words[i] : 0);
}

void DeviceDisplay::set_window_count(int page, uint32_t count)
{
    const board::WordBlock table(table_, kFrameTableBytes);
    const uint32_t byte = 4 + 2 * uint32_t(page);
    const uint32_t word = table.load(byte / 4);
    // Replaces only this page's half-word, keeping the neighbouring page's count intact.
    table.store(byte / 4, byte % 4 ? (word & 0xFFFFu) | count << 16 : (word & 0xFFFF0000u) | count);
}

int DeviceDisplay::window(int page, int surface, uint32_t left, uint32_t top, uint32_t width, uint32_t height)
{
    std::lock_guard lock(lock_);
    if (!page_valid(page))
        return QMB_ERR_WINDOW;
    SurfaceRecord s;
    if (const int found = surface_of(surface, &s); found != 0)
        return found;
    log_.line(core::kLevelError, "L=%d T=%d W=%d H=%d vga->Width=%d vga->Height=%d\n", int(left), int(top),
              int(width), int(height), s.width, s.height);
    if (!window_fits(s, left, top, width, height))
        return QMB_ERR_VALUE;
    // The single window takes the whole source frame: offset 0, the standard's line count in the
    // high half and kFrameWidth in the low.
    const uint32_t lines = uint32_t(frame_lines(standard()));
    write_record(page, 0, window_record(s, 0, lines << 16 | kFrameWidth, left, top, width, height));
    host_[size_t(page)][0] = {surface, uint16_t(left), uint16_t(top), uint16_t(width), uint16_t(height)};
    // The count is written after the record, so a record is in place before the table counts it.
    set_window_count(page, 1);
    return 0;
}

int DeviceDisplay::windows(int page, const int* surfaces, const uint16_t* left, const uint16_t* top,
                           const uint16_t* width, const uint16_t* height)
{
    // All checks and the building of every record happen before any table write, so a rejected
    // window leaves the page as it was.
    if (!left || !top || !width || !height)
        return QMB_ERR_NULL_POINTER;
    std::lock_guard lock(lock_);
    if (!page_valid(page))
        return QMB_ERR_WINDOW;
    // The layout is the sequence's: the table's count says only how many windows were placed
    // (one after QMB_Vga_Window, none before any placement). A page the table's page count has
    // but the sequence does not (that count lies in memory the DSP shares) has no layout.
    const uint32_t n = sequence_windows_[size_t(page)];
    if (!is_layout(int(n)))
        return QMB_ERR_WINDOW_COUNT;
    std::array<SurfaceRecord, kPageWindows> records{};
    for (uint32_t i = 0; i < n; ++i) {
        const int surface = surfaces ? surfaces[i] : 0;
        if (const int found = surface_of(surface, &records[i]); found != 0)
            return found;
        const SurfaceRecord& s = records[i];
        // The sum is taken in 32 bits: left 600 with width 100 on a 640-wide surface gives 700 and
        // is rejected.
        if (width[i] == 0 || uint32_t(left[i]) + width[i] > s.width) {
            log_.line(core::kLevelError, "page=%d,count=%u,i=%u,left[i]=%u,width[i]=%u\n", page, n, i,
                      unsigned(left[i]), unsigned(width[i]));
            return QMB_ERR_VALUE;
        }
        if (height[i] == 0 || height[i] > kMaxWindowHeight || uint32_t(top[i]) + height[i] > s.height) {
            log_.line(core::kLevelError, "page=%d,count=%u,i=%u,top[i]=%u,height[i]=%u\n", page, n, i,
                      unsigned(top[i]), unsigned(height[i]));
            return QMB_ERR_VALUE;
        }
    }
    std::array<WindowRecord, kPageWindows> made{};
    for (uint32_t i = 0; i < n; ++i) {
        WindowRect r;
        if (const int status = window_rect(int(n), int(i), standard(), &r); status != 0)
            return status;
        // Source x and width are rounded down to multiples of 16: x 37 becomes 32, width 100
        // becomes 96.
        const uint32_t x = uint32_t(r.x) & ~15u;
        made[i] = window_record(records[i], uint32_t(r.y) * kSourcePitch + x,
                                uint32_t(r.height) << 16 | (uint32_t(r.width) & ~15u), left[i], top[i],
                                width[i], height[i]);
    }
    for (uint32_t i = 0; i < n; ++i) {
        write_record(page, int(i), made[i]);
        host_[size_t(page)][i] = {surfaces ? surfaces[i] : 0, left[i], top[i], width[i], height[i]};
    }
    set_window_count(page, n);
    return 0;
}

int DeviceDisplay::lock_enable(int page, const int* enables)
{
    if (!enables)
        return QMB_ERR_NULL_POINTER;
    std::lock_guard lock(lock_);
    if (!page_valid(page))
        return QMB_ERR_WINDOW;
    const board::WordBlock table(table_, kFrameTableBytes);
    // The count comes from the table, capped at 16; enables needs an entry for each placed window.
    const uint32_t n = std::min<uint32_t>(window_count(page), kPageWindows);
    for (uint32_t w = 0; w < n; ++w)
        table.store(record_word(page, int(w), kWordLockEnable), enables[w] != 0 ? 1 : 0);
    return 0;
}

// Clears the DSP-shared lock flag of one placed window; it does not take lock_.
int DeviceDisplay::unlock(int page, int window)
{
    if (!page_valid(page))
        return QMB_ERR_WINDOW;
    if (window < 0 || uint32_t(window) >= window_count(page) || window >= kPageWindows)
        return QMB_ERR_PARM_KIND;
    shared_.store(kLockFlags + 16 * uint32_t(page) + uint32_t(window), 0);
    return 0;
}

int DeviceDisplay::capture(int page, int window, void* out, unsigned* length)
{
    if (!out || !length)
        return QMB_ERR_NULL_POINTER;
    std::lock_guard lock(lock_);
    if (!page_valid(page))
        return QMB_ERR_WINDOW;
    // The host copy holds 16 windows a page: nothing beyond them is read.
    if (window < 0 || window >= kPageWindows)
        return QMB_ERR_PARM_KIND;
    // A window never placed keeps surface -1, which surface_of rejects with QMB_ERR_CHANNEL after
    // the length check.
    const HostWindow w = host_[size_t(page)][size_t(window)];
    const uint64_t needed = capture_size(w.width, w.height);
    // On a short buffer the needed size, capped at 32 bits, is written back so the caller can
    // retry.
    if (*length < needed) {
        *length = unsigned(std::min<uint64_t>(needed, 0xFFFFFFFFu));
        return QMB_ERR_BUFFER_SIZE;
    }
    *length = unsigned(needed);
    SurfaceRecord s;
    if (const int found = surface_of(w.surface, &s); found != 0)
        return found;
    // A display device's surface is copied out through DirectDraw, as it is now.
    if (!buffers_[size_t(w.surface)].held)
        return displays_->capture(w.surface, w.left, w.top, w.width, w.height, static_cast<uint8_t*>(out),
                                  log_);
    // The buffer may have been freed and allocated anew since the window was placed.
    if (!window_fits(s, w.left, w.top, w.width, w.height))
        return QMB_ERR_VALUE;
    const uint8_t* base = buffers_[size_t(w.surface)].memory.user_address;
    const uint32_t bpp = bytes_per_pixel(s.format, s.bit_depth);
    const uint8_t* plane = base + size_t(w.left) * bpp + size_t(w.top) * s.pitch;
    const uint8_t* chroma_v = nullptr;
    const uint8_t* chroma_u = nullptr;
    // YV12 holds a Y plane of pitch x height, then V, then U, each at half pitch and half height;
    // pitch 640, height 480, top 10, left 20 gives at = 5 x 320 + 10 = 1610, V at 307200 + 1610
    // and U at 384000 + 1610.
    if (s.format == kYv12) {
        const size_t at = size_t(w.top / 2) * (s.pitch / 2) + w.left / 2;
        chroma_v = base + size_t(s.pitch) * s.height + at;
        chroma_u = base + size_t(s.pitch) * s.height + size_t(s.pitch / 2) * (s.height / 2) + at;
    }
    return convert_window(plane, chroma_v, chroma_u, s.pitch, s.format, w.width, w.height,
                          static_cast<uint8_t*>(out));
}

int DeviceDisplay::free_buffer(int index)
{
    SystemBuffer& b = buffers_[size_t(index)];
    // Returns 0 in every case: PLX errors are only logged, and the entry is cleared anyway.
    if (!b.held)
        return 0;
    if (plx_) {
        if (const PlxStatus st = PlxPci_PhysicalMemoryUnmap(plx_, &b.memory); st != PlxSuccess)
            log_.line(core::kLevelError, "Offscreen[%u] unmap error[%d]\n", unsigned(index), int(st));
        if (const PlxStatus st = PlxPci_PhysicalMemoryFree(plx_, &b.memory); st != PlxSuccess)
            log_.line(core::kLevelError, "Offscreen[%u] free error[%d]\n", unsigned(index), int(st));
    }
    b = {};
    return 0;
}

int DeviceDisplay::sys_allocate(int index, void** address, uint32_t size, uint32_t pitch, uint32_t format)
{
    if (index < 0 || index >= kSystemBuffers)
        return QMB_ERR_CHANNEL;
    std::lock_guard lock(lock_);
    // Size 0 frees the index, and succeeds even when nothing was held.
    if (size == 0)
        return free_buffer(index);
    if (!address)
        return QMB_ERR_NULL_POINTER;
    SurfaceRecord record;
    // The format and sizes are checked before the held test, so a bad request gives its own
    // status.
    if (const int valid = system_buffer_record(0, size, pitch, format, &record); valid != 0)
        return valid;
    // A held buffer is freed by the client first; allocating over it would lose its memory.
    if (buffers_[size_t(index)].held || !plx_)
        return QMB_ERR_VALUE;
    SystemBuffer b;
    b.memory.size = size;
    if (const PlxStatus st = PlxPci_PhysicalMemoryAllocate(plx_, &b.memory, 0); st != PlxSuccess) {
        log_.line(core::kLevelError, "Offscreen[%u] alloc size[%u] ret[%d]!\n", unsigned(index), size,
                  int(st));
        // PLX failures return -1 after their own error line.
        return -1;
    }
    if (const PlxStatus st = PlxPci_PhysicalMemoryMap(plx_, &b.memory); st != PlxSuccess) {
        log_.line(core::kLevelError, "Offscreen[%u] map size[%u] ret[%d]!\n", unsigned(index), size, int(st));
        // A buffer that cannot be mapped is freed again; the slot is written only after both steps
        // succeed.
        PlxPci_PhysicalMemoryFree(plx_, &b.memory);
        return -1;
    }
    record.address = b.memory.physical_address;
    b.record = record;
    b.held = true;
    buffers_[size_t(index)] = b;
    *address = b.memory.user_address;
    return 0;
}

// Runs on the streamer thread without lock_; read_index_ is touched only here.
void DeviceDisplay::frame_event()
{
    const uint32_t write = shared_.load(kRingWrite);
    // A bad write index is logged and leaves read_index_ as it is, so the next event tries again.
    if (write >= kFrameRingEntries) {
        log_.line(core::kLevelError, "%d:display frame ring index %u out of range\n", device_, write);
        return;
    }
    const board::WordBlock table(table_, kFrameTableBytes);
    // Each pass advances read_index_ modulo 1024 or returns, and both indices stay below 1024, so
    // the loop ends within 1024 steps.
    while (read_index_ != write) {
        const uint32_t e = shared_.load(kRingWords + read_index_);
        // An entry packs the page in its high half and the window in its low half; 0x00020003 is
        // page 2, window 3.
        const uint32_t page = e >> 16, window = e & 0xFFFF;
        if (page >= uint32_t(kPages) || window >= uint32_t(kPageWindows)) {
            log_.line(core::kLevelError, "%d:display frame entry 0x%08x out of range\n", device_, e);
            read_index_ = (read_index_ + 1) & (kFrameRingEntries - 1);
            continue;
        }
        StateTime time{};
        board::fill_state_time(time, uint16_t(table.load(record_word(int(page), int(window), kWordDate))),
                               int64_t(table.load(record_word(int(page), int(window), kWordTicks))),
                               board::kFrameCallbackYearBase, log_);
        time.state = int32_t(table.load(record_word(int(page), int(window), kWordState)));
        time.flag = 1;
        int result = 0;
        // The raw entry is passed as the callback's index.
        if (!callbacks_.call_ex(QMB_CBEX_VGA_FRAME, int(e), &time, int(sizeof time), &result)) {
            // No callback: what arrived meanwhile is not reported when one is set later.
            read_index_ = write;
            return;
        }
        read_index_ = (read_index_ + 1) & (kFrameRingEntries - 1);
    }
}

} // namespace qmb::display

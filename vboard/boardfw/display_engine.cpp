/*
 * Copies the windows of the display page out of a composed frame into host memory over the DSP
 * bus, one pass per picture. render_frame takes the source, picture number and page under the
 * lock, draws the frame with the lock released, then retakes it for render_locked. render_locked
 * walks the page's window records, skipping held windows and refusing records that fail
 * write_window_locked's checks. For each window it writes, it stamps the record and posts a ring
 * entry and an event. attach must come before any pass, since a pass returns false while SharedMem
 * or the display block is invalid; start_thread repeats render_frame every 40 ms until
 * stop_thread, which the destructor also calls.
 */
#include "vboard/boardfw/display_engine.h"

#include <algorithm>
#include <optional>

#include "base/clock/process_clock.h"
#include "vboard/boardfw/board_layout.h"
#include "vboard/display/board_layouts.h"
#include "vboard/display/window_lines.h"

namespace vboard::boardfw {

namespace display {

// YV12 and grey give 1 because only the luma plane's row counts here; 0 for an unknown code is
// what makes write_window_locked refuse the record before line_format is dereferenced.
uint32_t bytes_per_pixel(uint32_t format)
{
    switch (format) {
    case rgb555:
    case rgb565:
    case uyvy:
        return 2;
    case rgb24:
        return 3;
    case rgb32:
        return 4;
    case yv12:
    case grey:
        return 1;
    default:
        return 0;
    }
}

} // namespace display

namespace {

// The pacing thread's period: 25 pictures a second.
constexpr int64_t kFrameMs = 40;

// The board's pixel format codes and the layouts they name.
std::optional<vboard::display::LineFormat> line_format(uint32_t format)
{
    using vboard::display::LineFormat;
    // Lists the same seven codes as bytes_per_pixel, so a code that passed that check never yields
    // nullopt here.
    switch (format) {
    case display::rgb555:
        return LineFormat::rgb555;
    case display::rgb565:
        return LineFormat::rgb565;
    case display::rgb24:
        return LineFormat::rgb24;
    case display::rgb32:
        return LineFormat::rgb32;
    case display::yv12:
        return LineFormat::yv12;
    case display::uyvy:
        return LineFormat::uyvy;
    case display::grey:
        return LineFormat::grey;
    default:
        return std::nullopt;
    }
}

// A word index into the display block, e.g. page 1, window 2, field 7: (36 + 832 + 104) / 4 + 7 =
// 243 + 7 = 250.
uint32_t record_word(uint32_t page, uint32_t window, uint32_t field)
{
    return (display::records_byte + page * display::page_bytes + window * display::record_bytes) / 4 + field;
}

// A byte offset of 2 mod 4 reads the upper half of its word, any other offset the lower half; e.g.
// page 3's window count at byte 10 is the upper half of word 2.
uint16_t half_word(const SharedWords& block, uint32_t byte)
{
    const uint32_t word = block.get(byte / 4);
    return uint16_t(byte % 4 ? word >> 16 : word);
}

} // namespace

DisplayEngine::DisplayEngine(const firmware::DspBus& bus, std::function<int64_t()> now_ms,
                             std::function<BoardTime()> board_time)
    : bus_(bus), now_ms_(std::move(now_ms)), board_time_(std::move(board_time))
{
}

DisplayEngine::~DisplayEngine()
{
    // The thread's loop calls into this object, so it is joined before any member goes away.
    stop_thread();
}

void DisplayEngine::attach(SharedWords shared, SharedWords display_block, SharedWords page_sequence_block)
{
    // Under the lock because the pacing thread reads these blocks on every pass.
    std::lock_guard lock(mutex_);
    sm_ = shared;
    block_ = display_block;
    page_sequence_ = page_sequence_block;
}

void DisplayEngine::set_source(FrameSource source)
{
    // An empty FrameSource becomes an empty FrameInto, so render_frame still sees no source and
    // returns false.
    set_source(source
                   ? FrameInto([source = std::move(source)](uint32_t page, uint32_t picture, Picture& frame) {
                         frame = source(page, picture);
                     })
                   : FrameInto());
}

void DisplayEngine::set_source(FrameInto source)
{
    std::lock_guard lock(mutex_);
    source_ = std::move(source);
}

void DisplayEngine::start()
{
    std::lock_guard lock(mutex_);
    running_ = true;
}

void DisplayEngine::stop()
{
    std::lock_guard lock(mutex_);
    running_ = false;
}

void DisplayEngine::reset()
{
    std::lock_guard lock(mutex_);
    running_ = false;
    // Unlike stop, it drops the blocks, so no pass runs until attach is called again;
    // frame_counter_ and stats_ carry on.
    sm_ = block_ = page_sequence_ = {};
}

bool DisplayEngine::running() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

DisplayStats DisplayEngine::stats() const
{
    std::lock_guard lock(mutex_);
    return stats_;
}

SharedWords DisplayEngine::display_block() const
{
    std::lock_guard lock(mutex_);
    return block_;
}

uint32_t DisplayEngine::page_of_locked(uint32_t picture) const
{
    // The host's page count: none yet is the one page of a single window; a count past the
    // table's sixteen pages cycles the sixteen.
    const uint32_t count =
        std::clamp<uint32_t>(half_word(block_, display::page_count_byte), 1, display::pages);
    // Without a page sequence block the total passed on is 0.
    const uint32_t total =
        page_sequence_.valid() ? page_sequence_.get(layout::page_sequence::total_pages) : 0;
    return uint32_t(vboard::display::page_in_cycle(int(count), total, picture));
}

bool DisplayEngine::render_frame()
{
    // The frame and the time are taken outside the engine's lock: their owners (the FPGA's
    // composition, the decoder, the firmware's clock) take locks of their own, which the firmware
    // may hold while it starts or stops this engine.
    FrameInto source;
    uint32_t picture = 0, page = 0;
    {
        std::lock_guard lock(mutex_);
        if (!running_ || !source_ || !sm_.valid() || !block_.valid())
            return false;
        // The copy keeps the function alive while it draws, even if set_source replaces source_
        // meanwhile.
        source = source_;
        // Pre-incremented, so the first picture is 1; the same number goes to the page choice and
        // to each written record's state word.
        picture = ++frame_counter_;
        page = page_of_locked(picture);
    }
    // The frame's planes stay with the thread that renders, from one picture to the next.
    thread_local Picture frame;
    source(page, picture, frame);
    const BoardTime time = board_time_ ? board_time_() : BoardTime{};
    // The state is checked again under this lock because stop or reset may have run while the
    // frame was drawn.
    std::lock_guard lock(mutex_);
    return render_locked(frame, page, picture, time);
}

bool DisplayEngine::render_locked(const Picture& frame, uint32_t page, uint32_t picture, BoardTime time)
{
    if (!running_ || !sm_.valid() || !block_.valid())
        return false;
    ++stats_.frames;
    stats_.last_page = page;
    // Clamped to 16 so a host count past the table never reaches another page's records.
    const uint32_t windows =
        std::min<uint32_t>(half_word(block_, display::window_counts_byte + 2 * page), display::windows);
    for (uint32_t w = 0; w < windows; ++w) {
        const bool lock_enable = block_.get(record_word(page, w, display::rec::lock_enable)) != 0;
        // Sixteen flags per page: page 2, window 5 is lock_flags + 37.
        const uint32_t flag = layout::sm::lock_flags + 16 * page + w;
        if (lock_enable && sm_.get(flag) != 0) {
            ++stats_.windows_held;
            continue;
        }
        std::string why;
        if (!write_window_locked(frame, page, w, why)) {
            ++stats_.windows_refused;
            stats_.last_refusal =
                "page " + std::to_string(page) + " window " + std::to_string(w) + ": " + why;
            continue;
        }
        ++stats_.windows_written;
        block_.set(record_word(page, w, display::rec::ticks), time.ticks);
        block_.set(record_word(page, w, display::rec::date), time.date);
        block_.set(record_word(page, w, display::rec::state), picture);
        if (lock_enable)
            sm_.set(flag, 1);
        // The entry goes in before the write index moves: the host reads up to the index.
        const uint32_t i = sm_.get(layout::sm::display_ring_write) % layout::sm::display_ring_entries;
        sm_.set(layout::sm::display_ring + i, page << 16 | w);
        sm_.set(layout::sm::display_ring_write, (i + 1) % layout::sm::display_ring_entries);
        events_.fetch_add(1);
    }
    return true;
}

bool DisplayEngine::write_window_locked(const Picture& frame, uint32_t page, uint32_t window,
                                        std::string& why)
{
    auto word = [&](uint32_t field) { return block_.get(record_word(page, window, field)); };
    const uint32_t offset = word(display::rec::source_offset);
    const uint32_t line = offset / display::source_pitch, column = offset % display::source_pitch;
    const uint32_t sw = word(display::rec::source_size) & 0xFFFF, sh = word(display::rec::source_size) >> 16;
    const uint32_t dw = word(display::rec::destination_size) & 0xFFFF,
                   dh = word(display::rec::destination_size) >> 16;
    const uint32_t pitch = word(display::rec::pitch);
    const uint32_t format = word(display::rec::format);
    const uint32_t destination = word(display::rec::destination);
    const uint32_t bpp = display::bytes_per_pixel(format);
    // Compared in 64 bits so a huge size cannot wrap past the frame check.
    if (sw == 0 || sh == 0 || uint64_t(column) + sw > uint64_t(frame.width) ||
        uint64_t(line) + sh > uint64_t(frame.height)) {
        why = "source outside the frame";
        return false;
    }
    if (bpp == 0) {
        why = "format " + std::to_string(format);
        return false;
    }
    // A row must fit in the pitch: 352 pixels of RGB565 need a pitch of at least 704, or rows
    // would overlap.
    if (dw == 0 || dh == 0 || pitch < uint64_t(dw) * bpp || destination == 0) {
        why = "destination size or pitch";
        return false;
    }
    const bool yv12 = format == display::yv12;
    const uint32_t chroma_v = word(display::rec::chroma_first), chroma_u = word(display::rec::chroma_second);
    if (yv12 && (chroma_v == 0 || chroma_u == 0)) {
        why = "no chroma planes";
        return false;
    }
    const int cw = frame.width / 2;
    // The scaler's source column of each destination column, the same for every line.
    std::vector<uint32_t> source_column(dw);
    for (uint32_t x = 0; x < dw; ++x)
        source_column[x] = column + uint32_t(uint64_t(x) * sw / dw);
    std::vector<uint8_t> row(size_t(dw) * bpp);
    std::vector<uint8_t> row_u((dw + 1) / 2), row_v((dw + 1) / 2);
    // UINT32_MAX is never a frame line, so the first row is always converted.
    uint32_t converted = UINT32_MAX; // the frame line `row` holds
    for (uint32_t y = 0; y < dh; ++y) {
        // E.g. sh 144 into dh 72: row 3 takes frame line line + 6, every second line.
        const uint32_t sy = line + uint32_t(uint64_t(y) * sh / dh);
        if (sy != converted) { // a line scaled up goes out again as it is
            vboard::display::convert_line(*line_format(format),
                                          {&frame.y[size_t(sy) * size_t(frame.width)],
                                           &frame.u[size_t(sy / 2) * size_t(cw)],
                                           &frame.v[size_t(sy / 2) * size_t(cw)]},
                                          source_column, row.data(), row_u.data(), row_v.data());
            converted = sy;
        }
        // A refusal here leaves the rows already written in place but stamps nothing in the
        // record.
        if (!bus_.write_block(destination + y * pitch, row.data(), row.size())) {
            why = "destination not reachable";
            return false;
        }
        // Chroma rows go out on even destination rows only, each at half the luma pitch, from
        // whatever row_u and row_v the last conversion filled.
        if (yv12 && y % 2 == 0) {
            const uint32_t at = (y / 2) * (pitch / 2);
            if (!bus_.write_block(chroma_v + at, row_v.data(), row_v.size()) ||
                !bus_.write_block(chroma_u + at, row_u.data(), row_u.size())) {
                why = "chroma not reachable";
                return false;
            }
        }
    }
    return true;
}

void DisplayEngine::start_thread()
{
    // A running thread is left as it is, so repeated starts add no second thread.
    if (thread_.joinable())
        return;
    // Cleared before launching, or a previous stop_thread would end the new loop at once.
    thread_stop_ = false;
    thread_ = std::thread([this] {
        int64_t next = now_ms_();
        while (!thread_stop_.load()) {
            if (now_ms_() >= next) {
                render_frame();
                // Keeps next within 40 ms of the clock: after a stall with next 1000 and a render
                // at 1500, next becomes 1460, so two quick catch-up frames follow instead of one
                // per missed 40 ms.
                next = std::max(next + kFrameMs, now_ms_() - kFrameMs);
            }
            // Frames therefore start up to about 5 ms after they fall due.
            process_clock::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

void DisplayEngine::stop_thread()
{
    // With no thread started this only sets the flag, which start_thread clears again.
    thread_stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

} // namespace vboard::boardfw

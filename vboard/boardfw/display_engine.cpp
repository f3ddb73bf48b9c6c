#include "vboard/boardfw/display_engine.h"

#include <algorithm>

#include "base/clock/process_clock.h"
#include "vboard/boardfw/board_layout.h"
#include "vboard/display/board_layouts.h"

namespace vboard::boardfw {

namespace display {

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

constexpr int64_t kFrameMs = 40;

uint8_t clamp8(int v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

// ITU-R BT.601, studio range.
void to_rgb(int y, int u, int v, uint8_t& r, uint8_t& g, uint8_t& b)
{
    const int c = 298 * (y - 16);
    r = clamp8((c + 409 * (v - 128) + 128) >> 8);
    g = clamp8((c - 100 * (u - 128) - 208 * (v - 128) + 128) >> 8);
    b = clamp8((c + 516 * (u - 128) + 128) >> 8);
}

uint32_t record_word(uint32_t page, uint32_t window, uint32_t field)
{
    return (display::records_byte + page * display::page_bytes + window * display::record_bytes) / 4 + field;
}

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
    stop_thread();
}

void DisplayEngine::attach(SharedWords shared, SharedWords display_block, SharedWords page_sequence_block)
{
    std::lock_guard lock(mutex_);
    sm_ = shared;
    block_ = display_block;
    page_sequence_ = page_sequence_block;
}

void DisplayEngine::set_source(FrameSource source)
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
    const uint32_t total =
        page_sequence_.valid() ? page_sequence_.get(layout::page_sequence::total_pages) : 0;
    return uint32_t(vboard::display::page_in_cycle(int(count), total, picture));
}

bool DisplayEngine::render_frame()
{
    // The frame and the time are taken outside the engine's lock: their owners (the FPGA's
    // composition, the decoder, the firmware's clock) take locks of their own, which the firmware
    // may hold while it starts or stops this engine.
    FrameSource source;
    uint32_t picture = 0, page = 0;
    {
        std::lock_guard lock(mutex_);
        if (!running_ || !source_ || !sm_.valid() || !block_.valid())
            return false;
        source = source_;
        picture = ++frame_counter_;
        page = page_of_locked(picture);
    }
    const Picture frame = source(page, picture);
    const BoardTime time = board_time_ ? board_time_() : BoardTime{};
    std::lock_guard lock(mutex_);
    return render_locked(frame, page, picture, time);
}

bool DisplayEngine::render_locked(const Picture& frame, uint32_t page, uint32_t picture, BoardTime time)
{
    if (!running_ || !sm_.valid() || !block_.valid())
        return false;
    ++stats_.frames;
    stats_.last_page = page;
    const uint32_t windows =
        std::min<uint32_t>(half_word(block_, display::window_counts_byte + 2 * page), display::windows);
    for (uint32_t w = 0; w < windows; ++w) {
        const bool lock_enable = block_.get(record_word(page, w, display::rec::lock_enable)) != 0;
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
    if (sw == 0 || sh == 0 || uint64_t(column) + sw > uint64_t(frame.width) ||
        uint64_t(line) + sh > uint64_t(frame.height)) {
        why = "source outside the frame";
        return false;
    }
    if (bpp == 0) {
        why = "format " + std::to_string(format);
        return false;
    }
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
    std::vector<uint8_t> row(size_t(dw) * bpp);
    std::vector<uint8_t> row_u((dw + 1) / 2), row_v((dw + 1) / 2);
    for (uint32_t y = 0; y < dh; ++y) {
        const uint32_t sy = line + uint32_t(uint64_t(y) * sh / dh);
        for (uint32_t x = 0; x < dw; ++x) {
            const uint32_t sx = column + uint32_t(uint64_t(x) * sw / dw);
            const int Y = frame.y[size_t(sy) * frame.width + sx];
            const int U = frame.u[size_t(sy / 2) * cw + sx / 2];
            const int V = frame.v[size_t(sy / 2) * cw + sx / 2];
            uint8_t* p = row.data() + size_t(x) * bpp;
            uint8_t r, g, b;
            switch (format) {
            case display::grey:
            case display::yv12:
                p[0] = uint8_t(Y);
                if (yv12 && x % 2 == 0) {
                    row_u[x / 2] = uint8_t(U);
                    row_v[x / 2] = uint8_t(V);
                }
                break;
            case display::uyvy:
                p[0] = uint8_t(x % 2 ? V : U);
                p[1] = uint8_t(Y);
                break;
            case display::rgb555:
            case display::rgb565: {
                to_rgb(Y, U, V, r, g, b);
                const uint16_t v = format == display::rgb555
                                       ? uint16_t((r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
                                       : uint16_t((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
                p[0] = uint8_t(v);
                p[1] = uint8_t(v >> 8);
                break;
            }
            default: // 24 and 32 bits: blue, green, red (and a spare byte)
                to_rgb(Y, U, V, r, g, b);
                p[0] = b, p[1] = g, p[2] = r;
                if (bpp == 4)
                    p[3] = 0;
                break;
            }
        }
        if (!bus_.write_block(destination + y * pitch, row.data(), row.size())) {
            why = "destination not reachable";
            return false;
        }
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
    if (thread_.joinable())
        return;
    thread_stop_ = false;
    thread_ = std::thread([this] {
        int64_t next = now_ms_();
        while (!thread_stop_.load()) {
            if (now_ms_() >= next) {
                render_frame();
                next = std::max(next + kFrameMs, now_ms_() - kFrameMs);
            }
            process_clock::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

void DisplayEngine::stop_thread()
{
    thread_stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

} // namespace vboard::boardfw

/*
 * Maps each channel's 33-bit PES time stamps onto board milliseconds at the trick-play speed in
 * force. Each clock is anchored at one shown picture, its PTS and board time. Later pictures fall
 * due at the anchor time plus their media distance from it, scaled by speed. A clock is anchored
 * again when it is not running, when the time stamps jump back or more than kLargestStep forward,
 * or when the chip is more than kLateLimit late.
 */
#include "vboard/boardfw/decoder_engine_pace.h"

namespace vboard::boardfw::decoder {

namespace {

constexpr uint64_t kPtsMask = (uint64_t(1) << 33) - 1;

// b - a of two 33-bit time stamps, across the wrap.
int64_t pts_difference(uint64_t a, uint64_t b)
{
    // Example: a = 2^33 - 1800 and b = 1800 give 3600. When bit 32 is set the difference counts as
    // negative: a = 3600 and b = 0 give -3600.
    const uint64_t d = (b - a) & kPtsMask;
    return d & (uint64_t(1) << 32) ? int64_t(d) - int64_t(kPtsMask + 1) : int64_t(d);
}

} // namespace

std::optional<int64_t> board_ms(uint32_t mode, int64_t ticks)
{
    // Media milliseconds are ticks / 90; the speed divides them.
    switch (mode) {
    // For 3600 ticks: normal gives 40 ms, fast 20, faster 10, slow 80 and slower 160. Division
    // truncates.
    case mode_normal:
        return ticks / 90;
    case mode_fast:
        return ticks / 180;
    case mode_faster:
        return ticks / 360;
    case mode_slow:
        return ticks / 45;
    case mode_slower:
        return ticks * 4 / 90;
    default:
        return std::nullopt;
    }
}

uint64_t header_pts(const uint8_t* h)
{
    return (uint64_t(h[9] >> 1) & 0x07) << 30 | uint64_t(h[10]) << 22 | uint64_t(h[11] >> 1) << 15 |
           uint64_t(h[12]) << 7 | uint64_t(h[13] >> 1);
}

bool ChannelClocks::starts_again(const Clock& c, uint64_t pts, uint32_t mode, int64_t now) const
{
    if (!c.running)
        return true;
    const int64_t step = pts_difference(c.last_pts, pts);
    if (step < 0 || step > kLargestStep)
        return true;
    const auto due = board_ms(mode, pts_difference(c.anchor_pts, pts));
    // Example: anchored at PTS 90000 shown at 1000 ms, PTS 93600 is due at 1040. At a now of 2041
    // the chip is 1001 ms late, so the clock starts again.
    return !due || now - (c.anchor_ms + *due) > kLateLimit;
}

int64_t ChannelClocks::due_ms(unsigned channel, uint64_t pts, uint32_t mode, int64_t now) const
{
    if (channel >= kClockedChannels)
        return now;
    const Clock& c = clocks_[channel];
    if (starts_again(c, pts, mode, now))
        return now;
    // The dereference holds because starts_again returns true whenever the code is not paced.
    return c.anchor_ms + *board_ms(mode, pts_difference(c.anchor_pts, pts));
}

void ChannelClocks::shown(unsigned channel, uint64_t pts, uint32_t mode, int64_t now)
{
    if (channel >= kClockedChannels)
        return;
    Clock& c = clocks_[channel];
    if (starts_again(c, pts, mode, now)) {
        c.running = true;
        c.anchor_pts = pts;
        c.anchor_ms = now;
    }
    // The anchor moves only on a restart; last_pts follows every shown picture, so breaks are
    // measured from the last one.
    c.last_pts = pts;
}

void ChannelClocks::delay(int64_t ms)
{
    for (Clock& c : clocks_)
        c.anchor_ms += ms;
}

} // namespace vboard::boardfw::decoder

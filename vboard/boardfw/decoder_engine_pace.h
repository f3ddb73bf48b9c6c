// When the decoder chip shows a picture: at its time. Each channel keeps a clock that starts at
// the first picture the chip shows of it after a start, a trick-play command or a break in its
// time stamps, and then maps the pictures' presentation time stamps (PTS, 90 kHz) onto board
// time at the speed of the trick-play code in force.
//
// A break (a time stamp before the last one shown, or one more than `kLargestStep` after it) is a
// recording with a gap in the channel or a host that jumped without telling the chip: the chip
// shows that picture at once rather than wait out the gap. A chip that fell more than `kLateLimit`
// behind (a loaded machine) starts the channel's clock again rather than race through the pictures
// it missed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace vboard::boardfw::decoder {

inline constexpr int64_t kLargestStep = 2 * 90000; // two seconds of media time
inline constexpr int64_t kLateLimit = 1000;        // board milliseconds
inline constexpr unsigned kClockedChannels = 32;

// Trick-play codes.
inline constexpr uint32_t mode_one_picture = 96;
inline constexpr uint32_t mode_pause = 128;
inline constexpr uint32_t mode_normal = 256;
inline constexpr uint32_t mode_fast = 289;   // twice the speed
inline constexpr uint32_t mode_faster = 290; // four times
inline constexpr uint32_t mode_slow = 321;   // half
inline constexpr uint32_t mode_slower = 322; // a quarter
inline constexpr uint32_t mode_flat_out = 512;

// Board milliseconds that `ticks` of media time take at a trick-play code; none for the codes that
// are not paced (pause, one picture, flat out).
std::optional<int64_t> board_ms(uint32_t mode, int64_t ticks);

// The 33-bit PTS of a packet header (bytes 9-13, the standard PES coding).
uint64_t header_pts(const uint8_t* header);

class ChannelClocks
{
public:
    // Board time at which the picture of `channel` stamped `pts` is due (`now` when the channel's
    // clock starts again at it, or when the code is not paced).
    int64_t due_ms(unsigned channel, uint64_t pts, uint32_t mode, int64_t now) const;
    // The picture was shown at `now`.
    void shown(unsigned channel, uint64_t pts, uint32_t mode, int64_t now);
    // Every channel starts again at its next picture.
    void restart() { clocks_ = {}; }
    // Every channel falls `ms` behind (a chip that takes longer over each slot).
    void delay(int64_t ms);

private:
    struct Clock
    {
        bool running = false;
        uint64_t anchor_pts = 0;
        int64_t anchor_ms = 0;
        uint64_t last_pts = 0;
    };
    bool starts_again(const Clock& c, uint64_t pts, uint32_t mode, int64_t now) const;

    std::array<Clock, kClockedChannels> clocks_{};
};

} // namespace vboard::boardfw::decoder

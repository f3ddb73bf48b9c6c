// The SDK's own table of the five board types: one row a type, indexed by the low byte of the
// board type code (the PCI subsystem ID). The virtual board keeps its own table on purpose.
#pragma once

#include <cstdint>

namespace qmb::board {

inline constexpr uint32_t kMB = 0x100000;

struct BoardTableRow
{
    uint16_t type_code;
    const char* name;
    uint32_t features;
    int leds;
    int audio_in, audio_out;
    int alarm_in, relay_out;
    int video_in;
    int monitor_out;
    uint32_t monitor_flags;
    int encoders;
    uint32_t encoder0_flags;
    uint32_t encoder_memory[4];
    int decoders;
    uint32_t decoder_flags;
    uint32_t decoder_memory[4];
    uint32_t display_flags;
};

inline constexpr BoardTableRow kBoardTable[] = {
    {0x100,
     "TOKAQ7",
     0x7B,
     2,
     4,
     1,
     16,
     16,
     16,
     2,
     1,
     4,
     3,
     {64 * kMB, 32 * kMB, 32 * kMB, 32 * kMB},
     1,
     1,
     {32 * kMB, 32 * kMB, 32 * kMB, 32 * kMB},
     1},
    {0x101, "TOKAQ5", 0x7B, 2, 4, 1, 16, 16, 16, 2, 1, 1, 3, {128 * kMB}, 1, 1, {128 * kMB}, 1},
    {0x102,
     "TOKAR7",
     0x3B,
     2,
     4,
     1,
     16,
     16,
     16,
     1,
     1,
     4,
     3,
     {64 * kMB, 32 * kMB, 32 * kMB, 32 * kMB},
     1,
     1,
     {32 * kMB, 32 * kMB, 32 * kMB, 32 * kMB},
     1},
    {0x103, "TOKAR5", 0xBB, 2, 4, 1, 16, 16, 4, 2, 1, 1, 2, {32 * kMB}, 0, 0, {}, 1},
    {0x104, "TOKANEB", 0x33, 0, 4, 1, 16, 16, 0, 0, 0, 1, 6, {32 * kMB}, 0, 0, {}, 0},
};
inline constexpr int kBoardTypeCount = sizeof kBoardTable / sizeof kBoardTable[0];
static_assert(kBoardTypeCount == 5);

// The row of a whole type code: only 0x100..0x104 name one (0x200 is no TOKAQ7).
inline const BoardTableRow* board_row(uint32_t type_code)
{
    if (type_code < 0x100 || type_code >= 0x100u + kBoardTypeCount)
        return nullptr;
    return &kBoardTable[type_code - 0x100];
}

inline constexpr uint16_t kAudioOnlyType = 0x104;

} // namespace qmb::board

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
    {
        .type_code = 0x100,
        .name = "TOKAQ7",
        .features = 0x7B,
        .leds = 2,
        .audio_in = 4,
        .audio_out = 1,
        .alarm_in = 16,
        .relay_out = 16,
        .video_in = 16,
        .monitor_out = 2,
        .monitor_flags = 1,
        .encoders = 4,
        .encoder0_flags = 3,
        .encoder_memory = {64 * kMB, 32 * kMB, 32 * kMB, 32 * kMB},
        .decoders = 1,
        .decoder_flags = 1,
        .decoder_memory = {32 * kMB, 32 * kMB, 32 * kMB, 32 * kMB},
        .display_flags = 1,
    },
    {
        .type_code = 0x101,
        .name = "TOKAQ5",
        .features = 0x7B,
        .leds = 2,
        .audio_in = 4,
        .audio_out = 1,
        .alarm_in = 16,
        .relay_out = 16,
        .video_in = 16,
        .monitor_out = 2,
        .monitor_flags = 1,
        .encoders = 1,
        .encoder0_flags = 3,
        .encoder_memory = {128 * kMB},
        .decoders = 1,
        .decoder_flags = 1,
        .decoder_memory = {128 * kMB},
        .display_flags = 1,
    },
    {
        .type_code = 0x102,
        .name = "TOKAR7",
        .features = 0x3B,
        .leds = 2,
        .audio_in = 4,
        .audio_out = 1,
        .alarm_in = 16,
        .relay_out = 16,
        .video_in = 16,
        .monitor_out = 1,
        .monitor_flags = 1,
        .encoders = 4,
        .encoder0_flags = 3,
        .encoder_memory = {64 * kMB, 32 * kMB, 32 * kMB, 32 * kMB},
        .decoders = 1,
        .decoder_flags = 1,
        .decoder_memory = {32 * kMB, 32 * kMB, 32 * kMB, 32 * kMB},
        .display_flags = 1,
    },
    {
        .type_code = 0x103,
        .name = "TOKAR5",
        .features = 0xBB,
        .leds = 2,
        .audio_in = 4,
        .audio_out = 1,
        .alarm_in = 16,
        .relay_out = 16,
        .video_in = 4,
        .monitor_out = 2,
        .monitor_flags = 1,
        .encoders = 1,
        .encoder0_flags = 2,
        .encoder_memory = {32 * kMB},
        .decoders = 0,
        .decoder_flags = 0,
        .decoder_memory = {},
        .display_flags = 1,
    },
    {
        .type_code = 0x104,
        .name = "TOKANEB",
        .features = 0x33,
        .leds = 0,
        .audio_in = 4,
        .audio_out = 1,
        .alarm_in = 16,
        .relay_out = 16,
        .video_in = 0,
        .monitor_out = 0,
        .monitor_flags = 0,
        .encoders = 1,
        .encoder0_flags = 6,
        .encoder_memory = {32 * kMB},
        .decoders = 0,
        .decoder_flags = 0,
        .decoder_memory = {},
        .display_flags = 0,
    },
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

// The low byte of a type code is the board's design: the row of the table, the FPGA image and how
// the FPGA addresses its paths. The display code tells the designs apart by it.
inline constexpr int kDesignQ7 = 0;
inline constexpr int kDesignQ5 = 1;
inline constexpr int kDesignR7 = 2;
inline constexpr int kDesignR5 = 3;
inline constexpr int kDesignAudioOnly = 4;
static_assert((kAudioOnlyType & 0xFF) == kDesignAudioOnly);

constexpr int design_of(uint32_t type_code)
{
    return int(type_code & 0xFF);
}

// The designs whose FPGA switches each output on and off (its output enable register).
constexpr bool has_output_enable(int design)
{
    return design == kDesignQ7 || design == kDesignR7;
}

} // namespace qmb::board

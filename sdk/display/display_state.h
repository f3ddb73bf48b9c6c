// What a device remembers of its display side between calls: the FPGA register shadow, the input
// records of the table builders, the conflict masks of the page sequences, each output's last
// sequence (re-applied when another output takes its scaler path), the scaler threshold codes,
// the PC display's page list, the encoder channels and their record parameters, and the monitor outputs' kept
// values. Plain data in the device's slot, cleared with it.
#pragma once

#include <array>
#include <cstdint>

#include "sdk/display/encoder_regions.h"
#include "sdk/display/page_sequence.h"
#include "sdk/display/page_table.h"

namespace qmb::display {

inline constexpr int kFpgaShadowRegisters = 257; // 0..256
inline constexpr int kMaxEncoders = 4;
inline constexpr int kMaxMonitors = 2;

// The window count of each page of a sequence (0 for a page it does not have).
using PageWindowCounts = std::array<uint32_t, kMaxPages>;

struct RememberedSequence
{
    bool valid = false;
    int count = 0;
    std::array<int, kMaxSequenceEntries> inputs{};
    std::array<int, kMaxSequenceEntries> pages{};
};

struct DisplayState
{
    std::array<uint8_t, kFpgaShadowRegisters> fpga_shadow{};
    FpgaInputRecords records{};
    ConflictState conflicts{};
    std::array<RememberedSequence, kMaxOutputs> remembered{};
    std::array<uint8_t, 16> scaler_codes{};
    uint32_t total_pages = 0;
    std::array<int, kMaxEncoders> channels_in_use{};
    // The PC display output's sequence: its page count and the window count of each page, which
    // the display path's window placement reads.
    int display_pages = 0;
    PageWindowCounts display_page_windows{};
    std::array<std::array<ChannelRecord, kMaxChannels>, kMaxEncoders> channel_records{};
    std::array<int, kMaxMonitors> monitor_page_count{};
    std::array<double, kMaxMonitors> colour_bars{};
};

// The state of a board just brought up: nothing routed, every output's x and y thresholds 16.
inline void reset_display_state(DisplayState& s)
{
    s = DisplayState{};
    for (FpgaInputRecord& r : s.records)
        for (auto& path : r.value)
            path.fill(16);
    for (auto& encoder : s.channel_records)
        for (int c = 0; c < kMaxChannels; ++c)
            encoder[size_t(c)] = {c, -1, -1, -1};
}

} // namespace qmb::display

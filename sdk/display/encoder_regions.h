// The channel regions of an encoder chip: each non-empty window of a page becomes one channel,
// which the chip codes from the window's rectangle of the page. The commands are planned here
// and sent by the caller through the encoder chip's command channel.
#pragma once

#include "sdk/display/page_sequence.h"

#include <cstdint>
#include <vector>

namespace qmb::display {

// The channel sits in bits 7-10 of a command code: the base codes use bit 11 and up.
inline constexpr int kMaxChannels = 16;
inline constexpr uint32_t kRegionPage = 0xA841;   // (page)
inline constexpr uint32_t kRegionRect = 0xA847;   // (x / 16, y / 2, width / 16, height / 16)
inline constexpr uint32_t kRegionEnable = 0xA803; // (1 on, 0 off)
inline constexpr uint32_t kParkingPage = 15;      // the page of a switched-off channel

struct ChipCommand
{
    uint32_t code = 0;
    std::vector<uint32_t> data;
    bool operator==(const ChipCommand&) const = default;
};

// Record parameters of one channel: its size in 16-pixel units and its input; all -1 when off.
struct ChannelRecord
{
    int channel = 0;
    int width = -1;
    int height = -1;
    int input = -1;
    bool operator==(const ChannelRecord&) const = default;
};

struct RegionProgram
{
    std::vector<ChipCommand> commands; // in the order they are sent
    std::vector<ChannelRecord> records;
};

// One page (EncSetRegion): channels from `first_channel` on, one for each window whose input is
// not -1, in window order. 0, or QMB_ERR_WINDOW_COUNT when the page is not a layout (nothing
// planned).
int plan_encoder_regions(int standard, int page, int first_channel, const std::vector<int>& inputs,
                         RegionProgram* out);

// The whole encoder: every page of a checked plan, then every further channel up to
// `encoder_channels` switched off.
RegionProgram plan_encoder_sequence(const SequencePlan& plan, int standard, int encoder_channels);

} // namespace qmb::display

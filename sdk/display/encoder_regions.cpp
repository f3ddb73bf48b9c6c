/*
 * Turns a page's windows into encoder chip commands. Each window with an input gets the next
 * channel, three commands (page, rectangle and enable) and a record of its size and input. The
 * whole-encoder planner runs this for each page of a plan, using the page's index as its page
 * number and taking the first channel from the plan. It then parks and switches off every
 * remaining channel.
 */
#include "sdk/display/encoder_regions.h"

#include "qmb/QMBAPI.h"
#include "sdk/display/window_layout.h"

#include <algorithm>

namespace qmb::display {
namespace {

uint32_t channel_code(int channel, uint32_t base)
{
    // The channel is shifted up to bit 7 and ORed with the base code, so channel 5 with
    // kRegionPage gives 0x280 | 0xA841.
    return uint32_t(channel) << 7 | base;
}

} // namespace

int plan_encoder_regions(int standard, int page, int first_channel, const std::vector<int>& inputs,
                         RegionProgram* out)
{
    const int windows = int(inputs.size());
    if (!is_layout(windows))
        return QMB_ERR_WINDOW_COUNT;
    // Commands are built on a local program and only appended to `out` at the end, so entries
    // already in `out` stay in front.
    RegionProgram plan;
    int channel = first_channel;
    for (int k = 0; k < windows; ++k) {
        const int input = inputs[size_t(k)];
        if (input == kNoInput)
            continue;
        WindowRect r;
        window_rect(windows, k, standard, &r);
        plan.commands.push_back({channel_code(channel, kRegionPage), {uint32_t(page)}});
        // The rectangle goes to the chip with x, width and height in 16-pixel steps and y in
        // 2-line steps: a 360 by 240 quarter at x 360, y 0 becomes 22, 0, 22, 15.
        plan.commands.push_back(
            {channel_code(channel, kRegionRect),
             {uint32_t(r.x / 16), uint32_t(r.y / 2), uint32_t(r.width / 16), uint32_t(r.height / 16)}});
        plan.commands.push_back({channel_code(channel, kRegionEnable), {1}});
        // The record keeps the same 16-pixel units as the rectangle, and the channel advances only
        // for windows that have an input.
        plan.records.push_back({channel, r.width / 16, r.height / 16, input});
        ++channel;
    }
    if (out) {
        out->commands.insert(out->commands.end(), plan.commands.begin(), plan.commands.end());
        out->records.insert(out->records.end(), plan.records.begin(), plan.records.end());
    }
    return 0;
}

RegionProgram plan_encoder_sequence(const SequencePlan& plan, int standard, int encoder_channels)
{
    RegionProgram out;
    if (!plan.programs_regions)
        return out;
    for (size_t p = 0; p < plan.pages.size(); ++p)
        plan_encoder_regions(standard, int(p), plan.pages[p].first_channel, plan.pages[p].inputs, &out);
    // Channels from channels_used up to the encoder's count, capped at 16, are parked on page 15,
    // switched off and recorded as all -1; when the plan uses every channel, nothing is added.
    for (int channel = plan.channels_used; channel < std::min(encoder_channels, kMaxChannels); ++channel) {
        out.commands.push_back({channel_code(channel, kRegionPage), {kParkingPage}});
        out.commands.push_back({channel_code(channel, kRegionEnable), {0}});
        out.records.push_back({channel, -1, -1, -1});
    }
    return out;
}

} // namespace qmb::display

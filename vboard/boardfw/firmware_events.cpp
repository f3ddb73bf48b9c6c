// The event family: the host's events, and the DSP events the board raises for it.
#include "vboard/boardfw/board_firmware.h"

#include <cstdio>

namespace vboard::boardfw {

namespace cb = layout::cb;

int32_t BoardFirmware::run_event(uint32_t command, uint32_t argument, firmware::DspFirmware& lower)
{
    namespace fc = layout::family_command;
    switch (command) {
    case fc::start: // create: the host's events are "D<slot>E<id>"
        if (argument > 8)
            return -1;
        event_slot_ = argument;
        return 0;
    case fc::stop:
        event_slot_.reset();
        return 0;
    case fc::signal_event:
        if (argument >= layout::event_count)
            return -1;
        raise_event(layout::Event(argument), lower);
        return 0;
    default:
        return -1;
    }
}

void BoardFirmware::raise_event(layout::Event id, firmware::DspFirmware& lower)
{
    const uint32_t n = uint32_t(id);
    if (event_mute_mask_ & (1u << n))
        return;
    if (cb_.get(cb::polled_events) == 1) {
        if (!evt_.valid())
            return;
        // The host takes the id after the write index moves, so the id goes in first.
        const uint32_t w = evt_.get(layout::evt::write_index) % layout::evt::ring;
        const uint32_t next = (w + 1) % layout::evt::ring;
        evt_.set(layout::evt::first_id + next, n);
        evt_.set(layout::evt::write_index, next);
        ++events_raised_[n];
        return;
    }
    if (!event_slot_)
        return;
    char name[16];
    std::snprintf(name, sizeof name, "D%uE%u", *event_slot_, n);
    if (lower.signal_host_event(name) == firmware::SignalResult::ok)
        ++events_raised_[n];
}

void BoardFirmware::request_event(layout::Event id)
{
    requested_events_.fetch_or(1u << uint32_t(id));
}

} // namespace vboard::boardfw

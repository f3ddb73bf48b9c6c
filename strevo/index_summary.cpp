/*
 * Folds entries into per-channel records and into the header's count and first and last times. It
 * also builds per-channel runs that close on a change of frame flags or date, or on a gap over
 * 1000 ms; close_open_segments() flushes the runs still open.
 */
#include "strevo/index_summary.h"

#include "common/packet/packet_header.h"

namespace qmb::store {

namespace pk = qmb::packet;

void IndexSummary::count(const IndexEntry& entry, uint32_t index)
{
    ChannelIndexRecord& record = channels[entry.channel];
    const uint8_t flags = entry.frame_byte & pk::kFrameFlagsMask;
    // A channel's first entry sets its first index, times and flags; later ones only move the last
    // fields.
    if (record.count == 0) {
        record.first_index = index;
        record.first_date = entry.date_code;
        record.first_time = entry.time_ms;
        record.frame_flags = flags;
    }
    ++record.count;
    record.last_index = index;
    record.last_date = entry.date_code;
    record.last_time = entry.time_ms;
    record.frame_flags |= flags;
    if (header.entry_count == 0) {
        header.first_date = entry.date_code;
        header.first_time = entry.time_ms;
    }
    header.last_date = entry.date_code;
    header.last_time = entry.time_ms;
    ++header.entry_count;
    update_segment(entry);
}

void IndexSummary::close_open_segments()
{
    for (auto& slot : open_) {
        // Runs still open are appended in channel order.
        if (slot.open)
            segments_.push_back(slot.record);
        slot = OpenSegment{};
    }
}

void IndexSummary::update_segment(const IndexEntry& entry)
{
    const uint8_t flags = entry.frame_byte & pk::kFrameFlagsMask;
    OpenSegment& slot = open_[entry.channel];
    // Whether a run is open is kept apart from its dates: a board whose clock was never set
    // writes DateCode 0, and its runs must close and open like any other.
    if (slot.open && (flags != slot.record.frame_flags || entry.date_code != slot.record.last_date ||
                      entry.time_ms - slot.record.last_time > 1000u)) {
        // Times 5000 then 6001 close the run; 6000 keeps it. A time going back wraps the unsigned
        // difference high and closes it too.
        segments_.push_back(slot.record);
        slot = OpenSegment{};
    }
    if (!slot.open) {
        slot.open = true;
        slot.record.channel = entry.channel;
        slot.record.first_date = entry.date_code;
        slot.record.first_time = entry.time_ms;
    }
    slot.record.frame_flags |= flags;
    slot.record.last_date = entry.date_code;
    slot.record.last_time = entry.time_ms;
}

} // namespace qmb::store

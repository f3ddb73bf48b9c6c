/*
 * Keeps a recording's entries in file order as compact records, with one channel byte each,
 * per-channel lists of entry numbers, and per-channel counts snapshotted every kStep entries.
 * add() must run in file order, since the rows and lists are built from the entries already
 * present. Counting and finding among channels joins one snapshot row with a walk of at most one
 * step over channel_of_.
 */
#include "strevo/entry_table.h"

#include <algorithm>
#include <iterator>

namespace qmb::store {

void EntryTable::reserve(size_t entries)
{
    entries_.reserve(entries);
    channel_of_.reserve(entries);
    // Row count for 300 entries: rows at 0, 128 and 256, which is 300 / 128 + 1.
    steps_.reserve(entries / kStep + 1);
}

void EntryTable::add(const IndexEntry& entry, uint8_t phase)
{
    const uint32_t number = size();
    // Taken before this entry is appended, so row s counts only entries below s * kStep.
    if (number % kStep == 0) {
        std::array<uint32_t, kChannels> row;
        for (unsigned c = 0; c < kChannels; ++c)
            row[c] = count(c);
        steps_.push_back(row);
    }
    const uint8_t phase_now = phase_runs_.empty() ? 0 : phase_runs_.back().second;
    // A run starts only where the phase changes, which keeps the list sorted and leaves it empty
    // for in-unit packets.
    if (phase != phase_now)
        phase_runs_.emplace_back(number, phase);
    entries_.push_back({entry.time_ms, entry.position, entry.length_units, entry.date_code, entry.sequence,
                        entry.frame_byte, entry.encoder_input});
    channel_of_.push_back(entry.channel);
    numbers_[entry.channel].push_back(number);
}

IndexEntry EntryTable::at(uint32_t number) const
{
    const Kept& k = entries_[number];
    IndexEntry e;
    e.channel = channel_of_[number];
    e.frame_byte = k.frame_byte;
    e.encoder_input = k.encoder_input;
    e.length_units = k.length_units;
    e.date_code = k.date_code;
    e.time_ms = k.time_ms;
    e.position = k.position;
    e.sequence = k.sequence;
    return e;
}

uint64_t EntryTable::offset(uint32_t number) const
{
    const uint64_t at = uint64_t{entries_[number].position} * 32;
    if (phase_runs_.empty())
        return at;
    const auto run = std::upper_bound(phase_runs_.begin(), phase_runs_.end(), number,
                                      [](uint32_t n, const auto& r) { return n < r.first; });
    // With runs (10, 4) and (20, 0), entry 15 lands in the first run and gains 4 bytes; entry 5
    // precedes every run and gains none.
    return run == phase_runs_.begin() ? at : at + std::prev(run)->second;
}

uint16_t EntryTable::last_sequence(unsigned channel) const
{
    return numbers_[channel].empty() ? 0 : entries_[numbers_[channel].back()].sequence;
}

uint32_t EntryTable::passed(unsigned channel, uint32_t number) const
{
    const uint32_t step = number / kStep;
    uint32_t n = steps_[step][channel];
    // Number 300: row 2 counts the entries before 256, then entries 256 to 300 are added.
    for (uint32_t i = step * kStep; i <= number; ++i)
        n += channel_of_[i] == channel;
    return n;
}

std::optional<EntryTable::Found> EntryTable::nth_of(const ChannelSet& listed, uint64_t rank, Near near) const
{
    Listed set;
    uint64_t total = 0;
    for (unsigned c = 0; c < kChannels; ++c)
        if (listed[c] && count(c) != 0) {
            set.channels[set.size++] = static_cast<uint8_t>(c);
            total += count(c);
        }
    if (rank == 0 || rank > total)
        return std::nullopt;
    // One channel: the rank is the position. Every channel that has entries: it is the number.
    if (set.size == 1)
        return Found{numbers_[set.channels[0]][rank - 1], static_cast<uint32_t>(rank - 1)};
    // If the listed channels hold every entry, the rank-th among them is entry rank - 1.
    const uint32_t number =
        total == size() ? static_cast<uint32_t>(rank - 1) : search(listed, set, rank, near);
    return Found{number, passed(channel_of_[number], number) - 1};
}

uint32_t EntryTable::search(const ChannelSet& listed, const Listed& set, uint64_t rank, Near near) const
{
    auto before_step = [&](uint32_t step) {
        uint64_t n = 0;
        for (unsigned k = 0; k < set.size; ++k)
            n += steps_[step][set.channels[k]];
        return n;
    };
    // Near the last place: walk, as a player reading on or back does.
    if (near.number < size()) {
        uint64_t k = near.rank;
        // Without a known rank, count the listed entries at or before near.number, starting from
        // its step's row.
        if (k == 0) {
            const uint32_t step = near.number / kStep;
            k = before_step(step);
            for (uint32_t i = step * kStep; i <= near.number; ++i)
                k += listed[channel_of_[i]];
        }
        uint32_t at = near.number;
        for (uint32_t walked = 0; walked < 2 * kStep; ++walked) {
            // When k equals rank but at is unlisted, the wanted entry lies earlier; the back
            // branch subtracts nothing and steps back to it.
            if (k == rank && listed[channel_of_[at]])
                return at;
            if (k < rank) {
                if (at + 1 >= size())
                    break;
                ++at;
                k += listed[channel_of_[at]];
            } else {
                if (at == 0)
                    break;
                k -= listed[channel_of_[at]];
                --at;
            }
        }
    }
    // Elsewhere: the last step that begins before the entry, then a walk within it.
    uint32_t low = 0, high = static_cast<uint32_t>(steps_.size()); // before_step(low) < rank
    // before_step(0) is 0, below any rank from 1, so the invariant holds at the start.
    while (high - low > 1) {
        const uint32_t middle = low + (high - low) / 2;
        if (before_step(middle) < rank)
            low = middle;
        else
            high = middle;
    }
    uint64_t k = before_step(low);
    uint32_t at = low * kStep;
    // Ends within the step, since rank is at most the listed total.
    for (;; ++at) {
        k += listed[channel_of_[at]];
        if (k == rank)
            return at;
    }
}

} // namespace qmb::store

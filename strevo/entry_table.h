// A recording's entries in memory, in file order, with what finds any of them at once: each
// channel's entry numbers, and every channel's count of entries before each step of kStep
// entries. The n-th packet of a channel is one lookup; the n-th packet in file order among a set
// of channels is a search over the steps and a walk of at most one step; how many packets of a
// channel lie at or before an entry is one step's count and a walk within it. So a jump costs
// the same at any distance, however the recording is read.
#pragma once

#include "strevo/store_format.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qmb::store {

// The channels a caller's list names.
using ChannelSet = std::array<bool, kChannels>;

class EntryTable
{
public:
    static constexpr uint32_t kStep = 128;

    void reserve(size_t entries);
    // Appends the next entry in file order; its channel is below 32. `phase`: how many bytes past
    // its position's 32-byte unit the packet begins (only a scan finds packets off the units).
    void add(const IndexEntry& entry, uint8_t phase = 0);

    uint32_t size() const { return static_cast<uint32_t>(entries_.size()); }
    // The entry as the reader hands it out; its links are not kept.
    IndexEntry at(uint32_t number) const;
    // Where its packet begins, in bytes from the data start.
    uint64_t offset(uint32_t number) const;
    uint32_t count(unsigned channel) const { return static_cast<uint32_t>(numbers_[channel].size()); }
    // The file-order number of the channel's entry at `position` (0 = its first); the caller
    // keeps the position below the channel's count.
    uint32_t number_of(unsigned channel, uint32_t position) const { return numbers_[channel][position]; }
    // The channel's last sequence number; 0 when it has no entry.
    uint16_t last_sequence(unsigned channel) const;

    // How many of the channel's entries lie at or before entry `number`.
    uint32_t passed(unsigned channel, uint32_t number) const;
    // The `rank`-th entry (from 1) in file order among the listed channels: its number, and its
    // position within its channel; none when they have fewer entries. `near` is where the last
    // search ended, with its rank among these channels when the caller knows it (else 0): a rank
    // close to it is found by walking from there.
    struct Found
    {
        uint32_t number;
        uint32_t position;
    };
    struct Near
    {
        uint32_t number = 0;
        uint64_t rank = 0;
    };
    std::optional<Found> nth_of(const ChannelSet& listed, uint64_t rank, Near near) const;

private:
    // The listed channels that have entries, as a short list.
    struct Listed
    {
        std::array<uint8_t, kChannels> channels;
        unsigned size = 0;
    };
    uint32_t search(const ChannelSet& listed, const Listed& set, uint64_t rank, Near near) const;

    // What an entry tells besides its links and channel, in 16 bytes rather than 32.
    struct Kept
    {
        uint32_t time_ms;
        uint32_t position;
        uint16_t length_units;
        uint16_t date_code;
        uint16_t sequence;
        uint8_t frame_byte;
        uint8_t encoder_input;
    };
    static_assert(sizeof(Kept) == 16);
    std::vector<Kept> entries_;
    std::vector<uint8_t> channel_of_; // the entries' channels alone, for quick walks
    // Runs of entries whose packets lie off the units: the first entry of each run and its phase
    // (0 again where the packets return to the units). Empty for every index but a scan's of a
    // damaged file.
    std::vector<std::pair<uint32_t, uint8_t>> phase_runs_;
    std::array<std::vector<uint32_t>, kChannels> numbers_;
    // Row s: each channel's count of entries before entry s * kStep.
    std::vector<std::array<uint32_t, kChannels>> steps_;
};

} // namespace qmb::store

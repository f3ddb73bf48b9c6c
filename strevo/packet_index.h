// Where a reader finds a recording's entries: a closed index file read as it is needed, or an
// index held in memory (rebuilt from an index file that was never closed or does not hold up,
// or made by scanning a data file that has none).
#pragma once

#include "strevo/file_io.h"
#include "strevo/index_summary.h"
#include "strevo/store_format.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qmb::store {

// An entry, a link or a packet that disagrees with what the index says of it. Never leaves the
// reader: a closed index that answers this is replaced by a rebuild.
inline constexpr int kDamaged = -100;

class PacketIndex
{
public:
    virtual ~PacketIndex() = default;
    virtual const IndexHeader& header() const = 0;
    virtual const ChannelIndexRecord& channel(unsigned channel) const = 0;
    // Entry `index` in file order; kErrArgument past the last.
    virtual int entry(uint32_t index, IndexEntry* out) = 0;
    // The channel's entry at `position` (0 = its first packet) and its number in file order;
    // the caller keeps the position below the channel's count.
    virtual int channel_entry(unsigned channel, uint32_t position, IndexEntry* out, uint32_t* number) = 0;
    virtual int segment(unsigned index, SegmentRecord* out) = 0;
    virtual bool in_memory() const = 0;
    // Whether entry `number` belongs to the channel it names: a neighbour in its chain is of the
    // same channel and links back to it.
    virtual bool links_hold(uint32_t number, const IndexEntry& entry) = 0;

    uint32_t total() const { return header().entry_count; }
    uint32_t count(unsigned c) const { return c < kChannels ? channel(c).count : 0; }
};

// A closed index file. Its entries are read one at a time; each link is followed only when it
// lands on an entry of the same channel that links back.
class ClosedIndex final : public PacketIndex
{
public:
    ClosedIndex(const File& file, uint64_t base, const IndexHeader& header,
                const std::array<ChannelIndexRecord, kChannels>& channels);
    // Whether the summaries agree with the entries they name and the last packet lies within
    // the data file's `data_bytes` after the data start; then every channel's cursor is set.
    bool start(uint64_t index_size, uint64_t data_bytes);

    const IndexHeader& header() const override { return header_; }
    const ChannelIndexRecord& channel(unsigned c) const override { return channels_[c]; }
    int entry(uint32_t index, IndexEntry* out) override;
    int channel_entry(unsigned channel, uint32_t position, IndexEntry* out, uint32_t* number) override;
    int segment(unsigned index, SegmentRecord* out) override;
    bool in_memory() const override { return false; }
    bool links_hold(uint32_t number, const IndexEntry& entry) override;

private:
    bool summary_holds(unsigned channel);

    const File& file_;
    uint64_t entries_at_;
    IndexHeader header_;
    std::array<ChannelIndexRecord, kChannels> channels_;
    // The cached entry of each channel, its number in file order and its place in the channel.
    std::array<IndexEntry, kChannels> cache_{};
    std::array<uint32_t, kChannels> cache_index_{};
    std::array<uint32_t, kChannels> cursor_{};
};

// All entries in memory, in file order, each channel's chained and listed.
class MemoryIndex final : public PacketIndex
{
public:
    // Channel records keep these inputs and encoder fields until a packet of theirs says
    // otherwise; null: every description comes from the packets.
    explicit MemoryIndex(const std::array<ChannelIndexRecord, kChannels>* descriptions = nullptr);
    // Appends a recovered entry; its links are made here.
    void add(const IndexEntry& found);
    // Ends the open runs: the segments are the list in memory.
    void finish();
    const IndexEntry* last_of(unsigned channel) const;
    const std::vector<IndexEntry>& entries() const { return entries_; }
    const std::vector<uint32_t>& channel_list(unsigned c) const { return channel_entries_[c]; }

    const IndexHeader& header() const override { return summary_.header; }
    const ChannelIndexRecord& channel(unsigned c) const override { return summary_.channels[c]; }
    int entry(uint32_t index, IndexEntry* out) override;
    int channel_entry(unsigned channel, uint32_t position, IndexEntry* out, uint32_t* number) override;
    int segment(unsigned index, SegmentRecord* out) override;
    bool in_memory() const override { return true; }
    bool links_hold(uint32_t, const IndexEntry&) override { return true; }

private:
    IndexSummary summary_;
    std::vector<IndexEntry> entries_;
    std::array<std::vector<uint32_t>, kChannels> channel_entries_;
};

} // namespace qmb::store

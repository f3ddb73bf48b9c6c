// Where a reader finds a recording's entries: a closed index file, taken into memory whole and
// checked at the open, or an index made in memory (rebuilt from an index file that was never
// closed or does not hold up, or made by scanning a data file that has none). Either way the
// entries end up in one EntryTable, so every query costs the same on each, and the numbers the
// open gives out are the numbers every later query uses.
#pragma once

#include "strevo/entry_table.h"
#include "strevo/file_io.h"
#include "strevo/index_summary.h"
#include "strevo/store_format.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qmb::store {

class PacketIndex
{
public:
    virtual ~PacketIndex() = default;
    virtual const IndexHeader& header() const = 0;
    virtual const ChannelIndexRecord& channel(unsigned channel) const = 0;
    // Every entry, in file order.
    virtual const EntryTable& table() const = 0;
    virtual int segment(unsigned index, SegmentRecord* out) = 0;
    // True when the index was made in memory rather than taken from a closed index file.
    virtual bool rebuilt() const = 0;
    // Whether the entry's DateCode and time are its writer's, the header's bytes 30-31 and DTS / 90,
    // rather than a scan's, which dates some packets by other codings.
    virtual bool dated_by_writer(uint32_t number) const = 0;

    uint32_t total() const { return header().entry_count; }
    uint32_t count(unsigned c) const { return c < kChannels ? channel(c).count : 0; }
};

// A closed index file, taken as it stands when it holds up; its segment records stay in the file.
class ClosedIndex final : public PacketIndex
{
public:
    // The index when its summaries agree with the entries they name, every entry is valid, of a
    // counted channel, linked into its channel's chain in file order and numbered in it as the
    // writer numbers sequences, the packets follow one another from the data start without a gap,
    // and the last of them ends within the data file's `data_bytes` past the data start. Null
    // otherwise: the reader rebuilds.
    static std::unique_ptr<ClosedIndex> take(const File& file, uint64_t base, const IndexHeader& header,
                                             const std::array<ChannelIndexRecord, kChannels>& channels,
                                             uint64_t index_size, uint64_t data_bytes);

    const IndexHeader& header() const override { return header_; }
    const ChannelIndexRecord& channel(unsigned c) const override { return channels_[c]; }
    const EntryTable& table() const override { return table_; }
    int segment(unsigned index, SegmentRecord* out) override;
    bool rebuilt() const override { return false; }
    bool dated_by_writer(uint32_t) const override { return true; }

private:
    ClosedIndex(const File& file, uint64_t base, const IndexHeader& header,
                const std::array<ChannelIndexRecord, kChannels>& channels);
    bool summaries_hold(uint64_t index_size);
    bool entry(uint32_t index, IndexEntry* out) const;
    bool summary_holds(unsigned channel);
    bool load(uint64_t data_bytes);

    const File& file_;
    uint64_t entries_at_;
    IndexHeader header_;
    std::array<ChannelIndexRecord, kChannels> channels_;
    EntryTable table_;
    // A close cut short after the header took its count and before the segment count: no record
    // is counted, and the runs are made from the entries as the writer made them.
    std::vector<SegmentRecord> made_segments_;
};

// All entries in memory, in file order.
class MemoryIndex final : public PacketIndex
{
public:
    // Channel records keep these inputs and encoder fields until a packet of theirs says
    // otherwise; null: every description comes from the packets.
    explicit MemoryIndex(const std::array<ChannelIndexRecord, kChannels>* descriptions = nullptr);
    // Appends an entry taken from an index file, as its writer made it; all of them come before
    // the first one found by a scan.
    void take(const IndexEntry& entry);
    // Appends an entry a scan found; `phase` as EntryTable::add.
    void add(const IndexEntry& found, uint8_t phase = 0);
    // Ends the open runs: the segments are the list in memory.
    void finish();
    const EntryTable& entries() const { return table_; }

    const IndexHeader& header() const override { return summary_.header; }
    const ChannelIndexRecord& channel(unsigned c) const override { return summary_.channels[c]; }
    const EntryTable& table() const override { return table_; }
    int segment(unsigned index, SegmentRecord* out) override;
    bool rebuilt() const override { return true; }
    bool dated_by_writer(uint32_t number) const override { return number < taken_; }

private:
    IndexSummary summary_;
    EntryTable table_;
    uint32_t taken_ = 0; // entries taken from the index file
};

} // namespace qmb::store

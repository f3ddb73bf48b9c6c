// Where a reader finds a recording's entries: a closed index file, taken into memory whole at the
// first query that needs its entries, or an index made in memory (rebuilt from an index file that
// was never closed or does not hold up, or made by scanning a data file that has none). Either way
// the entries end up in one EntryTable, so every query costs the same on each.
#pragma once

#include "strevo/entry_table.h"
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
    // Every entry with its tables; kDamaged when the entries disagree with each other or with the
    // summaries.
    virtual int table(const EntryTable** out) = 0;
    virtual int segment(unsigned index, SegmentRecord* out) = 0;
    // True when the index was made in memory rather than taken from a closed index file.
    virtual bool rebuilt() const = 0;

    uint32_t total() const { return header().entry_count; }
    uint32_t count(unsigned c) const { return c < kChannels ? channel(c).count : 0; }
};

// A closed index file. Opening reads only its summaries and the entries they name; the first
// query that needs the entries takes them all, each chain checked link by link.
class ClosedIndex final : public PacketIndex
{
public:
    ClosedIndex(const File& file, uint64_t base, const IndexHeader& header,
                const std::array<ChannelIndexRecord, kChannels>& channels);
    // Whether the summaries agree with the entries they name and the last packet lies within
    // the data file's `data_bytes` after the data start.
    bool start(uint64_t index_size, uint64_t data_bytes);

    const IndexHeader& header() const override { return header_; }
    const ChannelIndexRecord& channel(unsigned c) const override { return channels_[c]; }
    int table(const EntryTable** out) override;
    int segment(unsigned index, SegmentRecord* out) override;
    bool rebuilt() const override { return false; }

private:
    int entry(uint32_t index, IndexEntry* out) const;
    bool summary_holds(unsigned channel);
    int load();

    const File& file_;
    uint64_t entries_at_;
    IndexHeader header_;
    std::array<ChannelIndexRecord, kChannels> channels_;
    enum class Loaded
    {
        not_yet,
        whole,
        damaged
    } loaded_ = Loaded::not_yet;
    EntryTable table_;
};

// All entries in memory, in file order.
class MemoryIndex final : public PacketIndex
{
public:
    // Channel records keep these inputs and encoder fields until a packet of theirs says
    // otherwise; null: every description comes from the packets.
    explicit MemoryIndex(const std::array<ChannelIndexRecord, kChannels>* descriptions = nullptr);
    // Appends a recovered entry.
    void add(const IndexEntry& found);
    // Ends the open runs: the segments are the list in memory.
    void finish();
    const EntryTable& entries() const { return table_; }

    const IndexHeader& header() const override { return summary_.header; }
    const ChannelIndexRecord& channel(unsigned c) const override { return summary_.channels[c]; }
    int table(const EntryTable** out) override;
    int segment(unsigned index, SegmentRecord* out) override;
    bool rebuilt() const override { return true; }

private:
    IndexSummary summary_;
    EntryTable table_;
};

} // namespace qmb::store

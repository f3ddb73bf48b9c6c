// The reading side of a recording: opening it with its index, rebuilt or scanned, and the
// queries. Everything that can be checked is checked at the open: where the packets begin (the
// data file's head, held against the packets), and a closed index against itself and the data
// file's size, replaced by a rebuild from the entries that hold up and a scan of the data file
// when it disagrees. So the counts and numbers the open gives out hold until the close; a packet
// whose header does not say what its entry says (damage to either file, or a recording written
// again at the path) answers an error in its own place.
#pragma once

#include "qmb/STREVO.h"
#include "strevo/file_io.h"
#include "strevo/packet_index.h"
#include "strevo/stream_map.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qmb::store {

// Where ReadEx's merged cursor rests: an entry in file order, its channel, and per channel the
// number of that channel's entries at or before it.
struct MergedCursor
{
    uint32_t entry = 0;
    unsigned channel = 0;
    std::array<uint32_t, kChannels> passed{};
};

class StoreReader
{
public:
    StoreReader() = default;
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;

    // Index offset 0: the index is the file "%si" beside the data file; otherwise it lies inside
    // the same file at that offset.
    int open(const char* path, uint64_t data_offset, uint64_t index_offset);

    int read(PacketRecord* record);
    int read_ex(PacketRecord* record, unsigned channel_count, const unsigned short* channels);
    unsigned count(unsigned short channel) const;
    int file_info(FileInfo* file) { return map_.file_info(file); }
    int channel_info(unsigned channel, ChannelInfo* info);
    int packet_times(unsigned short channel, PacketRecord* first, PacketRecord* last);
    int read_segment(unsigned index, SegmentTimes* out);
    uint64_t size() const;
    // True when the index lives in memory: rebuilt, or scanned for want of an index file.
    bool rebuilt() const { return index_->rebuilt(); }
    // Where ReadEx's merged cursor rests.
    MergedCursor merged_cursor() const;

private:
    // Sets the data start and the index, closed or rebuilt.
    void load_index(uint64_t data_offset, uint64_t head_start);
    std::vector<IndexEntry> leading_entries(uint64_t entries_at, uint64_t index_size, uint32_t count) const;
    void start_merged_cursor();
    int read_packet(const EntryTable& table, uint32_t number, PacketRecord* record);

    std::string path_;
    File data_;
    File index_file_;
    bool has_index_file_ = false;
    bool unclosed_ = false;   // the index's header says its writer never closed it
    uint64_t index_base_ = 0; // where the index begins inside its file
    uint64_t data_start_ = 0;
    uint64_t data_size_ = 0;
    StreamMap map_;
    std::unique_ptr<PacketIndex> index_;

    // The merged cursor of ReadEx: an entry in file order. Its channel and the counts of each
    // channel's entries at or before it follow from the table.
    uint32_t merged_cursor_ = 0;
    // The channels of the last ReadEx and the rank its entry has among them: the next one, with
    // the same channels, starts from there.
    ChannelSet cursor_listed_{};
    uint64_t cursor_rank_ = 0;
};

} // namespace qmb::store

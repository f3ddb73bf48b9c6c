// The reading side of a recording: opening it with its index, rebuilt or scanned, and the
// queries. A closed index is taken as it stands only while it agrees with itself and with the
// packets it names; the first entry, link or packet that disagrees replaces it by a rebuild
// from the entries that hold up and a scan of the data file, and the query is answered from
// that, so a damaged index never costs a packet whose bytes are whole in the data file.
#pragma once

#include "qmb/STREVO.h"
#include "strevo/file_io.h"
#include "strevo/packet_index.h"
#include "strevo/stream_map.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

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
    // Where ReadEx's merged cursor rests (the entries are taken in if they were not yet).
    MergedCursor merged_cursor();

private:
    int load_index(uint64_t index_offset);
    void rebuild();
    void start_merged_cursor();
    int find_and_read(PacketRecord* record);
    int select_and_read(PacketRecord* record, const ChannelSet& listed);
    int read_packet(const IndexEntry& entry, PacketRecord* record);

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

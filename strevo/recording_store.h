// RecordingStore: one object per open recording, writing or reading.
//
// Writing appends each packet's bytes to the data file before its index entry goes to the index
// file, so a writer that dies at any moment leaves entries only for packets whose bytes are in
// the data file. Every call's bytes are handed to the operating system before it returns; that
// survives the death of the process, not a power loss (nothing is synced to the disk).
//
// Reading takes a closed, consistent index as it stands and reads its entries as they are
// needed. An index that was never closed, or is short, empty or damaged, is rebuilt in memory
// from its readable entries, and the data file past the last of them is scanned for the
// packets whose entries never reached the index; a missing index file means the whole data
// file is scanned. Nothing read from either file is trusted before it is checked.
//
// One thread at a time per object.
#pragma once

#include "strevo/file_io.h"
#include "strevo/store_format.h"
#include "strevo/store_records.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qmb::store {

class RecordingStore
{
public:
    RecordingStore();
    ~RecordingStore();
    RecordingStore(const RecordingStore&) = delete;
    RecordingStore& operator=(const RecordingStore&) = delete;

    // Writing.
    int OpenWrite(const char* data_path, const FileInfo* file, int channel_count,
                  const ChannelInfo* channels);
    int Write(uint8_t* packet, unsigned length);
    int WriteEx(PacketRecord* record);
    // 0, or -5 when the segment records or the closing header could not be written (the
    // recording is closed all the same and still reads back, rebuilt from its entries).
    int Close();

    // Reading.
    int Open(const char* data_path) { return OpenAt(data_path, 0, 0); }
    int OpenAt(const char* path, uint64_t data_offset, uint64_t index_offset);
    int Read(PacketRecord* record);
    int ReadEx(PacketRecord* record, unsigned channel_count, const unsigned short* channels);
    unsigned Count(unsigned short channel) const;
    unsigned CountEx(unsigned channel_count, const unsigned short* channels) const;
    int GetFileInfo(FileInfo* file);
    int GetChannelInfo(unsigned channel, ChannelInfo* info);
    int GetPacketTimes(unsigned short channel, PacketRecord* first, PacketRecord* last);
    int ReadSegment(unsigned index, SegmentTimes* out);
    uint64_t Size() const;

    bool writing() const { return mode_ == Mode::Write; }
    bool reading() const { return mode_ == Mode::Index || mode_ == Mode::Memory; }
    // True when the reader rebuilt or scanned its index in memory.
    bool rebuilt() const { return mode_ == Mode::Memory; }

private:
    enum class Mode
    {
        Closed,
        Write,
        Index,
        Memory
    };

    struct OpenSegment
    {
        bool open = false;
        SegmentRecord record;
    };

    // Writing.
    int append_packet(uint8_t* packet, uint32_t length);
    // Counts an entry, numbered `index` in file order, into its channel's record, the header
    // and its channel's open segment (a rebuild in memory counts the same way).
    void count_entry(const IndexEntry& entry, uint32_t index);
    void update_segment(const IndexEntry& entry);
    // Ends every channel's open run: it joins the finished segments.
    void close_open_segments();
    int write_index_head();

    // Reading.
    int read_map(uint64_t data_offset);
    int load_index(uint64_t index_offset);
    bool closed_index_consistent(uint64_t index_size);
    void rebuild_from_index(uint64_t index_size);
    void scan_data(uint64_t from);
    void add_memory_entry(const IndexEntry& entry);
    void finish_memory_index();
    int entry_at(uint32_t index, IndexEntry* entry) const;
    int channel_entry(unsigned channel, uint32_t position, IndexEntry* entry);
    int reset_channel_cursor(unsigned channel);
    int read_packet(const IndexEntry& entry, PacketRecord* record);
    uint32_t total_entries() const;
    uint32_t channel_count_of(unsigned channel) const;
    void reset();

    Mode mode_ = Mode::Closed;
    std::string data_path_;
    File data_;
    File index_;
    uint64_t index_base_ = 0; // where the index begins inside its file
    uint64_t data_start_ = 0;
    uint64_t data_end_ = 0;  // writing: where the next packet goes
    uint64_t data_size_ = 0; // reading

    IndexHeader header_;
    std::array<ChannelIndexRecord, kChannels> channels_{};

    // Writing.
    int64_t previous_length_ = -1;
    std::array<uint16_t, kChannels> sequence_{};
    std::array<uint8_t, kChannels> stream_ids_{};
    std::array<IndexEntry, kChannels> last_entry_{};
    uint8_t file_encoder_ = 0;
    std::array<OpenSegment, kChannels> open_segments_{};
    std::vector<SegmentRecord> segments_;

    // Reading: the map as read, and terminated copies of its names.
    std::array<uint8_t, kMapSize> map_{};
    size_t map_length_ = 0;
    char file_name_[kNameLength + 1] = {};
    char channel_names_[kChannels][kNameLength + 1] = {};

    // Index mode: the cached entry of each channel and its place in the channel.
    std::array<IndexEntry, kChannels> cache_{};
    std::array<uint32_t, kChannels> cache_index_{};
    std::array<uint32_t, kChannels> cursor_{};

    // Memory mode: all entries in file order, and each channel's entry numbers.
    std::vector<IndexEntry> entries_;
    std::array<std::vector<uint32_t>, kChannels> channel_entries_;

    // The merged cursor of ReadEx.
    uint32_t merged_cursor_ = 0;
    unsigned merged_channel_ = 0;
    std::array<uint32_t, kChannels> passed_{};
};

} // namespace qmb::store

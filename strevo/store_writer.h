// The writing side of a recording: creating both files, appending packets, closing.
//
// Crash order: each packet's bytes go to the data file before its index entry goes to the
// index file, so a writer that dies at any moment leaves entries only for packets whose bytes
// are in the data file, and the reader's rebuild (store_recovery.cpp) finds the rest. Every
// call's bytes are handed to the operating system before it returns; that survives the death
// of the process, not a power loss (nothing is synced to the disk). While the recording is
// open the index header on disk keeps entry count 0, which is what tells a reader to rebuild.
// Entries are gathered and written a batch at a time (the data goes out with every call): a
// crash loses only entries, never packets, since the rebuild scans the data file past the
// last entry it finds, so one write per packet costs what a plain write loop costs.
// The data file's disk blocks are claimed ahead of the writes, a run at a time past the end of
// the file, whose size stays that of the bytes written: the file system then places each write
// in blocks it already holds instead of reserving them page by page. Close gives back the part of
// the run not used; a writer that dies leaves at most one run claimed past the end of its file,
// which the next truncation or the deletion of the file frees, and nothing a reader sees.
#pragma once

#include "strevo/file_io.h"
#include "strevo/index_summary.h"
#include "strevo/store_format.h"
#include "strevo/store_records.h"
#include "strevo/stream_map.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qmb::store {

class StoreWriter
{
public:
    // What OpenWrite refuses before any file is touched.
    static bool arguments_fit(const char* data_path, const FileInfo* file, int channel_count,
                              const ChannelInfo* channels);

    StoreWriter() = default;
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // Creates both files with the program stream map built from `file` and `channels`; their
    // names are not read here. On failure whatever was opened is closed again.
    int open(const char* data_path, const std::array<uint8_t, kMapSize>& map, const FileInfo& file,
             const ChannelInfo* channels);
    int write(uint8_t* packet, unsigned length);
    int write_ex(PacketRecord* record);
    // Writes the segment records and the closing header. 0, or -5 when they could not be
    // written (the recording still reads back, rebuilt from its entries).
    int close();

    const IndexSummary& summary() const { return summary_; }
    StreamMap& map() { return map_; }
    uint64_t size() const;

private:
    int append_packet(uint8_t* packet, uint32_t length);
    int write_index_head();
    // Writes the gathered entries, then the links of entries already on disk that now name
    // one of them. False when a write came back short (the batch stays for the next try).
    bool flush_entries();

    File data_;
    File index_;
    uint64_t data_end_ = kCreatedDataStart; // where the next packet goes
    static constexpr uint64_t kReserveRun = 8u << 20;
    uint64_t reserved_end_ = 0; // blocks claimed up to here
    bool reserving_ = true;     // false once the file system refused a claim
    IndexSummary summary_;
    StreamMap map_;
    int64_t previous_length_ = -1;
    std::array<uint16_t, kChannels> sequence_{};
    std::array<uint8_t, kChannels> stream_ids_{};
    std::array<IndexEntry, kChannels> last_entry_{};
    uint8_t file_encoder_ = 0;

    // Entries gathered since the last flush (numbered from flushed_) and the last ones before
    // it (from window_first_), as they go to the file; dirty_from_ is the first one that
    // differs from the file.
    static constexpr uint32_t kBatchEntries = 256;
    static constexpr uint32_t kWindowEntries = 128;
    uint32_t flushed_ = 0;
    uint32_t window_first_ = 0;
    uint32_t dirty_from_ = 0;
    std::vector<uint8_t> window_;
    struct Patch
    {
        uint32_t number;
        std::array<uint8_t, kEntrySize> bytes;
    };
    std::vector<Patch> patches_;
};

} // namespace qmb::store

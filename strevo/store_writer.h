// The writing side of a recording: creating both files, appending packets, closing.
//
// Crash order: each packet's bytes go to the data file before its index entry goes to the
// index file, so a writer that dies at any moment leaves entries only for packets whose bytes
// are in the data file. When a write returns, the packet's bytes, its entry and the next link of
// its channel's previous entry are all in the system's file cache: a reader of the index alone
// (entries from the first until one is invalid) finds every packet acknowledged so far, whether
// the writer still runs or was killed. The entries go through a shared mapping of the index file
// (mapped_entries.h), so this costs no system call per packet. Nothing is synced to the disk:
// that survives the death of the process, not a power loss. While the recording is open the
// index header on disk keeps entry count 0, which is what tells a reader to rebuild.
// The data file's disk blocks are claimed ahead of the writes, a run at a time past the end of
// the file, whose size stays that of the bytes written: the file system then places each write
// in blocks it already holds instead of reserving them page by page. Close gives back the part of
// the run not used; a writer that dies leaves at most one run claimed past the end of its file,
// which the next truncation or the deletion of the file frees, and nothing a reader sees. A file
// system kept in memory has no blocks to claim: there the claim would only zero-fill pages ahead
// of the writes (a tenth of the write speed for video packets), so nothing is claimed.
#pragma once

#include "qmb/STREVO.h"
#include "strevo/file_io.h"
#include "strevo/index_summary.h"
#include "strevo/mapped_entries.h"
#include "strevo/store_format.h"
#include "strevo/stream_map.h"

#include <array>
#include <cstdint>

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
    // names are not read here. Both files are opened before either is emptied; on failure
    // whatever was opened is closed again and whatever was created removed.
    int open(const char* data_path, const std::array<uint8_t, kMapSize>& map, const FileInfo& file,
             const ChannelInfo* channels);
    int write(uint8_t* packet, unsigned length);
    int write_ex(PacketRecord* record);
    // Gives back the room claimed ahead, writes the closing header with the entry count, then
    // the segment records and their count. 0, or -5 when any of it failed (the recording still
    // reads back whole).
    int close();

    const IndexSummary& summary() const { return summary_; }
    StreamMap& map() { return map_; }
    uint64_t size() const;

private:
    int append_packet(uint8_t* packet, uint32_t length);
    int write_index_head();

    File data_;
    File index_;
    MappedEntries entries_{index_, kCreatedEntriesOffset};
    uint64_t data_end_ = kCreatedDataStart; // where the next packet goes
    static constexpr uint64_t kReserveRun = 8u << 20;
    uint64_t reserved_end_ = 0; // blocks claimed up to here
    bool reserving_ = true;     // false in memory, or once the file system refused a claim
    IndexSummary summary_;
    StreamMap map_;
    int64_t previous_length_ = -1;
    std::array<uint16_t, kChannels> sequence_{};
    std::array<uint8_t, kChannels> stream_ids_{};
    uint8_t file_encoder_ = 0;
};

} // namespace qmb::store

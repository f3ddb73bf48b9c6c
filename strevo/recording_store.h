// RecordingStore: one object per open recording, writing or reading; what the STREVO library
// hands out per handle and what the board SDK's recorder and player use.
//
// The file contract:
// 1. A recording is a data file (pack header, program stream map, then the packets in arrival
//    order on 32-byte units) and an index file beside it ("%si": header, 32 channel records,
//    one 32-byte entry per packet in data file order, then the segment records).
// 2. The bytes go first: a packet's bytes reach the data file before its entry reaches the
//    index file, so every entry on disk names bytes that are on disk. Both, and the link to the
//    entry from its channel's previous one, are there when the write returns.
// 3. While a recording is written the index header on disk says entry count 0, and zeros
//    (never a valid entry) may follow the last entry. Close cuts them off, writes the header
//    with the real count and the channel summaries, and only then the segment records and their
//    count: while the count is 0 a reader takes entries up to the first invalid one, and two
//    16-byte segment records after the last entry would read as one more.
// 4. Entry count 0, or an index that disagrees with itself, means the reader rebuilds it in
//    memory from the entries that agree with their packets, then scans the data file past them;
//    no index file means the whole data file is scanned. Where the packets begin is what the
//    data file's head says only where the index's entries, or the first packet, agree.
// 5. So a writer that dies at any moment, or an index or a head damaged afterwards, loses no
//    packet whose bytes are whole in the data file, and no packet comes back with other bytes
//    than its own.
// 6. All of this is settled at the open: the counts and numbers it gives out hold until the
//    close, and a packet damaged in the data file afterwards answers an error in its place.
//
// States: closed; OpenWrite -> writing (StoreWriter); Open/OpenAt -> reading (StoreReader), its
// index closed on disk or in memory; Close, a failed open or the next open -> closed. Each side
// is its own object, made at the open and dropped at the close, so nothing of one recording
// outlives it.
//
// One thread at a time per object.
#pragma once

#include "qmb/STREVO.h"
#include "strevo/store_reader.h"
#include "strevo/store_writer.h"

#include <cstdint>
#include <memory>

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
    // 0, or -5 when the close could not finish: the room claimed ahead not given back, the
    // closing header or the segment records not written (the recording is closed all the same
    // and reads back whole).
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

    bool writing() const { return writer_ != nullptr; }
    bool reading() const { return reader_ != nullptr; }
    // True when the reader rebuilt or scanned its index in memory.
    bool rebuilt() const { return reader_ != nullptr && reader_->rebuilt(); }
    MergedCursor merged_cursor() const
    {
        return reader_ != nullptr ? reader_->merged_cursor() : MergedCursor{};
    }

private:
    std::unique_ptr<StoreWriter> writer_;
    std::unique_ptr<StoreReader> reader_;
};

} // namespace qmb::store

/*
 * Routes each call on a recording handle to whichever side is open: a StoreWriter after OpenWrite,
 * or a StoreReader after Open or OpenAt. Both are never held at once, because every open first
 * runs Close. Each open builds the new side in a local pointer and moves it into the member only
 * when that side's open returns kOk. Calls that need a side answer kErrArgument, or 0 for Count
 * and Size, when it is absent. Count, GetFileInfo, GetChannelInfo, ReadSegment and Size fall back
 * to the writer's map and running summary, so a recording still being written can be described.
 */
#include "strevo/recording_store.h"

#include "strevo/store_entry.h"
#include "strevo/store_status.h"

#include <climits>
#include <cstring>

namespace qmb::store {

RecordingStore::RecordingStore() = default;

RecordingStore::~RecordingStore()
{
    // The destructor drops Close's status, so a caller that needs to know whether the close
    // finished must call Close itself first.
    Close();
}

int RecordingStore::OpenWrite(const char* data_path, const FileInfo* file, int channel_count,
                              const ChannelInfo* channels)
{
    // Every argument is checked before anything is opened: a refused call leaves an existing
    // recording at that path as it was.
    if (!StoreWriter::arguments_fit(data_path, file, channel_count, channels))
        return kErrArgument;
    // The names may point into this store (a recording's descriptions copied into a new one):
    // the map takes them before the close frees them.
    const auto map = build_map(*file, channels);
    // Whatever was open, reading or writing, is closed here even if the writer's open then fails,
    // so a failed OpenWrite that passed the argument check still leaves the store closed.
    Close();
    auto writer = std::make_unique<StoreWriter>();
    const int status = writer->open(data_path, map, *file, channels);
    if (status == kOk)
        writer_ = std::move(writer);
    return status;
}

int RecordingStore::Write(uint8_t* packet, unsigned length)
{
    // This also answers kErrArgument while the store is reading.
    return writer_ != nullptr ? writer_->write(packet, length) : kErrArgument;
}

int RecordingStore::WriteEx(PacketRecord* record)
{
    return writer_ != nullptr ? writer_->write_ex(record) : kErrArgument;
}

int RecordingStore::Close()
{
    // Both sides are dropped whatever the writer's close returns, so after Close the store is
    // always closed.
    const int status = writer_ != nullptr ? writer_->close() : kOk;
    writer_.reset();
    reader_.reset();
    return status;
}

int RecordingStore::OpenAt(const char* path, uint64_t data_offset, uint64_t index_offset)
{
    // The path is refused before Close runs, so an empty, null or too-long path leaves any open
    // recording untouched. A path whose length plus its terminator reaches PATH_MAX is too long.
    if (path == nullptr || *path == '\0' || std::strlen(path) + 1 >= PATH_MAX)
        return kErrArgument;
    Close();
    // A failed open leaves the store closed: a half-open store would read wrong bytes.
    auto reader = std::make_unique<StoreReader>();
    const int status = reader->open(path, data_offset, index_offset);
    if (status == kOk)
        reader_ = std::move(reader);
    return status;
}

int RecordingStore::Read(PacketRecord* record)
{
    return reader_ != nullptr ? reader_->read(record) : kErrArgument;
}

int RecordingStore::ReadEx(PacketRecord* record, unsigned channel_count, const unsigned short* channels)
{
    return reader_ != nullptr ? reader_->read_ex(record, channel_count, channels) : kErrArgument;
}

unsigned RecordingStore::Count(unsigned short channel) const
{
    // A reader answers every channel number itself. The writer side treats 0xFFFF as all channels,
    // gives the running count for channels 0-31, and gives 0 for anything else.
    if (reader_ != nullptr)
        return reader_->count(channel);
    if (writer_ == nullptr)
        return 0;
    const IndexSummary& s = writer_->summary();
    return channel == 0xFFFF ? s.header.entry_count : channel < kChannels ? s.channels[channel].count : 0;
}

unsigned RecordingStore::CountEx(unsigned channel_count, const unsigned short* channels) const
{
    // A count of 0 lists nothing and sums to 0, and a non-zero count needs a list.
    if (channel_count >= kChannels || (channel_count != 0 && channels == nullptr))
        return 0;
    // Duplicates and out-of-range numbers collapse here, so the list {3, 3, 40} adds channel 3's
    // count once and nothing for 40.
    const auto listed = listed_channels(channel_count, channels);
    unsigned sum = 0;
    for (unsigned c = 0; c < kChannels; ++c)
        if (listed[c])
            sum += Count(static_cast<unsigned short>(c));
    return sum;
}

int RecordingStore::GetFileInfo(FileInfo* file)
{
    if (reader_ != nullptr)
        return reader_->file_info(file);
    return writer_ != nullptr ? writer_->map().file_info(file) : kErrArgument;
}

int RecordingStore::GetChannelInfo(unsigned channel, ChannelInfo* info)
{
    if (reader_ != nullptr)
        return reader_->channel_info(channel, info);
    if (writer_ == nullptr || channel >= kChannels)
        return kErrArgument;
    // While writing, the description is the map written at the open combined with the channel's
    // running summary record.
    return writer_->map().channel_info(channel, writer_->summary().channels[channel], info);
}

int RecordingStore::GetPacketTimes(unsigned short channel, PacketRecord* first, PacketRecord* last)
{
    return reader_ != nullptr ? reader_->packet_times(channel, first, last) : kErrArgument;
}

int RecordingStore::ReadSegment(unsigned index, SegmentTimes* out)
{
    if (reader_ != nullptr)
        return reader_->read_segment(index, out);
    // A recording being written: its finished runs so far.
    if (writer_ == nullptr || out == nullptr || index >= writer_->summary().segments().size())
        return kErrArgument;
    fill_segment_times(out, writer_->summary().segments()[index]);
    return kOk;
}

uint64_t RecordingStore::Size() const
{
    if (reader_ != nullptr)
        return reader_->size();
    return writer_ != nullptr ? writer_->size() : 0;
}

} // namespace qmb::store

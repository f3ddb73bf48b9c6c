/*
 * Finds and holds a recording's program stream map. read parses the pack header at the data
 * offset, looks for the map after it, copies the map into bytes_ and reports where the packets
 * start. fit later trims the stored map once the reader knows where the packets really begin, and
 * keep takes a map straight from a writer instead. file_info and channel_info decode fields from
 * bytes_, checking each offset against length_, and hand out names as terminated copies kept in
 * the object. A length_ of zero means there is no map, and both decoders then fail with
 * kErrArgument.
 */
#include "strevo/stream_map.h"

#include "common/packet/packet_header.h"
#include "strevo/store_status.h"

#include <algorithm>
#include <cstring>

namespace qmb::store {

namespace pk = qmb::packet;

void StreamMap::keep(const std::array<uint8_t, kMapSize>& map)
{
    bytes_ = map;
    length_ = map.size();
}

int StreamMap::read(const File& data, uint64_t data_offset, uint64_t* packets_at)
{
    uint8_t first[16];
    if (data.read_at(data_offset, first, sizeof first) != sizeof first)
        return kErrShortRead;
    *packets_at = data_offset;
    // Cleared first, so a missing map, or one whose body is cut short, leaves length_ at zero and
    // the decoders refuse it.
    length_ = 0;
    const bool pack = pk::has_start_code(first) && first[3] == 0xBA;
    // The pack header's own stuffing length says where it ends (16 bytes in our files).
    const uint64_t after_pack = data_offset + 14 + (first[13] & 0x07);
    // Example: with first[13] & 0x07 equal to 2, the pack header ends at data_offset + 16.
    if (pack)
        *packets_at = after_pack; // a pack header without a map
    uint8_t head[6];
    auto map_at = [&](uint64_t at) {
        return data.read_at(at, head, sizeof head) == sizeof head && pk::has_start_code(head) &&
               head[3] == 0xBC;
    };
    uint64_t at = after_pack;
    // Looks after the pack header first, and at the fixed offset only if that fails. The
    // assignment inside the condition runs only in that case, so at holds wherever the 0xBC header
    // was found. If neither place has one, the file holds bare packets and the result is still
    // kOk.
    if (!(pack && map_at(at)) && !map_at(at = data_offset + kPackHeader.size()))
        return kOk;
    const size_t declared = get16be(head + 4);
    // A longer map than ours: keep what fits, and find the packets after all of it.
    const size_t keep = std::min(declared, kMapDeclaredLength);
    std::memcpy(bytes_.data(), head, sizeof head);
    // Only keep bytes are stored, but packets_at below skips every declared byte.
    if (data.read_at(at + 6, bytes_.data() + 6, keep) != keep)
        return kErrShortRead;
    length_ = 6 + keep;
    at_ = at;
    declared_ = declared;
    *packets_at = at + 6 + declared;
    return kOk;
}

void StreamMap::fit(const File& data, uint64_t packets_at)
{
    // Nothing to do when there is no map, when packets_at is not past the six-byte header, or when
    // it already matches the declared length.
    if (length_ == 0 || packets_at <= at_ + 6 || packets_at == at_ + 6 + declared_)
        return;
    // Example: a map at 16 declaring 100, with packets found at 102, gives keep = 80 and length_ =
    // 86. A failed read leaves length_ unchanged.
    const size_t keep = static_cast<size_t>(std::min<uint64_t>(packets_at - at_ - 6, kMapDeclaredLength));
    if (data.read_at(at_ + 6, bytes_.data() + 6, keep) == keep)
        length_ = 6 + keep;
}

int StreamMap::file_info(FileInfo* file)
{
    // At least 38 bytes must be held, and the 16-bit length at bytes 8 and 9 must be at least 28,
    // before any fixed field is copied.
    if (file == nullptr || length_ < 38 || bytes_[3] != 0xBC)
        return kErrArgument;
    const size_t info_length = get16be(bytes_.data() + 8);
    if (info_length < 28)
        return kErrArgument;
    std::memcpy(file->bytes, bytes_.data() + map::kFileBytes, 4);
    for (int w = 0; w < 4; ++w)
        file->words[w] = get32(bytes_.data() + map::kFileWords + 4 * w);
    // The field need not be terminated: callers get a terminated copy that lives until Close.
    file->name = nullptr;
    // The name and the last byte are read only when the declared length covers them and bytes_
    // holds them; otherwise name stays null and last stays 0.
    if (info_length >= 70 && length_ >= map::kFileName + kNameLength) {
        std::memcpy(file_name_, bytes_.data() + map::kFileName, kNameLength);
        file_name_[kNameLength] = '\0';
        file->name = file_name_;
    }
    file->last = info_length >= 72 && length_ > map::kFileLast ? bytes_[map::kFileLast] : 0;
    return kOk;
}

int StreamMap::channel_info(unsigned channel, const ChannelIndexRecord& record, ChannelInfo* info)
{
    if (info == nullptr || channel >= kChannels || length_ < 10 || bytes_[3] != 0xBC)
        return kErrArgument;
    // Sizes and offsets come from the file: each is held against the bytes we have.
    const uint64_t first = uint64_t{get16be(bytes_.data() + 8)} + 12;
    if (first + 4 > length_)
        return kErrArgument;
    // Each entry's size is its 16-bit length plus 4. Example: an info length of 70 gives first =
    // 82, and an entry length of 54 gives entry_size 58, so channel 3 starts at 256.
    const uint64_t entry_size = uint64_t{get16be(bytes_.data() + first + 2)} + 4;
    const uint64_t at = first + channel * entry_size;
    if (entry_size < 8 || at + 8 > length_)
        return kErrArgument;
    const uint8_t* e = bytes_.data() + at;
    std::memset(info, 0, sizeof *info);
    info->streamType = e[map::kEntryStreamType];
    info->streamId = e[map::kEntryStreamId];
    // Channels 16 and up hold audio fields; lower channels hold width and height.
    if (channel >= 16) {
        info->audioValue = get16be(e + 4);
        if ((e[6] == 0x00 && e[7] == 0x00) || (e[6] == 0xFF && e[7] == 0xFF)) {
            info->sampleRate = 8000;
            info->audioFlag = 0;
        } else {
            // Bit 3 of e[7] is split off as the flag: e[6]=0x1F and e[7]=0x48 give sampleRate
            // 0x1F40 and audioFlag 1. An all-zero or all-one pair falls back to 8000.
            info->sampleRate = static_cast<uint16_t>(e[6] << 8 | (e[7] & 0xF7));
            info->audioFlag = (e[7] >> 3) & 1;
        }
    } else {
        info->width16 = e[4];
        info->height16 = e[5];
    }
    if (entry_size > 25 && at + 26 <= length_) {
        info->spare[0] = e[map::kEntrySpare];
        info->spare[1] = e[map::kEntrySpare + 1];
        for (int w = 0; w < 4; ++w)
            info->words[w] = get32(e + map::kEntryWords + 4 * w);
    }
    if (entry_size >= 58 && at + map::kEntryName + kNameLength <= length_) {
        // The copy lives in the object for each channel until a later call for the same channel
        // overwrites it.
        std::memcpy(channel_names_[channel], e + map::kEntryName, kNameLength);
        channel_names_[channel][kNameLength] = '\0';
        info->name = channel_names_[channel];
    }
    info->input = record.input;
    info->frameFlags = record.frame_flags;
    info->encoderField = record.encoder_field;
    return kOk;
}

} // namespace qmb::store

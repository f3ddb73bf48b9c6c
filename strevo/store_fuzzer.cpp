// Two targets in one. Input beginning "WR": a recording is written from the input's choices
// (channels, kinds, sizes), taken closed or as a killed writer leaves it, damaged (bits flipped,
// bytes zeroed, files cut, in either file, the data file's head too) and read back, by channel
// and in file order: a packet read with success must be the bytes at a written packet's place,
// in the order written (a damaged one as long as its header says), and a packet whose bytes and
// index entry are still whole must come back. Any other input: a recording made of arbitrary
// bytes, whose first two bytes choose how the rest splits into a data file and an index file
// (none when the split is 0xFFFF), is opened and read.
#include "common/packet/packet_header.h"
#include "strevo/recording_store.h"
#include "strevo/store_format.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace pk = qmb::packet;
using qmb::store::RecordingStore;

void write_all(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return;
    if (size != 0)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
}

std::vector<uint8_t> read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The input's bytes as choices; zeros once it runs out.
class Choices
{
public:
    Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return v;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

#define CHECK(condition)                                                                                     \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "store fuzzer: %s failed at line %d\n", #condition, __LINE__);              \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

struct Written
{
    unsigned channel;
    uint64_t offset;            // in the data file
    std::vector<uint8_t> bytes; // as stored (bytes 21-23 rewritten by the store)
};

void write_damage_read(const std::string& path, Choices& in)
{
    // Write.
    const unsigned channels[4] = {0, 3, 16, 17};
    std::vector<Written> written;
    std::vector<uint8_t> data, index;
    {
        RecordingStore store;
        FileInfo file{};
        std::vector<ChannelInfo> infos(32);
        for (unsigned k = 0; k < 32; ++k)
            infos[k].streamId = static_cast<uint8_t>(k < 16 ? 0xE0 + k : 0xC0 + k - 16);
        CHECK(store.OpenWrite(path.c_str(), &file, 32, infos.data()) == 0);
        // Up to a few hundred packets, on four channels.
        const unsigned low = in.byte();
        const unsigned count = 1 + (low | (in.byte() & 1u) << 8) % 320;
        uint64_t offset = qmb::store::kCreatedDataStart;
        uint32_t time_ms = 1000;
        for (unsigned i = 0; i < count; ++i) {
            const uint8_t shape = in.byte();
            const unsigned channel = channels[shape & 3];
            const uint32_t body = (uint32_t{in.byte()} << 4 | (shape >> 4)) % 1500;
            const uint32_t length = 32 + (body + 31) / 32 * 32;
            std::vector<uint8_t> p(length, 0);
            pk::HeaderFields f;
            f.stream_id = static_cast<uint8_t>(channel < 16 ? 0xE0 + channel : 0xC0 + channel - 16);
            f.length = length;
            f.previous_length = pk::kNoPreviousLength;
            time_ms += 1 + (shape >> 2 & 3) * 20; // every packet of a channel at a time of its own
            f.dts = f.pts = uint64_t{time_ms} * 90;
            f.frame_byte = static_cast<uint8_t>(0x1C | (shape >> 2 & 3) | (shape & 0x80));
            f.encoder_input = static_cast<uint8_t>(channel & 15);
            f.stuffing_byte = static_cast<uint8_t>(0xC0 | (length - 32 - body));
            f.date_code = 0x3594;
            pk::build_header(p.data(), f);
            // Payload bytes are never 0, so no start code hides in them.
            for (uint32_t b = 0; b < body; ++b)
                p[32 + b] = static_cast<uint8_t>(1 + (i * 131 + b * 7) % 255);
            CHECK(store.Write(p.data(), length) == 0);
            written.push_back({channel, offset, p});
            offset += length;
        }
        if ((in.byte() & 1) != 0) {
            // As a writer killed now leaves them.
            data = read_all(path);
            index = read_all(path + "i");
        }
        store.Close();
        if (data.empty()) {
            data = read_all(path);
            index = read_all(path + "i");
        }
    }

    // Damage: in the index, among the packets, or in the data file's head (the pack header and
    // the map's start code and length, which say where the packets begin). The rest of the map is
    // left alone.
    const size_t map_end = qmb::store::kCreatedDataStart;
    constexpr size_t kHead = 22;
    std::vector<bool> touched(data.size(), false);
    std::vector<bool> index_touched(index.size(), false);
    const unsigned damages = in.byte() % 8;
    for (unsigned d = 0; d < damages; ++d) {
        const uint8_t what = in.byte();
        const uint32_t where = in.word();
        const uint32_t span = 1 + in.byte() % 64;
        const bool in_data = (what & 1) != 0;
        const bool in_head = in_data && (what & 0x40) != 0;
        std::vector<uint8_t>& bytes = in_data ? data : index;
        const size_t floor = in_head ? 0 : in_data ? map_end : 0;
        const size_t ceiling = in_head ? std::min(kHead, bytes.size()) : bytes.size();
        if (ceiling <= floor)
            continue;
        const size_t at = floor + where % (ceiling - floor);
        switch (what >> 1 & 3) {
        case 0: // a bit flipped
            bytes[at] ^= static_cast<uint8_t>(1u << (what >> 3 & 7));
            (in_data ? touched : index_touched)[at] = true;
            break;
        case 1: // bytes zeroed
            for (size_t k = at; k < std::min(ceiling, at + span); ++k) {
                bytes[k] = 0;
                (in_data ? touched : index_touched)[k] = true;
            }
            break;
        default: // the file cut
            bytes.resize(at);
            break;
        }
    }
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        std::ofstream(path + "i", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(index.data()), static_cast<std::streamsize>(index.size()));
    }
    auto intact = [&](const Written& w) {
        if (w.offset + w.bytes.size() > data.size())
            return false;
        for (size_t k = 0; k < w.bytes.size(); ++k)
            if (touched[w.offset + k])
                return false;
        return true;
    };
    // A closed index kept whole but for a description answers an error in the place of the
    // packet whose entry took the damage (the entries follow the channel records, in file order).
    auto entry_intact = [&](size_t p) {
        const size_t from = qmb::store::kCreatedEntriesOffset + p * qmb::store::kEntrySize;
        for (size_t k = from; k < std::min(index.size(), from + qmb::store::kEntrySize); ++k)
            if (index_touched[k])
                return false;
        return true;
    };
    // The written packet, from `from` on, whose place holds exactly these bytes now: the whole
    // stored packet, its stuffing included; or, for a packet that took damage, as long as its
    // header now says (with no entry to hold it against, a damaged length is all there is).
    auto placed = [&](const uint8_t* bytes, uint32_t length, size_t from) -> size_t {
        for (size_t p = from; p < written.size(); ++p) {
            const Written& w = written[p];
            if ((w.bytes.size() == length || !intact(w)) && w.offset + length <= data.size() &&
                std::memcmp(data.data() + w.offset, bytes, length) == 0)
                return p;
        }
        return written.size();
    };

    // Read back.
    RecordingStore store;
    if (store.Open(path.c_str()) != 0)
        return;
    std::vector<uint8_t> buffer(1 << 16);
    auto check_list = [&](unsigned short channel, bool all) {
        size_t next = 0;
        std::vector<bool> seen(written.size(), false);
        const unsigned n = store.Count(channel);
        for (unsigned i = 0; i < n && i < 4096; ++i) {
            PacketRecord r{};
            r.channel = channel;
            r.index = i;
            r.buffer = buffer.data();
            r.length = static_cast<uint32_t>(buffer.size());
            if (store.Read(&r) != 0)
                continue;
            const size_t p = placed(buffer.data(), r.length + pk::stuffing_of(buffer.data()), next);
            CHECK(p < written.size());
            // A packet whose header took the damage may show under another channel.
            CHECK(all || written[p].channel == channel || !intact(written[p]));
            seen[p] = true;
            next = p + 1;
        }
        for (size_t p = 0; p < written.size(); ++p)
            if ((all || written[p].channel == channel) && intact(written[p]) && entry_intact(p))
                CHECK(seen[p]);
    };
    for (unsigned short c : channels)
        check_list(c, false);
    check_list(0xFFFF, true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const std::string dir = [] {
        std::string d = "/tmp/qmb_store_fuzz_" + std::to_string(getpid());
        mkdir(d.c_str(), 0700);
        // The store's two standard-output lines would drown the fuzzer's own.
        if (std::freopen("/dev/null", "w", stdout) == nullptr)
            std::abort();
        std::atexit([] {
            const std::string p = "/tmp/qmb_store_fuzz_" + std::to_string(getpid());
            std::remove((p + "/rec").c_str());
            std::remove((p + "/reci").c_str());
            rmdir(p.c_str());
        });
        return d;
    }();
    const std::string path = dir + "/rec";
    if (data[0] == 'W' && data[1] == 'R') {
        Choices in(data + 2, size - 2);
        write_damage_read(path, in);
        return 0;
    }
    const size_t split = static_cast<size_t>(data[0] | data[1] << 8);
    data += 2;
    size -= 2;
    const size_t data_size = split == 0xFFFF ? size : std::min(split, size);
    write_all(path, data, data_size);
    std::remove((path + "i").c_str());
    if (split != 0xFFFF)
        write_all(path + "i", data + data_size, size - data_size);

    RecordingStore store;
    if (store.Open(path.c_str()) != 0)
        return 0;
    std::vector<uint8_t> buffer(1 << 16), items(64);
    const unsigned total = store.Count(0xFFFF);
    for (unsigned i = 0; i < total && i < 64; ++i) {
        PacketRecord r{};
        r.channel = 0xFFFF;
        r.index = i;
        r.buffer = buffer.data();
        r.length = static_cast<uint32_t>(buffer.size());
        r.items = items.data();
        r.itemBytes = static_cast<uint32_t>(items.size());
        store.Read(&r);
    }
    for (unsigned short c = 0; c < 32; ++c) {
        for (unsigned i = 0; i < store.Count(c) && i < 8; ++i) {
            PacketRecord r{};
            r.channel = c;
            r.index = store.Count(c) - 1 - i;
            r.buffer = buffer.data();
            r.length = static_cast<uint32_t>(buffer.size());
            store.Read(&r);
        }
        ChannelInfo info;
        store.GetChannelInfo(c, &info);
    }
    const unsigned short set[] = {0, 1, 16};
    for (unsigned i = 0; i < 16; ++i) {
        PacketRecord r{};
        r.index = (i * 7) % 16;
        store.ReadEx(&r, 3, set);
    }
    FileInfo file;
    store.GetFileInfo(&file);
    PacketRecord first, last;
    store.GetPacketTimes(0xFFFF, &first, &last);
    SegmentTimes segment;
    for (unsigned j = 0; j < 8; ++j)
        store.ReadSegment(j, &segment);
    return 0;
}

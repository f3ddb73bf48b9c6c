/*
 * Tests the writing side of a recording through RecordingStore. Each test opens a fresh data file
 * and its index (the data path plus "i") in a scratch folder, writes packets built by the fixtures
 * and closes. It then checks the raw bytes of both files, or reads them back through a second
 * RecordingStore. Refused calls must leave both files and the caller's packet as they were. Full
 * disks are imitated with a file size limit (RLIMIT_FSIZE, with SIGXFSZ ignored so the write comes
 * back short) or, in a child process, with a system call filter.
 */
#include "common/packet/date_code.h"
#include "common/packet/packet_header.h"
#include "strevo/recording_store.h"
#include "strevo/store_format.h"
#include "strevo/store_status.h"
#include "strevo/testing/store_fixtures.h"
#include "strevo/testing/syscall_trap.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

namespace qmb::store::test {
namespace {

namespace pk = qmb::packet;

// Decodes entry i straight from the raw index bytes: entries start at kCreatedEntriesOffset and
// take 32 bytes each, so entry 10 starts 320 bytes past it.
IndexEntry entry_in(const std::vector<uint8_t>& index, uint32_t i)
{
    return IndexEntry::decode(index.data() + kCreatedEntriesOffset + 32 * i);
}

// One recording per test: a scratch folder, the data path "rec" in it, the channel descriptions
// from channel_infos and a zeroed FileInfo. Tests may change infos or file before calling open.
struct Writer
{
    ScratchDir dir;
    std::string data = dir.path("rec");
    RecordingStore store;
    std::vector<ChannelInfo> infos = channel_infos();
    FileInfo file{};

    // 32 is the only channel count arguments_fit lets through.
    int open() { return store.OpenWrite(data.c_str(), &file, 32, infos.data()); }
    int write(const Unit& u)
    {
        // make_packet fills in the length fields, so Write's checks on the start code, the stream
        // id and bytes 24-26 pass.
        auto p = make_packet(u);
        return store.Write(p.data(), static_cast<unsigned>(p.size()));
    }
    std::vector<uint8_t> index() const { return read_file(data + "i"); }
};

TEST(StoreWriter, EmptyRecordingHasItsFixedSizes)
{
    Writer w;
    ASSERT_EQ(w.open(), kOk);
    ASSERT_EQ(w.store.Close(), kOk);
    // An empty recording is only the pack header and the stream map: 1978 bytes, the offset at
    // which later tests find the first stored packet.
    EXPECT_EQ(std::filesystem::file_size(w.data), 1978u);
    auto index = w.index();
    // The index is a 64-byte header and one 32-byte record per channel, 64 + 32 × 32 = 1088 bytes.
    // Close cut away the room claimed for entries, since none were written.
    ASSERT_EQ(index.size(), 1088u);
    IndexHeader h = IndexHeader::decode(index.data());
    // Both counts are 0 here although the recording was closed: close writes the real counts, and
    // there are no entries and no segments.
    EXPECT_EQ(h.entry_count, 0u);
    EXPECT_EQ(h.segment_count, 0u);
    auto data = read_file(w.data);
    EXPECT_EQ(0, std::memcmp(data.data(), kPackHeader.data(), 16));
    // Channel records carry input and encoder field from the descriptions.
    ChannelIndexRecord c5 = ChannelIndexRecord::decode(index.data() + 64 + 5 * 32);
    EXPECT_EQ(c5.input, 5);
    EXPECT_EQ(c5.encoder_field, 1);
}

TEST(StoreWriter, RefusedOpenTouchesNoFile)
{
    Writer w;
    write_file(w.data, {1, 2, 3});
    write_file(w.data + "i", {4, 5});
    FileInfo bad{};
    // arguments_fit needs last to be 0, so 1 is refused.
    bad.last = 1;
    // Each of these calls fails arguments_fit before any file is opened: 31 channels, a nonzero
    // last, null pointers, and a 5000-character path that leaves no room under PATH_MAX for the
    // index name.
    EXPECT_EQ(w.store.OpenWrite(w.data.c_str(), &w.file, 31, w.infos.data()), kErrArgument);
    EXPECT_EQ(w.store.OpenWrite(w.data.c_str(), &bad, 32, w.infos.data()), kErrArgument);
    EXPECT_EQ(w.store.OpenWrite(w.data.c_str(), nullptr, 32, w.infos.data()), kErrArgument);
    EXPECT_EQ(w.store.OpenWrite(w.data.c_str(), &w.file, 32, nullptr), kErrArgument);
    EXPECT_EQ(w.store.OpenWrite(nullptr, &w.file, 32, w.infos.data()), kErrArgument);
    EXPECT_EQ(w.store.OpenWrite(std::string(5000, 'x').c_str(), &w.file, 32, w.infos.data()), kErrArgument);
    // The files already at the path keep their bytes after every refusal.
    EXPECT_EQ(read_file(w.data), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(read_file(w.data + "i"), (std::vector<uint8_t>{4, 5}));
    // The arguments fit but the folder does not exist, so the data file cannot be created:
    // kErrOpen rather than kErrArgument.
    EXPECT_EQ(w.store.OpenWrite(w.dir.path("no/such/folder/rec").c_str(), &w.file, 32, w.infos.data()),
              kErrOpen);
    EXPECT_FALSE(std::filesystem::exists(w.dir.path("31")));
}

// Both files are opened before either is emptied, and only regular files are taken: a path whose
// index cannot be made (a name one character too long for it, a folder or a pipe in its place), or
// whose data path is a pipe, is refused without waiting and leaves what is there as it was, and
// creates nothing.
TEST(StoreWriter, OpenThatCannotTakeBothFilesTouchesNeither)
{
    // Each case names a data file, says whether it exists beforehand, and may put something where
    // the index would go.
    struct Case
    {
        const char* name;
        std::string data;                                         // file name in the folder
        std::function<void(const std::string&)> index_in_the_way; // given the index path
        bool data_exists;
    };
    // 255 characters is the longest name the usual file systems take, so the data file can exist
    // while the index name, one character longer, cannot be created.
    const std::string longest(255, 'r'); // the index's name would be 256 characters
    const std::vector<Case> cases = {
        {"index name too long, data file there", longest, nullptr, true},
        {"index name too long, no data file", longest, nullptr, false},
        {"a folder in the index's place", "rec", [](const std::string& p) { mkdir(p.c_str(), 0755); }, true},
        {"a pipe in the index's place", "rec", [](const std::string& p) { mkfifo(p.c_str(), 0644); }, true},
        {"a pipe in the index's place, no data file", "rec",
         [](const std::string& p) { mkfifo(p.c_str(), 0644); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Writer w;
        const std::string data = w.dir.path(c.data);
        if (c.data_exists)
            write_file(data, {1, 2, 3});
        if (c.index_in_the_way)
            c.index_in_the_way(data + "i");
        // Every case fails only when the index is opened, after the data file. open closes the
        // data file again and unlinks it only when this call created it.
        EXPECT_EQ(w.store.OpenWrite(data.c_str(), &w.file, 32, w.infos.data()), kErrOpen);
        EXPECT_FALSE(w.store.writing());
        if (c.data_exists)
            EXPECT_EQ(read_file(data), (std::vector<uint8_t>{1, 2, 3}));
        else
            EXPECT_FALSE(std::filesystem::exists(data));
    }
    // A pipe as the data path: refused at once, not waited on.
    Writer w;
    // A FIFO at the data path: only regular files are taken, so the open fails at once, before the
    // index is tried, and no index file appears.
    ASSERT_EQ(mkfifo(w.data.c_str(), 0644), 0);
    EXPECT_EQ(w.open(), kErrOpen);
    EXPECT_FALSE(std::filesystem::exists(w.data + "i"));
}

// A second writer on a path being written would cut both files under the first, whose stores
// into its mapping of the index would then fault: it is refused and the recording goes on whole.
TEST(StoreWriter, PathBeingWrittenIsRefusedToAnotherWriter)
{
    Writer w;
    ASSERT_EQ(w.open(), kOk);
    const uint16_t day = pk::pack_date_code(2026, 5, 1);
    ASSERT_EQ(w.write({0, 0, 0, 0, day, {1}}), kOk);
    RecordingStore other;
    // The first writer still holds both files, so a second OpenWrite on the same path is kErrOpen
    // and neither file is emptied.
    EXPECT_EQ(other.OpenWrite(w.data.c_str(), &w.file, 32, w.infos.data()), kErrOpen);
    // The first writer goes on after the refusal, its mapping of the index untouched.
    ASSERT_EQ(w.write({0, 2, 0, 40, day, {2}}), kOk);
    ASSERT_EQ(w.store.Close(), kOk);
    RecordingStore reader;
    ASSERT_EQ(reader.Open(w.data.c_str()), kOk);
    // A closed recording carries its entry count, so the reader takes the index as written instead
    // of rebuilding it from the data file.
    EXPECT_FALSE(reader.rebuilt());
    EXPECT_EQ(reader.Count(0), 2u);
    // Once closed, the path is anyone's.
    EXPECT_EQ(other.OpenWrite(w.data.c_str(), &w.file, 32, w.infos.data()), kOk);
}

TEST(StoreWriter, RefusesPacketsTheFormatCannotHold)
{
    Writer w;
    ASSERT_EQ(w.open(), kOk);
    // A valid packet with 100 payload bytes. Each case below spoils one thing in a copy of it.
    auto good = make_packet({0, 0, 0, 0, 0, std::vector<uint8_t>(100, 7)});
    struct Case
    {
        const char* name;
        std::vector<uint8_t> packet;
        unsigned length;
    };
    std::vector<Case> cases;
    cases.push_back({"zero length", good, 0});
    // 100 is not a whole number of length units.
    cases.push_back({"not whole units", good, 100});
    auto huge = good;
    // Bytes 24-26 hold the packet's own length. Here the packet both says and is 0x200000 bytes,
    // too long for the format.
    pk::encode_length22(huge.data() + 24, 0x200000);
    huge.resize(0x200000);
    cases.push_back({"2 MB", huge, 0x200000});
    auto no_start = good;
    // Byte 2 is part of the start code.
    no_start[2] = 0;
    cases.push_back({"no start code", no_start, static_cast<unsigned>(good.size())});
    auto other_length = good;
    pk::encode_length22(other_length.data() + 24, 64);
    cases.push_back({"bytes 24-26 disagree", other_length, static_cast<unsigned>(good.size())});
    auto not_pes = good;
    // Byte 3 is the stream id, and 0 is no PES stream id.
    not_pes[3] = 0x00;
    cases.push_back({"stream id 0", not_pes, static_cast<unsigned>(good.size())});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(w.store.Write(c.packet.data(), c.length), kErrArgument);
    }
    EXPECT_EQ(w.store.Write(nullptr, 32), kErrArgument);
    // No refused packet left an entry or a byte: the data file is still the 1978 bytes of an empty
    // recording.
    EXPECT_EQ(w.store.Count(0xFFFF), 0u);
    EXPECT_EQ(std::filesystem::file_size(w.data), 1978u);
    // The refusals leave the writer usable.
    EXPECT_EQ(w.store.Write(good.data(), static_cast<unsigned>(good.size())), kOk);
}

TEST(StoreWriter, ChainsSequencesAndPreviousLengths)
{
    Writer w;
    ASSERT_EQ(w.open(), kOk);
    const uint16_t day = pk::pack_date_code(2026, 5, 1);
    const std::vector<Unit> units = {
        {3, 0, 0, 0, day, std::vector<uint8_t>(40, 1)},   {3, 2, 0, 40, day, std::vector<uint8_t>(10, 2)},
        {16, 0, 0, 45, day, std::vector<uint8_t>(64, 3)}, {3, 2, 0, 80, day, std::vector<uint8_t>(10, 4)},
        {3, 1, 0, 120, day, std::vector<uint8_t>(10, 5)},
    };
    std::vector<std::vector<uint8_t>> packets;
    for (const auto& u : units) {
        packets.push_back(make_packet(u));
        // Write stores the previous length into the caller's buffer, so packets[] can be checked
        // afterwards.
        ASSERT_EQ(w.store.Write(packets.back().data(), static_cast<unsigned>(packets.back().size())), kOk);
    }
    // Bytes 21-23 name the length of the packet stored before, whatever its channel.
    EXPECT_EQ(pk::decode_length22(packets[0].data() + 21), pk::kNoPreviousLength);
    // Packet 3 follows channel 16's packet 2, not channel 3's packet 1: the previous length is
    // that of the packet stored just before, whatever its channel.
    EXPECT_EQ(pk::decode_length22(packets[1].data() + 21), packets[0].size());
    EXPECT_EQ(pk::decode_length22(packets[3].data() + 21), packets[2].size());
    auto stored = read_file(w.data);
    // The first packet lands at 1978, right after the pack header and the stream map.
    EXPECT_EQ(0, std::memcmp(stored.data() + 1978, packets[0].data(), packets[0].size()));

    // While writing, the header on disk still says "not closed".
    EXPECT_EQ(IndexHeader::decode(w.index().data()).entry_count, 0u);
    ASSERT_EQ(w.store.Close(), kOk);
    auto index = w.index();
    // Channel 3 holds entries 0, 1, 3 and 4, and its links skip entry 2, channel 16's only entry,
    // which links nowhere.
    EXPECT_EQ(entry_in(index, 0).next, 1u);
    EXPECT_EQ(entry_in(index, 1).previous, 0u);
    EXPECT_EQ(entry_in(index, 1).next, 3u);
    EXPECT_EQ(entry_in(index, 2).previous, kNoLink);
    EXPECT_EQ(entry_in(index, 2).next, kNoLink);
    EXPECT_EQ(entry_in(index, 4).next, kNoLink);
    // Expected sequence numbers per entry. A position counts 32-byte units from the first packet,
    // so each entry's position is the sum of the lengths stored before it.
    const uint16_t sequences[] = {0, 1, 0, 2, 0};
    uint32_t position = 0;
    for (uint32_t i = 0; i < 5; ++i) {
        IndexEntry e = entry_in(index, i);
        EXPECT_EQ(e.sequence, sequences[i]) << i;
        EXPECT_EQ(e.position, position) << i;
        EXPECT_EQ(e.time_ms, units[i].time_ms);
        EXPECT_EQ(e.date_code, day);
        position += e.length_units;
    }
    IndexHeader h = IndexHeader::decode(index.data());
    EXPECT_EQ(h.entry_count, 5u);
    // Channel 3's record: four entries, the first at 0, the last at 4, and the time of that last
    // one.
    ChannelIndexRecord c3 = ChannelIndexRecord::decode(index.data() + 64 + 3 * 32);
    EXPECT_EQ(c3.count, 4u);
    EXPECT_EQ(c3.first_index, 0u);
    EXPECT_EQ(c3.last_index, 4u);
    EXPECT_EQ(c3.last_time, 120u);
}

// A channel that pauses while others write hundreds of entries: its last entry, far back, still
// gets the link to its next one.
TEST(StoreWriter, LinksReachAPausedChannelsEntryFarBack)
{
    Writer w;
    ASSERT_EQ(w.open(), kOk);
    const uint16_t day = pk::pack_date_code(2026, 5, 1);
    // Channel 16 writes once, then 700 packets alternate between channels 0 and 1 as entries 1 to
    // 700, then channel 16 writes again as entry 701.
    ASSERT_EQ(w.write({16, 0, 0, 0, day, {1}}), kOk);
    for (uint32_t i = 0; i < 700; ++i)
        ASSERT_EQ(w.write({i % 2, 0, 0, 10 + i, day, {2}}), kOk);
    ASSERT_EQ(w.write({16, 0, 0, 800, day, {3}}), kOk);
    ASSERT_EQ(w.store.Close(), kOk);
    const auto index = w.index();
    // Entry 0's next link is written 701 entries after it was stored. Entry 699 is channel 0's
    // last entry, so it has no next.
    EXPECT_EQ(entry_in(index, 0).next, 701u);
    EXPECT_EQ(entry_in(index, 701).previous, 0u);
    EXPECT_EQ(entry_in(index, 699).next, kNoLink);
    // Entry 1, channel 0's first, links to entry 3, two entries on.
    EXPECT_EQ(entry_in(index, 1).next, 3u);
    RecordingStore reader;
    ASSERT_EQ(reader.Open(w.data.c_str()), kOk);
    EXPECT_FALSE(reader.rebuilt());
    PacketRecord r{};
    r.channel = 16;
    r.index = 1;
    // Channel 16's second packet is found through the far link and carries the time of the last
    // write, without a rebuild.
    ASSERT_EQ(reader.Read(&r), kOk);
    EXPECT_EQ(r.timeOfDay, 800u);
    EXPECT_FALSE(reader.rebuilt());
}

TEST(StoreWriter, SegmentsFollowGapsFlagsAndDays)
{
    Writer w;
    ASSERT_EQ(w.open(), kOk);
    const uint16_t d1 = pk::pack_date_code(2026, 5, 1);
    const uint16_t d2 = pk::pack_date_code(2026, 5, 2);
    const std::vector<Unit> units = {
        {0, 0, 0, 0, d1, {1}},       {0, 2, 0, 900, d1, {2}},      {0, 2, 0, 2000, d1, {3}}, // gap > 1 s
        {0, 2, 0x40, 2100, d1, {4}}, {0, 2, 0x40, 2200, d1, {5}},                            // flags change
        {0, 2, 0x40, 2300, d2, {6}},                                                         // day changes
        {16, 0, 0, 0, 0, {7}},       {16, 0, 0, 5000, 0, {8}}, // clock never set
        {16, 0, 0x40, 5100, 0, {9}}, {16, 0, 0x40, 5200, 0, {10}},
    };
    for (const auto& u : units)
        ASSERT_EQ(w.write(u), kOk);
    ASSERT_EQ(w.store.Close(), kOk);
    auto index = w.index();
    IndexHeader h = IndexHeader::decode(index.data());
    EXPECT_EQ(h.entry_count, 10u);
    struct Expected
    {
        uint8_t channel, flags;
        uint32_t first, last;
        uint16_t first_date;
    };
    // Seven segments. Channel 0 splits at the gap, at the flag change and at the day change.
    // Channel 16, whose date code is 0, splits at its 5-second gap and at its flag change.
    const Expected expected[] = {
        {0, 0, 0, 900, d1},     {0, 0, 2000, 2000, d1},    {0, 0x40, 2100, 2200, d1}, {16, 0, 0, 0, 0},
        {16, 0, 5000, 5000, 0}, {0, 0x40, 2300, 2300, d2}, {16, 0x40, 5100, 5200, 0},
    };
    ASSERT_EQ(h.segment_count, std::size(expected));
    // The segment records follow the ten entries at 16 bytes each, with nothing after them.
    const uint64_t at = kCreatedEntriesOffset + 32 * 10;
    ASSERT_EQ(index.size(), at + 16 * std::size(expected));
    // Open runs are finished in channel order at close, after those that ended earlier.
    std::vector<SegmentRecord> got;
    for (size_t j = 0; j < std::size(expected); ++j)
        got.push_back(SegmentRecord::decode(index.data() + at + 16 * j));
    // The order of the records is not checked, so each expected segment is looked for among all of
    // them.
    auto find = [&](const Expected& e) {
        for (const auto& s : got)
            if (s.channel == e.channel && s.frame_flags == e.flags && s.first_time == e.first &&
                s.last_time == e.last && s.first_date == e.first_date)
                return true;
        return false;
    };
    for (const auto& e : expected)
        EXPECT_TRUE(find(e)) << int(e.channel) << " " << e.first << "-" << e.last;
}

TEST(StoreWriter, BuildModeMakesTheHeader)
{
    Writer w;
    // A file encoder field below 128 goes into every built packet, in place of the record's own
    // encoderField.
    w.file.bytes[0] = 2;
    ASSERT_EQ(w.open(), kOk);
    // 54 item bytes make 54 × 4 / 3 = 72 extension bytes. 100 + 72 = 172 is 12 past a 32-byte
    // boundary, so 20 stuffing bytes bring the packet to 32 + 72 + 100 + 20 = 224.
    std::vector<uint8_t> payload(100, 0x5A), items(54);
    for (size_t i = 0; i < items.size(); ++i)
        items[i] = static_cast<uint8_t>(i * 4); // low two bits clear: they do not survive the groups
    PacketRecord r{};
    r.channel = 5;
    r.kind = 2;
    r.frameFlags = 0x80;
    r.year = 2026;
    r.month = 12;
    r.day = 13;
    // 23:59:59.999 is the last millisecond of the day, 86,399,999 ms, and is still accepted.
    r.hour = 23;
    r.minute = 59;
    r.second = 59;
    r.millisecond = 999;
    r.ptsOffset = 40;
    r.payload = payload.data();
    r.payloadLength = 100;
    r.items = items.data();
    r.itemBytes = 54;
    r.input = 9;
    ASSERT_EQ(w.store.WriteEx(&r), kOk);
    auto stored = read_file(w.data);
    // One built packet of 224 bytes after the 1978-byte start.
    ASSERT_EQ(stored.size(), 1978u + 224);
    const uint8_t* h = stored.data() + 1978;
    // Channel 5's stream id, taken from the channel's description.
    EXPECT_EQ(h[3], 0xE5);
    // The PES length counts the bytes after its own six: 224 − 6 = 218.
    EXPECT_EQ(pk::read_pes_length(h), 218u);
    EXPECT_EQ(h[8], 95);
    EXPECT_EQ(h[20], 0xD3);
    // The stuffing byte: 0xC0 with 20 stuffing bytes.
    EXPECT_EQ(h[29], 0xD4);
    // The frame byte: the flags without their low two bits, kind 2 in those bits, and the 0x1C
    // bits the writer adds to packets it builds.
    EXPECT_EQ(h[27], 0x80 | 0x1C | 2);
    // Encoder field 2 comes from the file info, input 9 from the record.
    EXPECT_EQ(h[28], 0xC0 | 2 << 4 | 9);
    EXPECT_EQ(pk::decode_length22(h + 24), 224u);
    EXPECT_EQ(pk::read_date_code(h), pk::pack_date_code(2026, 12, 13));
    const uint64_t t = 86'399'999;
    // The DTS runs at 90 ticks per millisecond: 86,399,999 × 90. The PTS adds the 40 ms offset
    // before the same scaling.
    EXPECT_EQ(pk::decode_timestamp(h + 14), t * 90);
    EXPECT_EQ(pk::decode_timestamp(h + 9), (t + 40) * 90);
    // The payload follows the 32-byte header and the 72 extension bytes.
    EXPECT_EQ(0, std::memcmp(h + 32 + 72, payload.data(), 100));
    EXPECT_EQ(h[223], 0);

    ASSERT_EQ(w.store.Close(), kOk);
    RecordingStore reader;
    ASSERT_EQ(reader.Open(w.data.c_str()), kOk);
    std::vector<uint8_t> buffer(256), back(64);
    PacketRecord out{};
    out.channel = 5;
    out.buffer = buffer.data();
    out.length = 256;
    out.items = back.data();
    out.itemBytes = 64;
    ASSERT_EQ(reader.Read(&out), kOk);
    // Read gives back the packet without its stuffing, 224 − 20 = 204 bytes, and the items decoded
    // back to their 54 bytes.
    EXPECT_EQ(out.length, 204u);
    EXPECT_EQ(out.itemBytes, 54u);
    EXPECT_EQ(0, std::memcmp(back.data(), items.data(), 54));
    EXPECT_EQ(out.hour, 23u);
    EXPECT_EQ(out.millisecond, 999u);
    EXPECT_EQ(out.kind, 2);
    EXPECT_EQ(out.sequence, 1);
}

TEST(StoreWriter, WriteExRefusals)
{
    Writer w;
    // Channel 7 has no stream id and channel 8 has one that maps to channel 9. stream_id_fits
    // refuses both before any packet is built.
    w.infos[7].streamId = 0;    // left empty by the caller
    w.infos[8].streamId = 0xE9; // belongs to channel 9
    ASSERT_EQ(w.open(), kOk);
    std::vector<uint8_t> payload(10, 1), items(90);
    auto base = [&] {
        PacketRecord r{};
        r.channel = 1;
        r.year = 2026;
        r.month = 1;
        r.day = 1;
        r.payload = payload.data();
        r.payloadLength = 10;
        return r;
    };
    struct Case
    {
        const char* name;
        PacketRecord r;
    };
    std::vector<Case> cases;
    auto r = base();
    r.channel = 32;
    cases.push_back({"channel 32", r});
    r = base();
    r.channel = 7;
    cases.push_back({"channel without a stream id", r});
    r = base();
    r.channel = 8;
    cases.push_back({"stream id of another channel", r});
    r = base();
    r.items = items.data();
    r.itemBytes = 90;
    // 90 item bytes make 120 extension bytes, more than the header's extension can hold.
    cases.push_back({"120 extension bytes", r});
    r = base();
    r.payload = nullptr;
    cases.push_back({"payload length without payload", r});
    r = base();
    // With the 32-byte header this reaches 0x200000 bytes, too long for the format.
    r.payloadLength = 0x200000 - 32;
    std::vector<uint8_t> big(0x200000);
    r.payload = big.data();
    cases.push_back({"2 MB built", r});
    // Months 0 and 13, and days past the end of their month, fail is_valid_date.
    for (auto [m, d] : {std::pair{0, 1}, {13, 1}, {2, 30}, {4, 31}}) {
        r = base();
        r.month = static_cast<uint16_t>(m);
        r.day = static_cast<uint16_t>(d);
        cases.push_back({"no such day", r});
    }
    r = base();
    r.year = 1999;
    cases.push_back({"year before 2000", r});
    r = base();
    r.hour = 100000;
    cases.push_back({"hour past the day", r});
    // Only 16 bytes, less than a header, so they are refused whatever they hold.
    std::vector<uint8_t> small(16, 0);
    small[2] = 1;
    r = base();
    r.buffer = small.data();
    r.length = 16;
    cases.push_back({"copy below a header", r});
    auto odd = make_packet({1, 0, 0, 0, 0, std::vector<uint8_t>(32, 1)});
    r = base();
    r.buffer = odd.data();
    r.length = 70; // with its stuffing byte (0) not a whole number of units
    cases.push_back({"copy of a broken length", r});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(w.store.WriteEx(&c.r), kErrArgument);
    }
    EXPECT_EQ(w.store.WriteEx(nullptr), kErrArgument);
    // None of the refusals stored an entry or a byte.
    EXPECT_EQ(w.store.Count(0xFFFF), 0u);
    EXPECT_EQ(std::filesystem::file_size(w.data), 1978u);
}

TEST(StoreWriter, CopyModeRestoresStuffingAndTakesTheChannelFields)
{
    ScratchDir dir;
    const auto units = sample_units(4);
    // A source recording whose packets are read back below with their stuffing dropped, the form
    // copy mode expects.
    ASSERT_EQ(write_recording(dir.path("src"), units), 0);
    RecordingStore source;
    ASSERT_EQ(source.Open(dir.path("src").c_str()), kOk);
    Writer w;
    // Channel 0's description in the copy differs from the source, so byte 28 of each copied
    // packet shows where its fields came from.
    w.infos[0].input = 11;
    w.infos[0].encoderField = 3;
    ASSERT_EQ(w.open(), kOk);
    std::vector<uint8_t> buffer(1 << 16);
    for (uint32_t i = 0; i < source.Count(0); ++i) {
        PacketRecord r{};
        r.channel = 0;
        r.index = i;
        r.buffer = buffer.data();
        r.length = static_cast<uint32_t>(buffer.size());
        ASSERT_EQ(source.Read(&r), kOk);
        // These flags are ORed into the copied packet's byte 27, limited by kFrameFlagsMask.
        r.frameFlags = 0x20;
        ASSERT_EQ(w.store.WriteEx(&r), kOk);
    }
    ASSERT_EQ(w.store.Close(), kOk);
    RecordingStore copy;
    ASSERT_EQ(copy.Open(w.data.c_str()), kOk);
    ASSERT_EQ(copy.Count(0), source.Count(0));
    std::vector<uint8_t> a(1 << 16), b(1 << 16);
    for (uint32_t i = 0; i < copy.Count(0); ++i) {
        PacketRecord ra{}, rb{};
        ra.channel = rb.channel = 0;
        ra.index = rb.index = i;
        ra.buffer = a.data();
        rb.buffer = b.data();
        ra.length = rb.length = 1 << 16;
        ASSERT_EQ(source.Read(&ra), kOk);
        ASSERT_EQ(copy.Read(&rb), kOk);
        ASSERT_EQ(ra.length, rb.length);
        // Past the 32-byte header the copy holds the same bytes. The header differs only where
        // copy mode rewrites fields.
        EXPECT_EQ(0, std::memcmp(a.data() + 32, b.data() + 32, ra.length - 32));
        EXPECT_EQ(b[27] & 0xE0, 0x20);
        // Byte 28 comes from the copy's channel description: 0xC0, encoder field 3, input 11.
        EXPECT_EQ(b[28], 0xC0 | 3 << 4 | 11);
        EXPECT_EQ(rb.input, 11);
        EXPECT_EQ(rb.encoderField, 3);
    }
}

TEST(StoreWriter, ShortDataWriteLeavesNoTrace)
{
    // A file size limit makes the kernel cut the data write short, as a full disk would.
    Writer w;
    ASSERT_EQ(w.open(), kOk);
    const uint16_t day = pk::pack_date_code(2026, 5, 1);
    ASSERT_EQ(w.write({0, 0, 0, 0, day, std::vector<uint8_t>(4000, 1)}), kOk);
    // The data file's size after one packet. The refused write must leave it at this size.
    const uint64_t before = std::filesystem::file_size(w.data);
    auto big = make_packet({0, 2, 0, 40, day, std::vector<uint8_t>(200000, 2)});
    // The header as it was before the write, to show that the previous length written into bytes
    // 21-23 is put back.
    const auto header_before = std::vector<uint8_t>(big.begin(), big.begin() + 32);

    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    // Passing the limit raises SIGXFSZ, which would end the process. With it ignored, the write
    // comes back short instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // The big packet is about 200 KB, so the limit lets about half of it through.
    limited.rlim_cur = before + 100000;
    setrlimit(RLIMIT_FSIZE, &limited);
    const int status = w.store.Write(big.data(), static_cast<unsigned>(big.size()));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(status, kErrShortWrite);
    // The refusal's truncation removes the part of the packet that was written.
    EXPECT_EQ(std::filesystem::file_size(w.data), before);
    EXPECT_EQ(std::vector<uint8_t>(big.begin(), big.begin() + 32), header_before);
    EXPECT_EQ(w.store.Count(0), 1u);
    // The next packet lands where the refused one would have, chained to the first.
    auto next = make_packet({0, 2, 0, 80, day, std::vector<uint8_t>(100, 3)});
    ASSERT_EQ(w.store.Write(next.data(), static_cast<unsigned>(next.size())), kOk);
    // The previous length names the first packet, the only one stored: the size before the refusal
    // minus the 1978-byte start.
    EXPECT_EQ(pk::decode_length22(next.data() + 21), before - 1978);
    ASSERT_EQ(w.store.Close(), kOk);
    RecordingStore reader;
    ASSERT_EQ(reader.Open(w.data.c_str()), kOk);
    EXPECT_FALSE(reader.rebuilt());
    EXPECT_EQ(reader.Count(0), 2u);
}

// Disk blocks claimed ahead of the writes never show in the file's size, and Close gives back
// what the recording did not use.
TEST(StoreWriter, BlocksClaimedAheadStayOutOfTheSizeAndGoBackAtClose)
{
    Writer w;
    ASSERT_EQ(w.open(), kOk);
    const uint16_t day = pk::pack_date_code(2026, 5, 1);
    uint64_t bytes = std::filesystem::file_size(w.data);
    for (uint32_t i = 0; i < 20; ++i) {
        auto p = make_packet(
            {i % 3, static_cast<uint8_t>(i % 4 ? 2 : 0), 0, 40 * i, day, std::vector<uint8_t>(30000, 7)});
        ASSERT_EQ(w.store.Write(p.data(), static_cast<unsigned>(p.size())), kOk);
        bytes += p.size();
        ASSERT_EQ(std::filesystem::file_size(w.data), bytes) << i;
    }
    ASSERT_EQ(w.store.Close(), kOk);
    struct stat st;
    ASSERT_EQ(::stat(w.data.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), bytes);
    // Whole blocks of the file system, not the run of several megabytes claimed while writing.
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, bytes + 65536);
}

// The disk fills up just as the index needs more room for entries: a packet is refused before
// any of it is written while not even a page of entries fits, taken while a page does though the
// usual step does not, and the recording goes on once there is room again.
TEST(StoreWriter, IndexThatCannotGrowRefusesThePacket)
{
    Writer w;
    ASSERT_EQ(w.open(), kOk);
    const uint16_t day = pk::pack_date_code(2026, 5, 1);
    // Header-only packets (32 bytes) keep the data file near the index's size. The index had
    // room for the first ones and claims no more until it is full.
    ASSERT_EQ(w.write({0, 0, 0, 0, day, {}}), kOk);
    uint32_t written = 1;
    // The index's size after the first entry, including the room claimed ahead for entries.
    const uint64_t index_size = std::filesystem::file_size(w.data + "i");
    ASSERT_GT(index_size, kCreatedEntriesOffset);
    // How many entries that room holds. The loop fills it without the index growing.
    const uint32_t room = static_cast<uint32_t>((index_size - kCreatedEntriesOffset) / 32);
    for (; written < room; ++written)
        ASSERT_EQ(w.write({written % 2, 0, 0, written, day, {}}), kOk) << written;
    ASSERT_EQ(std::filesystem::file_size(w.data + "i"), index_size);
    const uint64_t data_size = std::filesystem::file_size(w.data);

    auto limited_write = [&](uint64_t limit, std::vector<uint8_t>& packet) {
        struct rlimit old;
        getrlimit(RLIMIT_FSIZE, &old);
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = old;
        limited.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &limited);
        const int status = w.store.Write(packet.data(), static_cast<unsigned>(packet.size()));
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
        return status;
    };
    // Room for the packet's bytes, not for another page of entries.
    auto refused = make_packet({0, 2, 0, written, day, {}});
    const auto header_before = refused;
    // The limit lets the packet's 32 bytes into the data file but not another page of entries into
    // the index. entries_.reserve fails first, so nothing is written and bytes 21-23 are put back.
    EXPECT_EQ(limited_write(std::max(data_size, index_size) + 64, refused), kErrShortWrite);
    EXPECT_EQ(refused, header_before);
    EXPECT_EQ(std::filesystem::file_size(w.data), data_size);
    EXPECT_EQ(w.store.Count(0xFFFF), written);
    // Room for a page of entries.
    auto taken = make_packet({0, 2, 0, written, day, {7}});
    // 8192 bytes past the larger file leave room for a page of entries: enough for this packet,
    // though the usual step would not fit.
    ASSERT_EQ(limited_write(std::max(data_size, index_size) + 8192, taken), kOk);
    ++written;
    ASSERT_EQ(w.write({1, 2, 0, written, day, {8}}), kOk);
    ++written;
    ASSERT_EQ(w.store.Close(), kOk);
    RecordingStore reader;
    ASSERT_EQ(reader.Open(w.data.c_str()), kOk);
    EXPECT_FALSE(reader.rebuilt());
    ASSERT_EQ(reader.Count(0xFFFF), written);
    PacketRecord r{};
    r.channel = 0xFFFF;
    // The packet taken under the limit, the one before the last, reads back with its time.
    r.index = written - 2;
    ASSERT_EQ(reader.Read(&r), kOk);
    EXPECT_EQ(r.timeOfDay, written - 2);
}

TEST(StoreWriterClose, SegmentCountCountsOnlyTheRecordsWritten)
{
    Writer w;
    ASSERT_EQ(w.open(), kOk);
    const uint16_t day = pk::pack_date_code(2026, 5, 1);
    for (unsigned c : {0u, 1u, 2u})
        ASSERT_EQ(w.write({c, 0, 0, 0, day, {1}}), kOk);
    // Three entries, one per channel, each in its own open segment, which Close turns into three
    // records.
    const uint64_t index_size = kCreatedEntriesOffset + 3 * 32;
    // Room for the entries and one segment record of three: the disk fills up during Close.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // The index may grow by one 16-byte segment record past its entries, so the write of the
    // second record comes back short.
    limited.rlim_cur = index_size + 16;
    setrlimit(RLIMIT_FSIZE, &limited);
    const int status = w.store.Close();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(status, kErrShortWrite);
    auto index = w.index();
    IndexHeader h = IndexHeader::decode(index.data());
    EXPECT_EQ(h.entry_count, 3u);
    // The header counts only the one record that reached the file, so the reader finds segment 0
    // and no segment 1.
    EXPECT_EQ(h.segment_count, 1u);
    RecordingStore reader;
    ASSERT_EQ(reader.Open(w.data.c_str()), kOk);
    EXPECT_FALSE(reader.rebuilt());
    SegmentTimes s{};
    EXPECT_EQ(reader.ReadSegment(0, &s), kOk);
    EXPECT_EQ(reader.ReadSegment(1, &s), kErrArgument);
}

// What the close cannot finish is the caller's to know (-5), and the recording reads back whole
// all the same: the data file keeps the blocks claimed past its end, or the index the room past
// its entries. The failing call is made to fail in a child writer.
TEST(StoreWriterClose, FailedTruncationsAreReportedAndTheRecordingReadsBack)
{
    if (!syscall_traps_supported())
        GTEST_SKIP() << "no system call filters here";
    ScratchDir dir;
    const auto units = sample_units(6);
    ASSERT_EQ(write_recording(dir.path("whole"), units), kOk);
    const uint64_t data_end = std::filesystem::file_size(dir.path("whole"));
    // The two places where Close truncates: the data file back to its packets, and the index back
    // to its entries.
    const uint64_t entries_end = kCreatedEntriesOffset + uint64_t{kEntrySize} * units.size();
    // The lengths must differ so that a trap on one length fails only one of the two truncations.
    ASSERT_NE(data_end, entries_end);
    const std::vector<std::pair<const char*, uint64_t>> cases = {
        {"giving back the blocks claimed past the data", data_end},
        {"cutting the index back to its entries", entries_end},
    };
    for (const auto& [name, length] : cases) {
        SCOPED_TRACE(name);
        // On a file system kept in memory nothing is claimed ahead, so Close makes no truncation
        // of the data file that could fail.
        if (length == data_end && in_memory(dir.path("whole")))
            continue; // nothing is claimed ahead, so nothing is given back
        const std::string path = dir.path("rec");
        // The trap is set in a child, so it never reaches the test process. The child reports
        // through its exit status and leaves through _exit.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::unique_ptr<RecordingStore> store;
            if (write_recording(path, units, &store) != kOk)
                _exit(2);
            // From here on, every ftruncate whose second argument is this length fails with EIO.
            if (!set_syscall_traps({{syscall_ftruncate(), {{1, length}}, SyscallTrap::Action::fail_eio}}))
                _exit(3);
            // Close must return -5 and still leave both files readable.
            _exit(store->Close() == kErrShortWrite ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        RecordingStore reader;
        ASSERT_EQ(reader.Open(path.c_str()), kOk);
        // The header was written despite the failed truncation, so there is no rebuild, and every
        // packet and the first segment read back.
        EXPECT_FALSE(reader.rebuilt());
        ASSERT_EQ(reader.Count(0xFFFF), units.size());
        std::vector<uint8_t> buffer(1 << 16);
        for (uint32_t i = 0; i < units.size(); ++i) {
            PacketRecord r{};
            r.channel = 0xFFFF;
            r.index = i;
            r.buffer = buffer.data();
            r.length = static_cast<uint32_t>(buffer.size());
            ASSERT_EQ(reader.Read(&r), kOk) << i;
            EXPECT_EQ(payload_of(buffer, r.length), units[i].payload) << i;
        }
        SegmentTimes s{};
        EXPECT_EQ(reader.ReadSegment(0, &s), kOk);
    }
}

} // namespace
} // namespace qmb::store::test

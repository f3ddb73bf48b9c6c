/*
 * Checks the reader through RecordingStore: every way of reading gives back what was written,
 * channel sets move ReadEx's cursor correctly, bad calls and short buffers are refused, and names,
 * stream details, times and segments come back as written. Further tests cover two readers of one
 * recording, a recording written again under an open reader, an index inside the data file, and
 * pipes or folders in place of files. read_one and read_ex make one call with a 65536-byte buffer
 * and keep its status, the filled record and the bytes; expect_reads_back compares each way of
 * reading against the units.
 */
#include "common/packet/date_code.h"
#include "common/packet/packet_header.h"
#include "strevo/recording_store.h"
#include "strevo/store_format.h"
#include "strevo/store_status.h"
#include "strevo/testing/store_fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>

namespace qmb::store::test {
namespace {

namespace pk = qmb::packet;

// One call's outcome; record.buffer points into bytes, so payload_of is given bytes together with
// the length the store wrote back.
struct Read
{
    int status = 0;
    PacketRecord record{};
    std::vector<uint8_t> bytes;
};

// Length is set to the buffer's full size, so read_packet reads the whole packet into the buffer
// for any packet up to 65536 bytes.
Read read_one(RecordingStore& store, unsigned short channel, uint32_t index)
{
    Read r;
    r.bytes.resize(1 << 16);
    r.record.channel = channel;
    r.record.index = index;
    r.record.buffer = r.bytes.data();
    r.record.length = static_cast<uint32_t>(r.bytes.size());
    r.status = store.Read(&r.record);
    return r;
}

// The channel stays at its default; ReadEx writes back the found entry's channel and its position
// within that channel. Channels come by value so a braced list can be passed; an empty list passes
// a count of zero.
Read read_ex(RecordingStore& store, uint32_t index, std::vector<unsigned short> channels)
{
    Read r;
    r.bytes.resize(1 << 16);
    r.record.index = index;
    r.record.buffer = r.bytes.data();
    r.record.length = static_cast<uint32_t>(r.bytes.size());
    r.status = store.ReadEx(&r.record, static_cast<unsigned>(channels.size()), channels.data());
    return r;
}

// Each way of reading gives back the units' payloads, in the order the way promises.
void expect_reads_back(RecordingStore& store, const std::vector<Unit>& units)
{
    // 0xFFFF counts every entry in file order.
    ASSERT_EQ(store.Count(0xFFFF), units.size());
    // Each channel's list keeps the units' file order, which is the order Read numbers that
    // channel's packets in.
    std::map<unsigned, std::vector<const Unit*>> by_channel;
    for (const auto& u : units)
        by_channel[u.channel].push_back(&u);
    for (uint32_t i = 0; i < units.size(); ++i) {
        Read r = read_one(store, 0xFFFF, i);
        ASSERT_EQ(r.status, kOk) << i;
        EXPECT_EQ(r.record.channel, units[i].channel);
        EXPECT_EQ(payload_of(r.bytes, r.record.length), units[i].payload) << "file order " << i;
        EXPECT_EQ(r.record.timeOfDay, units[i].time_ms);
    }
    for (const auto& [channel, list] : by_channel) {
        ASSERT_EQ(store.Count(static_cast<unsigned short>(channel)), list.size());
        for (uint32_t i = 0; i < list.size(); ++i) {
            Read r = read_one(store, static_cast<unsigned short>(channel), i);
            ASSERT_EQ(r.status, kOk) << channel << "/" << i;
            EXPECT_EQ(payload_of(r.bytes, r.record.length), list[i]->payload) << channel << "/" << i;
            EXPECT_EQ(r.record.kind, list[i]->kind);
            EXPECT_EQ(r.record.frameFlags, list[i]->flags);
        }
    }
}

TEST(StoreReader, RoundTripByChannelFileOrderAndChannelSets)
{
    ScratchDir dir;
    const auto units = sample_units(12);
    ASSERT_EQ(write_recording(dir.path("rec"), units), 0);
    RecordingStore store;
    ASSERT_EQ(store.Open(dir.path("rec").c_str()), kOk);
    // Opened with its closed index, so nothing is rebuilt.
    EXPECT_FALSE(store.rebuilt());
    expect_reads_back(store, units);

    // Channel sets in file order, walked forward, back and forward again.
    const std::vector<unsigned short> set = {16, 0};
    std::vector<const Unit*> listed;
    for (const auto& u : units)
        if (u.channel == 0 || u.channel == 16)
            listed.push_back(&u);
    ASSERT_EQ(store.CountEx(2, set.data()), listed.size());
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < listed.size(); ++i)
        order.push_back(i);
    // Counts down from size - 1 to 0; testing i-- > 0 stops before the unsigned value wraps.
    for (uint32_t i = static_cast<uint32_t>(listed.size()); i-- > 0;)
        order.push_back(i);
    order.insert(order.end(), {5, 2, 9, 0, 17});
    for (uint32_t i : order) {
        Read r = read_ex(store, i, set);
        ASSERT_EQ(r.status, kOk) << i;
        EXPECT_EQ(r.record.channel, listed[i]->channel) << i;
        EXPECT_EQ(payload_of(r.bytes, r.record.length), listed[i]->payload) << i;
    }
    // One past the last rank of the set: nth_of finds no entry, so the call is refused.
    EXPECT_EQ(read_ex(store, static_cast<uint32_t>(listed.size()), set).status, kErrArgument);
    // A channel listed twice counts once.
    const unsigned short twice[] = {3, 3};
    EXPECT_EQ(store.CountEx(2, twice), store.Count(3));
    // listed_channels makes a set, so the repeated channel adds its entries once.
    EXPECT_EQ(read_ex(store, store.Count(3) - 1, {3, 3}).status, kOk);
    // The reader refuses any list of 32 or more entries before looking at the channels it names.
    EXPECT_EQ(read_ex(store, 0, std::vector<unsigned short>(32, 0)).status, kErrArgument);
}

// The reader passes cursor_rank_ as a starting rank only when the listed set matches the previous
// call's; otherwise it starts from rank 0. Here the channels run 0, 1, 0, 1: the second of channel
// 1 is entry 3 with payload 4, then the first of channel 0 must be entry 0 with payload 1 and
// position 0.
TEST(StoreReader, ChannelSetAfterAnotherSetStartsFromTheFileStart)
{
    ScratchDir dir;
    const uint16_t day = pk::pack_date_code(2026, 1, 1);
    const std::vector<Unit> units = {
        {0, 0, 0, 0, day, {1}}, {1, 0, 0, 1, day, {2}}, {0, 2, 0, 2, day, {3}}, {1, 2, 0, 3, day, {4}}};
    ASSERT_EQ(write_recording(dir.path("rec"), units), 0);
    RecordingStore store;
    ASSERT_EQ(store.Open(dir.path("rec").c_str()), kOk);
    Read second_of_1 = read_ex(store, 1, {1});
    ASSERT_EQ(second_of_1.status, kOk);
    EXPECT_EQ(payload_of(second_of_1.bytes, second_of_1.record.length), std::vector<uint8_t>{4});
    Read first_of_0 = read_ex(store, 0, {0});
    ASSERT_EQ(first_of_0.status, kOk);
    EXPECT_EQ(payload_of(first_of_0.bytes, first_of_0.record.length), std::vector<uint8_t>{1});
    EXPECT_EQ(first_of_0.record.index, 0u);
}

TEST(StoreReader, BuffersDescriptionsAndRefusals)
{
    ScratchDir dir;
    const auto units = sample_units(6);
    ASSERT_EQ(write_recording(dir.path("rec"), units), 0);
    RecordingStore store;
    ASSERT_EQ(store.Open(dir.path("rec").c_str()), kOk);
    // No buffer: the description only.
    PacketRecord r{};
    r.channel = 0;
    r.index = 0;
    ASSERT_EQ(store.Read(&r), kOk);
    const uint32_t stored = r.length;
    EXPECT_EQ(stored, make_packet(units[0]).size());
    EXPECT_EQ(r.year, 2026);
    EXPECT_EQ(r.month, 12);
    EXPECT_EQ(r.day, 13);
    EXPECT_EQ(r.hour, 1u);
    EXPECT_EQ(r.input, 0);
    EXPECT_EQ(r.encoderField, 1);
    // A buffer one byte too small.
    std::vector<uint8_t> buffer(stored);
    r.buffer = buffer.data();
    // Capacity below the packet length: the header is still checked and the description filled,
    // then the call is refused.
    r.length = stored - 1;
    EXPECT_EQ(store.Read(&r), kErrArgument);
    r.length = stored;
    EXPECT_EQ(store.Read(&r), kOk);

    struct Case
    {
        unsigned short channel;
        uint32_t index;
    };
    // Each case fails the range check in read before the file is touched: an index past the
    // channel's count or the total, channels 32 and 0xFFFE at or past kChannels, and channel 5,
    // which has no entries.
    for (auto c : {Case{0, 6}, Case{0xFFFF, 15}, Case{32, 0}, Case{0xFFFE, 0}, Case{5, 0}}) {
        PacketRecord bad{};
        bad.channel = c.channel;
        bad.index = c.index;
        EXPECT_EQ(store.Read(&bad), kErrArgument) << c.channel << "/" << c.index;
    }
    EXPECT_EQ(store.Read(nullptr), kErrArgument);
    EXPECT_EQ(store.Count(32), 0u);
    EXPECT_EQ(store.Count(0xFFFE), 0u);
    // A store opened for reading refuses writes.
    EXPECT_EQ(store.Write(buffer.data(), stored), kErrArgument); // opened for reading

    // Backward and forward steps along a channel.
    for (uint32_t i : {5u, 4u, 6u, 0u, 8u, 3u}) {
        Read one = read_one(store, 16, i);
        ASSERT_EQ(one.status, i < 6 ? kOk : kErrArgument) << i;
    }
}

TEST(StoreReader, NamesComeBackTerminated)
{
    ScratchDir dir;
    const std::string data = dir.path("rec");
    RecordingStore writer;
    FileInfo file{};
    file.bytes[0] = 0x85;
    file.words[3] = 0xCAFEBABE;
    // A 32-character name, to see that it comes back whole and terminated.
    const std::string full(32, 'N');
    file.name = full.c_str();
    auto infos = channel_infos();
    infos[31].name = full.c_str(); // the last entry ends the map
    infos[4].name = "gate";
    infos[20].sampleRate = 8000;
    infos[20].audioFlag = 1;
    infos[21].sampleRate = 0;
    infos[21].audioFlag = 0;
    infos[22].sampleRate = 11000; // bit 3 set: reads back with the flag (the format has no room)
    infos[22].audioFlag = 0;
    ASSERT_EQ(writer.OpenWrite(data.c_str(), &file, 32, infos.data()), kOk);
    ASSERT_EQ(writer.Close(), kOk);

    RecordingStore store;
    ASSERT_EQ(store.Open(data.c_str()), kOk);
    FileInfo back{};
    ASSERT_EQ(store.GetFileInfo(&back), kOk);
    EXPECT_EQ(back.bytes[0], 0x85);
    EXPECT_EQ(back.words[3], 0xCAFEBABEu);
    ASSERT_NE(back.name, nullptr);
    EXPECT_EQ(std::string(back.name), full);
    EXPECT_EQ(back.last, 0);
    ChannelInfo c{};
    ASSERT_EQ(store.GetChannelInfo(31, &c), kOk);
    ASSERT_NE(c.name, nullptr);
    EXPECT_EQ(std::string(c.name), full);
    ASSERT_EQ(store.GetChannelInfo(4, &c), kOk);
    EXPECT_EQ(std::string(c.name), "gate");
    EXPECT_EQ(c.streamId, 0xE4);
    EXPECT_EQ(c.streamType, 0x84);
    EXPECT_EQ(c.width16, 6);
    EXPECT_EQ(c.height16, 4);
    EXPECT_EQ(c.input, 4);
    EXPECT_EQ(c.encoderField, 1);
    struct Rate
    {
        unsigned channel;
        uint16_t rate;
        uint8_t flag;
    };
    // Each channel's sample rate and audio flag as they read back.
    for (auto r : {Rate{16, 48000, 1}, Rate{20, 8000, 1}, Rate{21, 8000, 0}, Rate{22, 10992, 1}}) {
        ASSERT_EQ(store.GetChannelInfo(r.channel, &c), kOk);
        EXPECT_EQ(c.sampleRate, r.rate) << r.channel;
        EXPECT_EQ(c.audioFlag, r.flag) << r.channel;
    }
    EXPECT_EQ(store.GetChannelInfo(32, &c), kErrArgument);
    EXPECT_EQ(store.GetChannelInfo(0, nullptr), kErrArgument);
}

TEST(StoreReader, TimesAndSegments)
{
    ScratchDir dir;
    const uint16_t day = pk::pack_date_code(2024, 2, 28);
    // The last packet's DTS lies more than a day after its date's midnight.
    const std::vector<Unit> units = {{0, 0, 0, 1000, day, {1}},
                                     {0, 2, 0, 1500, day, {2}},
                                     {0, 2, 0, 5000, day, {3}},
                                     {16, 0, 0x40, 7000, day, {4}},
                                     {16, 0, 0x40, 86'400'500, day, {5}}};
    ASSERT_EQ(write_recording(dir.path("rec"), units), 0);
    RecordingStore store;
    ASSERT_EQ(store.Open(dir.path("rec").c_str()), kOk);
    PacketRecord first{}, last{};
    // With an index file the times come from the index header's summaries, not from the packets.
    ASSERT_EQ(store.GetPacketTimes(0xFFFF, &first, &last), kOk);
    EXPECT_EQ(first.timeOfDay, 1000u);
    EXPECT_EQ(first.second, 1u);
    EXPECT_EQ(last.year, 2024);
    EXPECT_EQ(last.month, 2);
    // 86,400,500 ms is one day plus 500 ms after midnight of 2024-02-28; 2024 is a leap year, so
    // the calendar gives 29 February at 500 ms.
    EXPECT_EQ(last.day, 29); // the calendar's next day, not a packed + 1
    EXPECT_EQ(last.timeOfDay, 500u);
    ASSERT_EQ(store.GetPacketTimes(0, &first, &last), kOk);
    EXPECT_EQ(last.timeOfDay, 5000u);
    // Channel 5 has no packets, so its count of zero is refused; 32 fails the channel range check.
    EXPECT_EQ(store.GetPacketTimes(5, &first, &last), kErrArgument);
    EXPECT_EQ(store.GetPacketTimes(32, &first, &last), kErrArgument);

    struct Expected
    {
        uint8_t channel;
        int first_second, last_second, last_day;
    };
    // Four segments; each expected one is looked for among all that were read, so their order is
    // not relied on.
    const Expected expected[] = {{0, 1, 1, 28}, {0, 5, 5, 28}, {16, 7, 7, 28}, {16, 0, 0, 29}};
    std::vector<SegmentTimes> got;
    SegmentTimes s{};
    // ReadSegment answers an error past the last segment, which ends the loop.
    for (unsigned j = 0; store.ReadSegment(j, &s) == kOk; ++j)
        got.push_back(s);
    ASSERT_EQ(got.size(), std::size(expected));
    for (const auto& e : expected) {
        bool found = false;
        for (const auto& g : got)
            found |= g.channel == e.channel && g.first[0] == e.first_second && g.last[0] == e.last_second &&
                     g.last[3] == e.last_day && g.first[4] == 1 && g.first[5] == 124 && g.first[6] == -1 &&
                     g.first[8] == 0;
        EXPECT_TRUE(found) << int(e.channel) << " at " << e.first_second;
    }
}

TEST(StoreReader, TwoStoresReadOneRecording)
{
    ScratchDir dir;
    const auto units = sample_units(8);
    ASSERT_EQ(write_recording(dir.path("rec"), units), 0);
    RecordingStore a, b;
    ASSERT_EQ(a.Open(dir.path("rec").c_str()), kOk);
    ASSERT_EQ(b.Open(dir.path("rec").c_str()), kOk);
    // Each store has its own files and index, so one reads forward while the other reads backward
    // without either disturbing the other.
    for (uint32_t i = 0; i < units.size(); ++i) {
        Read ra = read_one(a, 0xFFFF, i);
        Read rb = read_one(b, 0xFFFF, static_cast<uint32_t>(units.size()) - 1 - i);
        ASSERT_EQ(ra.status, kOk);
        ASSERT_EQ(rb.status, kOk);
        EXPECT_EQ(payload_of(ra.bytes, ra.record.length), units[i].payload);
        EXPECT_EQ(payload_of(rb.bytes, rb.record.length), units[units.size() - 1 - i].payload);
    }
}

// A recording written again at its path while a reader holds the old one: the reader's numbers
// are the old recording's, its files now hold the new one. Packets of equal length on one
// channel sit where the old ones were, an hour later: none is handed out under the old one's
// description, and a new open reads the new recording.
TEST(StoreReader, RecordingWrittenAgainUnderAReaderGivesNoPacketUnderTheOldDescription)
{
    ScratchDir dir;
    const auto frames = mp2_frames();
    const uint16_t date = pk::pack_date_code(2024, 6, 15);
    std::vector<Unit> old_units, new_units;
    for (uint32_t i = 0; i < 20; ++i) {
        old_units.push_back({16, 0, 0, 36'000'000 + 24 * i, date, frames[i % frames.size()]});
        new_units.push_back({16, 0, 0, 39'600'000 + 24 * i, date, frames[(i + 7) % frames.size()]});
    }
    const std::string path = dir.path("rec");
    ASSERT_EQ(write_recording(path, old_units), 0);
    RecordingStore held;
    ASSERT_EQ(held.Open(path.c_str()), kOk);
    // The old recording's closed index was taken, so the held counts and offsets are the old ones.
    ASSERT_FALSE(held.rebuilt());
    ASSERT_EQ(write_recording(path, new_units), 0);
    for (uint32_t i = 0; i < old_units.size(); ++i) {
        for (unsigned short channel : {0xFFFF, 16}) {
            Read r = read_one(held, channel, i);
            // The header now at each old offset no longer matches its entry, so header_describes
            // fails and nothing goes out under the old description.
            EXPECT_EQ(r.status, kErrArgument) << channel << "/" << i << ": " << r.record.timeOfDay;
            PacketRecord described{};
            described.channel = channel;
            described.index = i;
            // Even with no buffer the header is read and checked, so the description-only call
            // fails too.
            EXPECT_EQ(held.Read(&described), kErrArgument) << channel << "/" << i;
        }
    }
    // Counts stay as the open gave them.
    EXPECT_EQ(held.Count(0xFFFF), old_units.size());
    RecordingStore fresh;
    // A new open reads the new files and sees the new recording.
    ASSERT_EQ(fresh.Open(path.c_str()), kOk);
    expect_reads_back(fresh, new_units);
}

TEST(StoreReader, IndexInsideTheDataFileAtAnOffset)
{
    ScratchDir dir;
    const auto units = sample_units(4);
    ASSERT_EQ(write_recording(dir.path("rec"), units), 0);
    // One file: 100 bytes of something else, the data file, then its index.
    auto data = read_file(dir.path("rec"));
    auto index = read_file(dir.path("reci"));
    // The 0xAA filler before the data file must not be taken as part of the recording.
    std::vector<uint8_t> joined(100 + data.size() + index.size(), 0xAA);
    std::copy(data.begin(), data.end(), joined.begin() + 100);
    // A nonzero index offset tells open the index lies inside the same file rather than in the "i"
    // file.
    const uint64_t index_offset = 100 + data.size();
    std::copy(index.begin(), index.end(), joined.begin() + std::ptrdiff_t(index_offset));
    write_file(dir.path("joined"), joined);
    RecordingStore store;
    // Data offset 100 skips the filler.
    ASSERT_EQ(store.OpenAt(dir.path("joined").c_str(), 100, index_offset), kOk);
    EXPECT_FALSE(store.rebuilt());
    expect_reads_back(store, units);
}

// Only regular files are read, and none is waited on: a pipe as the data file is refused at once,
// and a pipe or a folder where the index should be is no index, so the data file is scanned. The
// opens run in a child that an alarm ends, should one of them wait for a writer that never comes.
TEST(StoreReader, OpenWaitsOnNoPipeAndTakesOnlyRegularFiles)
{
    ScratchDir dir;
    const auto units = sample_units(4);
    const std::string pipe = dir.path("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    ASSERT_EQ(write_recording(dir.path("piped"), units), 0);
    ASSERT_EQ(write_recording(dir.path("foldered"), units), 0);
    for (const char* name : {"piped", "foldered"})
        std::filesystem::remove(dir.path(name) + "i");
    ASSERT_EQ(mkfifo(dir.path("pipedi").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(dir.path("folderedi").c_str(), 0755), 0);

    // Opens that could block run in a child, so a hang ends the child instead of the test run.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // If an open waits on a pipe, the alarm kills the child, and WIFEXITED below is false.
        alarm(20);
        RecordingStore store;
        // A pipe as the data file must be refused with kErrOpen.
        int failures = store.Open(pipe.c_str()) == kErrOpen ? 0 : 1;
        for (const char* name : {"piped", "foldered"}) {
            // The same store is opened again for each recording; each must fall back to scanning
            // the data file and still count every unit.
            failures += store.Open(dir.path(name).c_str()) == kOk ? 0 : 1;
            failures += store.Count(0xFFFF) == units.size() ? 0 : 1;
        }
        // The failure count becomes the exit status; _exit skips the exit handlers the child
        // inherited from the test process.
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by the alarm did not exit normally, meaning an open waited.
    ASSERT_TRUE(WIFEXITED(status)) << "the opens did not end: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace qmb::store::test

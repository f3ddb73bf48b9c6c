// Recordings cut short by a crash, left without their index, or damaged: each opens and gives
// back what its data file holds, or refuses cleanly.
#include "common/packet/date_code.h"
#include "common/packet/packet_header.h"
#include "strevo/recording_store.h"
#include "strevo/store_format.h"
#include "strevo/store_status.h"
#include "strevo/testing/store_fixtures.h"
#include "strevo/testing/syscall_trap.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

namespace qmb::store::test {
namespace {

namespace pk = qmb::packet;

// Reads a packet whole into the buffer; the record as Read leaves it.
int read_whole(RecordingStore& store, unsigned short channel, uint32_t index, std::vector<uint8_t>& buffer,
               PacketRecord& r)
{
    r = PacketRecord{};
    r.channel = channel;
    r.index = index;
    r.buffer = buffer.data();
    r.length = static_cast<uint32_t>(buffer.size());
    return store.Read(&r);
}

// Every packet the store gives back in file order, as payloads; a packet it cannot give back is
// left out.
std::vector<std::vector<uint8_t>> all_payloads(RecordingStore& store)
{
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> buffer(1 << 16);
    for (uint32_t i = 0; i < store.Count(0xFFFF); ++i) {
        PacketRecord r;
        if (read_whole(store, 0xFFFF, i, buffer, r) == kOk)
            out.push_back(payload_of(buffer, r.length));
    }
    return out;
}

std::vector<std::vector<uint8_t>> payloads(const std::vector<Unit>& units, size_t n)
{
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < n && i < units.size(); ++i)
        out.push_back(units[i].payload);
    return out;
}

// Where each packet ends in the data file.
std::vector<uint64_t> packet_ends(const std::vector<Unit>& units)
{
    std::vector<uint64_t> ends;
    uint64_t at = kCreatedDataStart;
    for (const auto& u : units)
        ends.push_back(at += make_packet(u).size());
    return ends;
}

size_t whole_packets_below(const std::vector<uint64_t>& ends, uint64_t size)
{
    size_t n = 0;
    while (n < ends.size() && ends[n] <= size)
        ++n;
    return n;
}

// Also checks that each channel reads back on its own.
void expect_recording(const std::string& data, const std::vector<Unit>& units, size_t n)
{
    RecordingStore store;
    ASSERT_EQ(store.Open(data.c_str()), kOk);
    EXPECT_EQ(all_payloads(store), payloads(units, n));
    for (unsigned short c : {0, 3, 16}) {
        size_t expected = 0;
        for (size_t i = 0; i < n; ++i)
            expected += units[i].channel == c;
        ASSERT_EQ(store.Count(c), expected) << c;
        if (expected != 0) {
            PacketRecord r{};
            r.channel = c;
            r.index = static_cast<uint32_t>(expected - 1);
            EXPECT_EQ(store.Read(&r), kOk);
        }
    }
}

// Every segment a store reports, in a fixed order.
std::vector<std::vector<int32_t>> all_segments(RecordingStore& store)
{
    std::vector<std::vector<int32_t>> all;
    SegmentTimes s{};
    for (unsigned i = 0; store.ReadSegment(i, &s) == kOk; ++i) {
        std::vector<int32_t> row{s.channel, s.frameFlags};
        row.insert(row.end(), std::begin(s.first), std::end(s.first));
        row.insert(row.end(), std::begin(s.last), std::end(s.last));
        all.push_back(row);
    }
    std::sort(all.begin(), all.end());
    return all;
}

struct Crashed : ::testing::Test
{
    ScratchDir dir;
    std::vector<Unit> units = sample_units(12);
    std::vector<uint8_t> data, index; // as a writer that never closed left them
    std::vector<uint8_t> closed_data, closed_index;

    void SetUp() override
    {
        std::unique_ptr<RecordingStore> open;
        ASSERT_EQ(write_recording(dir.path("open"), units, &open), 0);
        data = read_file(dir.path("open"));
        index = read_file(dir.path("openi"));
        open.reset();
        ASSERT_EQ(write_recording(dir.path("closed"), units), 0);
        closed_data = read_file(dir.path("closed"));
        closed_index = read_file(dir.path("closedi"));
    }

    std::string place(const std::vector<uint8_t>& d, size_t d_size, const std::vector<uint8_t>* i,
                      size_t i_size)
    {
        const std::string path = dir.path("case");
        write_file(path, std::vector<uint8_t>(d.begin(), d.begin() + static_cast<long>(d_size)));
        std::filesystem::remove(path + "i");
        if (i != nullptr)
            write_file(path + "i", std::vector<uint8_t>(i->begin(), i->begin() + static_cast<long>(i_size)));
        return path;
    }
};

TEST_F(Crashed, UnclosedIndexIsRebuilt)
{
    EXPECT_EQ(IndexHeader::decode(index.data()).entry_count, 0u);
    const std::string path = place(data, data.size(), &index, index.size());
    RecordingStore store;
    ASSERT_EQ(store.Open(path.c_str()), kOk);
    EXPECT_TRUE(store.rebuilt());
    SegmentTimes s{};
    EXPECT_EQ(store.ReadSegment(0, &s), kOk);
    expect_recording(path, units, units.size());
}

// A writer and a rebuild count entries into the channel records, the header and the segments
// along the same path; what a reader reports from either must agree.
TEST_F(Crashed, RebuiltIndexSumsUpLikeTheClosedOne)
{
    RecordingStore closed, rebuilt;
    const std::string closed_path = dir.path("closed");
    ASSERT_EQ(closed.Open(closed_path.c_str()), kOk);
    ASSERT_FALSE(closed.rebuilt());
    const std::string rebuilt_path = place(data, data.size(), &index, index.size());
    ASSERT_EQ(rebuilt.Open(rebuilt_path.c_str()), kOk);
    ASSERT_TRUE(rebuilt.rebuilt());

    for (unsigned short c : {0, 3, 16}) {
        EXPECT_EQ(rebuilt.Count(c), closed.Count(c)) << c;
        PacketRecord first_c{}, last_c{}, first_r{}, last_r{};
        ASSERT_EQ(closed.GetPacketTimes(c, &first_c, &last_c), kOk) << c;
        ASSERT_EQ(rebuilt.GetPacketTimes(c, &first_r, &last_r), kOk) << c;
        EXPECT_EQ(first_r.channel, c);
        EXPECT_EQ(last_r.channel, c);
        EXPECT_EQ(first_r.timeOfDay, first_c.timeOfDay) << c;
        EXPECT_EQ(first_r.dateCode, first_c.dateCode) << c;
        EXPECT_EQ(last_r.timeOfDay, last_c.timeOfDay) << c;
        EXPECT_EQ(last_r.dateCode, last_c.dateCode) << c;
    }
    PacketRecord first_c{}, last_c{}, first_r{}, last_r{};
    ASSERT_EQ(closed.GetPacketTimes(0xFFFF, &first_c, &last_c), kOk);
    ASSERT_EQ(rebuilt.GetPacketTimes(0xFFFF, &first_r, &last_r), kOk);
    // Asked for all channels, an index answers for all channels, rebuilt or not.
    EXPECT_EQ(first_c.channel, 0xFFFF);
    EXPECT_EQ(first_r.channel, 0xFFFF);
    EXPECT_EQ(last_r.channel, 0xFFFF);
    EXPECT_EQ(first_r.timeOfDay, first_c.timeOfDay);
    EXPECT_EQ(last_r.timeOfDay, last_c.timeOfDay);

    // Channel 3 changes its frame flags half-way, so it has two runs.
    const auto closed_segments = all_segments(closed);
    EXPECT_EQ(closed_segments.size(), 4u);
    EXPECT_EQ(all_segments(rebuilt), closed_segments);
}

TEST(StoreRecovery, RecordingOpenedWhileItsWriterRuns)
{
    ScratchDir dir;
    const auto units = sample_units(120);
    std::unique_ptr<RecordingStore> writer;
    ASSERT_EQ(write_recording(dir.path("live"), units, &writer), 0);
    RecordingStore reader;
    testing::internal::CaptureStdout();
    ASSERT_EQ(reader.Open(dir.path("live").c_str()), kOk);
    // Every packet written so far has its entry on disk.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "strevo: " + dir.path("live") + " found " + std::to_string(units.size()) + " entries\n");
    EXPECT_TRUE(all_payloads(reader) == payloads(units, units.size()));
    // Size counts the data file and the index's entries, not the room claimed past them; the
    // writer's also counts its finished segment still to come (channel 3's flags change once).
    const uint64_t size =
        std::filesystem::file_size(dir.path("live")) + kCreatedEntriesOffset + 32 * units.size();
    EXPECT_GT(std::filesystem::file_size(dir.path("livei")), kCreatedEntriesOffset + 32 * units.size());
    EXPECT_EQ(reader.Size(), size);
    EXPECT_EQ(writer->Size(), size + 16);
    std::filesystem::remove(dir.path("livei"));
    RecordingStore scanner;
    testing::internal::CaptureStdout();
    ASSERT_EQ(scanner.Open(dir.path("live").c_str()), kOk);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "strevo: " + dir.path("live") + " no index file\n");
    EXPECT_EQ(scanner.Size(), std::filesystem::file_size(dir.path("live")));
}

TEST_F(Crashed, DataFileCutAnywhereGivesEveryWholePacket)
{
    const auto ends = packet_ends(units);
    ASSERT_EQ(ends.back(), data.size());
    std::mt19937 rng(7);
    std::vector<uint64_t> cuts = {kCreatedDataStart, data.size()};
    for (uint64_t e : ends)
        cuts.insert(cuts.end(), {e - 1, e, e + 31});
    for (int i = 0; i < 40; ++i)
        cuts.push_back(kCreatedDataStart + rng() % (data.size() - kCreatedDataStart));
    for (uint64_t cut : cuts) {
        if (cut > data.size())
            continue;
        SCOPED_TRACE(testing::Message() << "data cut at " << cut);
        const size_t n = whole_packets_below(ends, cut);
        expect_recording(place(data, cut, &index, index.size()), units, n);
        expect_recording(place(closed_data, cut, &closed_index, closed_index.size()), units, n);
        expect_recording(place(data, cut, nullptr, 0), units, n);
        // Nothing to say where the packets begin: the map's start code is gone and so is the index.
        auto headless = data;
        headless[19] = 0;
        expect_recording(place(headless, cut, nullptr, 0), units, n);
    }
}

TEST_F(Crashed, IndexFileCutAnywhereLosesNothing)
{
    std::vector<size_t> cuts = {0, 1, 63, 64, 65, 500, 1087, 1088, 1089};
    for (size_t e = 1; e <= units.size(); ++e)
        cuts.insert(cuts.end(), {1088 + 32 * e - 1, 1088 + 32 * e, 1088 + 32 * e + 7});
    for (size_t cut : cuts) {
        SCOPED_TRACE(testing::Message() << "index cut at " << cut);
        if (cut <= index.size())
            expect_recording(place(data, data.size(), &index, cut), units, units.size());
        if (cut <= closed_index.size())
            expect_recording(place(closed_data, closed_data.size(), &closed_index, cut), units, units.size());
    }
}

TEST_F(Crashed, BothFilesCut)
{
    const auto ends = packet_ends(units);
    std::mt19937 rng(11);
    for (int i = 0; i < 60; ++i) {
        const size_t d = kCreatedDataStart + rng() % (data.size() - kCreatedDataStart + 1);
        const size_t x = rng() % (index.size() + 1);
        SCOPED_TRACE(testing::Message() << "data " << d << " index " << x);
        expect_recording(place(data, d, &index, x), units, whole_packets_below(ends, d));
    }
}

TEST_F(Crashed, DataFileCutInsideItsMap)
{
    for (size_t cut : {size_t{0}, size_t{10}, size_t{16}, size_t{100}, size_t{1977}}) {
        RecordingStore store;
        const int status = store.Open(place(data, cut, &index, index.size()).c_str());
        EXPECT_TRUE(status == kErrShortRead || (status == kOk && store.Count(0xFFFF) == 0)) << cut;
    }
}

TEST_F(Crashed, WriterKilledAfterAnyNumberOfPackets)
{
    const auto units = sample_units(140);
    std::mt19937 rng(2026);
    std::vector<size_t> kills = {0, 1, 255, 256, 257, units.size()};
    for (int round = 0; round < 4; ++round)
        kills.push_back(rng() % (units.size() + 1));
    for (size_t round = 0; round < kills.size(); ++round) {
        const size_t n = kills[round];
        const std::string path = dir.path("killed" + std::to_string(round));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RecordingStore store;
            FileInfo file{};
            auto infos = channel_infos();
            if (store.OpenWrite(path.c_str(), &file, 32, infos.data()) != 0)
                _exit(2);
            for (size_t i = 0; i < n; ++i) {
                auto p = make_packet(units[i]);
                if (store.Write(p.data(), static_cast<unsigned>(p.size())) != 0)
                    _exit(3);
            }
            raise(SIGKILL);
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        SCOPED_TRACE(testing::Message() << n << " packets before the kill");
        expect_recording(path, units, n);
        std::filesystem::remove(path + "i");
        expect_recording(path, units, n);
    }
}

// What a reader of the format that knows nothing but its reading rules takes from an index: the
// header's entry count of entries, or, while the count is 0 (a writer that never closed it), the
// entries from the first on until one is invalid (a channel past the last, or both links 0) or
// cannot be read.
std::vector<IndexEntry> entries_by_the_rule(const std::vector<uint8_t>& index)
{
    std::vector<IndexEntry> found;
    if (index.size() < kIndexHeaderSize)
        return found;
    const IndexHeader h = IndexHeader::decode(index.data());
    if (h.version == 0 || h.header_size != 64 || h.channel_record_size != 32 || h.entry_size != 32 ||
        h.channel_count > 32)
        return found;
    for (uint64_t at = h.header_size + uint64_t{h.channel_count} * h.channel_record_size;
         at + 32 <= index.size(); at += 32) {
        const uint8_t* e = index.data() + at;
        if (h.entry_count != 0 ? found.size() == h.entry_count
                               : e[0] >= 32 || (get32(e + 16) == 0 && get32(e + 20) == 0))
            break;
        found.push_back(IndexEntry::decode(e));
    }
    return found;
}

// The encoded entries, for comparing two indexes entry by entry.
std::vector<std::vector<uint8_t>> encoded(const std::vector<IndexEntry>& entries)
{
    std::vector<std::vector<uint8_t>> out;
    for (const IndexEntry& e : entries) {
        std::vector<uint8_t> bytes(kEntrySize);
        e.encode(bytes.data());
        out.push_back(bytes);
    }
    return out;
}

// A writer stopped by a trap at each step of its close: it has written every packet, and it dies
// just before the step's system call. A reader of the format that knows only its reading rules
// must find exactly the entries written, at any of these moments (the moments a reader opening
// during a close meets too); the store reads every packet and every run back.
TEST(StoreRecovery, WriterKilledInsideItsClose)
{
    if (!syscall_traps_supported())
        GTEST_SKIP() << "no system call filters here";
    ScratchDir dir;
    const auto units = sample_units(12);
    ASSERT_EQ(write_recording(dir.path("whole"), units), 0);
    const auto whole_index = read_file(dir.path("wholei"));
    const IndexHeader whole = IndexHeader::decode(whole_index.data());
    ASSERT_EQ(whole.entry_count, units.size());
    ASSERT_GE(whole.segment_count, 3u); // two records of 16 bytes look like an entry
    const uint64_t data_end = std::filesystem::file_size(dir.path("whole"));
    const uint64_t entries_end = kCreatedEntriesOffset + uint64_t{kEntrySize} * whole.entry_count;
    ASSERT_NE(data_end, entries_end);
    std::vector<std::vector<int32_t>> whole_segments;
    {
        RecordingStore store;
        ASSERT_EQ(store.Open(dir.path("whole").c_str()), kOk);
        whole_segments = all_segments(store);
    }

    struct Step
    {
        std::string name;
        SyscallTrap trap;
    };
    std::vector<Step> steps;
    // In memory nothing is claimed ahead, so nothing is given back.
    if (!in_memory(dir.path("whole")))
        steps.push_back(
            {"giving back the blocks claimed past the data", {syscall_ftruncate(), {{1, data_end}}}});
    steps.insert(steps.end(),
                 {
                     {"cutting the index back to its entries", {syscall_ftruncate(), {{1, entries_end}}}},
                     {"writing the header and the channel records",
                      {syscall_pwrite(), {{2, kCreatedEntriesOffset}, {3, 0}}}},
                 });
    for (uint32_t j = 0; j < whole.segment_count; ++j)
        steps.push_back(
            {"writing segment record " + std::to_string(j),
             {syscall_pwrite(), {{2, kSegmentRecordSize}, {3, entries_end + kSegmentRecordSize * j}}}});
    steps.push_back({"writing the segment count", {syscall_pwrite(), {{2, kIndexHeaderSize}, {3, 0}}}});

    for (const Step& step : steps) {
        SCOPED_TRACE("killed before " + step.name);
        const std::string path = dir.path("killed");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::unique_ptr<RecordingStore> store;
            if (write_recording(path, units, &store) != 0)
                _exit(2);
            if (!set_syscall_traps({step.trap}))
                _exit(3);
            store->Close();
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << status;

        EXPECT_EQ(encoded(entries_by_the_rule(read_file(path + "i"))),
                  encoded(entries_by_the_rule(whole_index)));
        expect_recording(path, units, units.size());
        RecordingStore store;
        ASSERT_EQ(store.Open(path.c_str()), kOk);
        EXPECT_EQ(all_segments(store), whole_segments);
    }
}

// A writer killed at a moment of the parent's choosing, wherever it is in its work: every packet
// whose write it acknowledged has its entry, linked from its channel's previous entry, for a
// reader that takes nothing but the index's entries; the one write that may have been under way
// shows completely or not at all.
TEST(StoreRecovery, KilledWriterLeavesAnEntryForEveryAcknowledgedPacket)
{
    ScratchDir dir;
    const uint16_t day = pk::pack_date_code(2026, 7, 1);
    std::mt19937 rng(29);
    // The room the index claims at first, as a writer leaves it after one packet: kills also land
    // around its growth.
    uint32_t room = 0;
    {
        std::unique_ptr<RecordingStore> writer;
        ASSERT_EQ(write_recording(dir.path("one"), {{0, 0, 0, 0, day, {1}}}, &writer), 0);
        room = static_cast<uint32_t>((std::filesystem::file_size(dir.path("onei")) - kCreatedEntriesOffset) /
                                     32);
        ASSERT_GT(room, 1u);
    }
    std::vector<Unit> units;
    for (uint32_t i = 0; i < room + 100; ++i) {
        std::vector<uint8_t> payload(1 + rng() % 40, static_cast<uint8_t>(0x80 | (i & 0x7F)));
        units.push_back({static_cast<unsigned>(rng() % 5 * 7), static_cast<uint8_t>(i % 12 == 0 ? 0 : 2), 0,
                         40 * i, day, payload});
    }
    std::vector<size_t> kills = {0, 1, room, room + 1};
    for (int round = 0; round < 2; ++round)
        kills.push_back(rng() % units.size());
    for (size_t round = 0; round < kills.size(); ++round) {
        const std::string path = dir.path("killed" + std::to_string(round));
        int acks[2];
        ASSERT_EQ(pipe(acks), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(acks[0]);
            RecordingStore store;
            FileInfo file{};
            auto infos = channel_infos();
            if (store.OpenWrite(path.c_str(), &file, 32, infos.data()) != 0)
                _exit(2);
            const uint8_t ack = 1;
            for (const Unit& u : units) {
                auto p = make_packet(u);
                if (store.Write(p.data(), static_cast<unsigned>(p.size())) != 0 ||
                    write(acks[1], &ack, 1) != 1)
                    _exit(3);
            }
            for (;;)
                pause();
        }
        close(acks[1]);
        // Kill once the writer has acknowledged this many packets; it is writing the next ones.
        size_t acknowledged = 0;
        uint8_t got[4096];
        while (acknowledged < kills[round]) {
            const ssize_t n = read(acks[0], got, std::min(sizeof got, kills[round] - acknowledged));
            ASSERT_GT(n, 0);
            acknowledged += static_cast<size_t>(n);
        }
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        for (ssize_t n; (n = read(acks[0], got, sizeof got)) > 0;)
            acknowledged += static_cast<size_t>(n);
        close(acks[0]);
        SCOPED_TRACE(testing::Message() << acknowledged << " packets acknowledged before the kill");

        const auto index = read_file(path + "i");
        if (index.size() < kIndexHeaderSize) {
            EXPECT_EQ(acknowledged, 0u); // killed while creating the files
            continue;
        }
        EXPECT_EQ(IndexHeader::decode(index.data()).entry_count, 0u);
        const auto found = entries_by_the_rule(index);
        ASSERT_GE(found.size(), acknowledged);
        ASSERT_LE(found.size(), acknowledged + 1);
        const auto data = read_file(path);
        std::array<uint32_t, kChannels> last;
        last.fill(kNoLink);
        uint64_t units_before = 0;
        for (uint32_t i = 0; i < found.size(); ++i) {
            const IndexEntry& e = found[i];
            const auto packet = make_packet(units[i]);
            ASSERT_EQ(e.channel, units[i].channel) << i;
            ASSERT_EQ(e.length(), packet.size()) << i;
            ASSERT_EQ(e.time_ms, units[i].time_ms) << i;
            ASSERT_EQ(e.position, units_before) << i;
            ASSERT_EQ(e.previous, last[e.channel]) << i;
            if (e.previous != kNoLink) {
                // The link to this entry; only the write under way may have stopped short of it.
                const uint32_t link = found[e.previous].next;
                ASSERT_TRUE(link == i || (i >= acknowledged && link == kNoLink)) << i << ": " << link;
            }
            last[e.channel] = i;
            // The bytes it names are in the data file.
            const uint64_t at = kCreatedDataStart + units_before * 32;
            ASSERT_LE(at + packet.size(), data.size()) << i;
            ASSERT_TRUE(
                std::equal(packet.begin() + 32, packet.end(), data.begin() + static_cast<long>(at) + 32))
                << i;
            units_before += e.length_units;
        }
        for (uint32_t c = 0; c < kChannels; ++c) {
            if (last[c] != kNoLink) {
                EXPECT_EQ(found[last[c]].next, kNoLink) << c;
            }
        }
    }
}

TEST(StoreScan, DatesOfScannedPackets)
{
    ScratchDir dir;
    const std::string path = dir.path("bare");
    const uint16_t day = pk::pack_date_code(2026, 12, 13);
    // Board packet: byte 28 without the store's bits, a stuffing byte and a real date.
    Unit board{0, 0, 0, 3'600'250, day, std::vector<uint8_t>(10, 1)};
    auto p1 = make_packet(board);
    // Store-built packet: byte 28 bit 7.
    auto p2 = make_packet({1, 0, 0, 500, day, std::vector<uint8_t>(10, 2)});
    p2[28] |= 0xC0;
    // Seconds since 1970 in bytes 28-31: 1,700,000,000 is 2023-11-14 22:13:20 UTC.
    auto p3 = make_packet({2, 0, 0, 123, 0, std::vector<uint8_t>(10, 3)});
    const uint32_t seconds = 1'700'000'000;
    std::memcpy(p3.data() + 28, &seconds, 4);
    // A time before 2000 has no DateCode.
    auto p4 = make_packet({2, 2, 0, 0, 0, std::vector<uint8_t>(10, 4)});
    const uint32_t old_seconds = 900'000'000;
    std::memcpy(p4.data() + 28, &old_seconds, 4);
    // Audio-only board packet: audio channel 3 in byte 28, 0xFF in byte 29, a real date.
    auto p5 = make_packet({19, 0, 0, 7'200'040, day, std::vector<uint8_t>(10, 5)});
    p5[28] = 0x03;
    p5[29] = 0xFF;
    std::vector<uint8_t> file;
    for (const auto* p : {&p1, &p2, &p3, &p4, &p5})
        file.insert(file.end(), p->begin(), p->end());
    write_file(path, file);
    RecordingStore store;
    ASSERT_EQ(store.Open(path.c_str()), kOk);
    ASSERT_EQ(store.Count(0xFFFF), 5u);
    PacketRecord r{};
    r.channel = 0xFFFF;
    r.index = 0;
    ASSERT_EQ(store.Read(&r), kOk);
    EXPECT_EQ(r.dateCode, day);
    EXPECT_EQ(r.timeOfDay, 3'600'250u);
    r.channel = 0xFFFF;
    r.index = 1;
    ASSERT_EQ(store.Read(&r), kOk);
    EXPECT_EQ(r.timeOfDay, 500u);
    r.channel = 0xFFFF;
    r.index = 2;
    ASSERT_EQ(store.Read(&r), kOk);
    EXPECT_EQ(r.year, 2023);
    EXPECT_EQ(r.month, 11);
    EXPECT_EQ(r.day, 14);
    EXPECT_EQ(r.hour, 22u);
    EXPECT_EQ(r.minute, 13u);
    EXPECT_EQ(r.second, 20u);
    EXPECT_EQ(r.millisecond, 123u);
    r.channel = 0xFFFF;
    r.index = 3;
    ASSERT_EQ(store.Read(&r), kOk);
    EXPECT_EQ(r.dateCode, 0);
    EXPECT_EQ(r.timeOfDay, 0u);
    EXPECT_EQ(r.sequence, 1);
    r.channel = 0xFFFF;
    r.index = 4;
    ASSERT_EQ(store.Read(&r), kOk);
    EXPECT_EQ(r.dateCode, day);
    EXPECT_EQ(r.timeOfDay, 7'200'040u);
    FileInfo info{};
    EXPECT_EQ(store.GetFileInfo(&info), kErrArgument); // no map
}

TEST(StoreScan, ScanPassesOverWhatIsNoPacketOfOurs)
{
    const uint16_t day = pk::pack_date_code(2026, 1, 1);
    auto good = make_packet({0, 0, 0, 0, day, std::vector<uint8_t>(50, 1)});
    auto last = make_packet({0, 2, 0, 40, day, std::vector<uint8_t>(50, 3)});
    struct Case
    {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const Case cases[] = {
        {"length 0", [](auto& p) { pk::encode_length22(p.data() + 24, 0); }},
        {"length below a header", [](auto& p) { pk::encode_length22(p.data() + 24, 16); }},
        {"length not whole units", [](auto& p) { pk::encode_length22(p.data() + 24, 100); }},
        {"length 2 MB", [](auto& p) { pk::encode_length22(p.data() + 24, 0x200000); }},
        {"length past the file", [](auto& p) { pk::encode_length22(p.data() + 24, 0x1000); }},
        {"no start code", [](auto& p) { p[1] = 5; }},
        {"not a packet stream id", [](auto& p) { p[3] = 0xBE; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        std::vector<uint8_t> file = good;
        auto second = good;
        c.damage(second);
        file.insert(file.end(), second.begin(), second.end());
        file.insert(file.end(), last.begin(), last.end());
        write_file(dir.path("bare"), file);
        RecordingStore store;
        ASSERT_EQ(store.Open(dir.path("bare").c_str()), kOk);
        // The scan finds its footing again on the packet after the bad one.
        ASSERT_EQ(store.Count(0xFFFF), 2u);
        std::vector<uint8_t> buffer(256);
        PacketRecord r{};
        r.channel = 0xFFFF;
        r.index = 1;
        r.buffer = buffer.data();
        r.length = static_cast<uint32_t>(buffer.size());
        ASSERT_EQ(store.Read(&r), kOk);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + r.length),
                  std::vector<uint8_t>(last.begin(), last.begin() + r.length));
    }
}

// Every packet of the listed channels through ReadEx, as payloads; stops at the first failure.
std::vector<std::vector<uint8_t>> set_payloads(RecordingStore& store, std::vector<unsigned short> set)
{
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> buffer(1 << 16);
    for (uint32_t i = 0; i < store.CountEx(static_cast<unsigned>(set.size()), set.data()); ++i) {
        PacketRecord r{};
        r.index = i;
        r.buffer = buffer.data();
        r.length = static_cast<uint32_t>(buffer.size());
        if (store.ReadEx(&r, static_cast<unsigned>(set.size()), set.data()) != kOk)
            break;
        out.push_back(payload_of(buffer, r.length));
    }
    return out;
}

// A closed recording whose index took one hit while its data file is whole: every packet comes
// back with its own bytes, by channel, in file order and by channel set.
TEST_F(Crashed, DamagedClosedIndexLosesNoPacket)
{
    auto entry_at = [](std::vector<uint8_t>& index, uint32_t i) { return index.data() + 1088 + 32 * i; };
    const IndexHeader h = IndexHeader::decode(closed_index.data());
    ASSERT_EQ(h.entry_count, units.size());
    // Channel 0's second packet is entry 3, channel 16's first is entry 1 (0, 16, 3 / 0, 16 ...).
    ASSERT_EQ(units[3].channel, 0u);
    ASSERT_EQ(units[1].channel, 16u);
    ASSERT_EQ(units[5].channel, 0u);
    struct Case
    {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const std::vector<Case> cases = {
        {"next link to another channel's entry", [&](auto& x) { put32(entry_at(x, 0) + 20, 1); }},
        {"next link none", [&](auto& x) { put32(entry_at(x, 0) + 20, kNoLink); }},
        {"next link out of range", [&](auto& x) { put32(entry_at(x, 0) + 20, 0xFFFFFFF0u); }},
        {"next link whose entry does not link back", [&](auto& x) { put32(entry_at(x, 3) + 16, 7); }},
        {"position onto another channel's packet",
         [&](auto& x) { put32(entry_at(x, 3) + 12, IndexEntry::decode(entry_at(x, 1)).position); }},
        {"position onto the channel's next packet",
         [&](auto& x) { put32(entry_at(x, 3) + 12, IndexEntry::decode(entry_at(x, 5)).position); }},
        {"position past the data", [&](auto& x) { put32(entry_at(x, 3) + 12, 0x7FFFFFFF); }},
        {"zero length", [&](auto& x) { put16(entry_at(x, 3) + 4, 0); }},
        {"length one unit longer",
         [&](auto& x) { put16(entry_at(x, 3) + 4, get16(entry_at(x, 3) + 4) + 1); }},
        {"channel of an entry", [&](auto& x) { entry_at(x, 4)[0] = 3; }},
        {"entry count beyond the entries", [&](auto& x) { put32(x.data() + 20, 5000); }},
        {"channel count above the entries", [&](auto& x) { put32(x.data() + 64, 40); }},
        {"first index out of range", [&](auto& x) { put32(x.data() + 64 + 4, 0xFFFFFFFF); }},
        {"first entry of another channel", [&](auto& x) { put32(x.data() + 64 + 4, 1); }},
        {"last time of a channel", [&](auto& x) { x[64 + 20] ^= 0x10; }},
        {"header size", [&](auto& x) { put32(x.data() + 4, 65); }},
        {"version 0", [&](auto& x) { put32(x.data() + 0, 0); }},
        {"33 channels", [&](auto& x) { put32(x.data() + 16, 33); }},
        {"zero-filled entries", [&](auto& x) { std::fill(x.begin() + 1088, x.begin() + 1088 + 96, 0); }},
    };
    std::vector<std::vector<uint8_t>> set_expected;
    for (const auto& u : units)
        if (u.channel == 0 || u.channel == 16)
            set_expected.push_back(u.payload);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto damaged = closed_index;
        c.damage(damaged);
        const std::string path = place(closed_data, closed_data.size(), &damaged, damaged.size());
        {
            // By channel first, the path whose links the damage breaks.
            RecordingStore store;
            ASSERT_EQ(store.Open(path.c_str()), kOk);
            std::vector<uint8_t> buffer(1 << 16);
            for (unsigned short ch : {0, 3, 16}) {
                size_t k = 0;
                for (const auto& u : units) {
                    if (u.channel != ch)
                        continue;
                    PacketRecord r{};
                    r.channel = ch;
                    r.index = static_cast<uint32_t>(k++);
                    r.buffer = buffer.data();
                    r.length = static_cast<uint32_t>(buffer.size());
                    ASSERT_EQ(store.Read(&r), kOk) << ch << " " << r.index;
                    EXPECT_EQ(payload_of(buffer, r.length), u.payload) << ch << " " << r.index;
                }
                EXPECT_EQ(store.Count(ch), k);
            }
            EXPECT_TRUE(store.rebuilt());
            EXPECT_TRUE(all_payloads(store) == payloads(units, units.size()));
        }
        {
            RecordingStore store;
            ASSERT_EQ(store.Open(path.c_str()), kOk);
            EXPECT_TRUE(set_payloads(store, {0, 16}) == set_expected);
        }
        expect_recording(path, units, units.size());
    }
}

// A packet whose header was damaged in the data file costs that packet alone, whatever index
// the recording has: closed, never closed, or none.
TEST_F(Crashed, DamagedPacketCostsOnlyItself)
{
    const auto ends = packet_ends(units);
    struct Case
    {
        const char* name;
        std::function<void(uint8_t*, uint32_t, uint32_t)> damage; // header, its length, the next's
    };
    const Case cases[] = {
        {"start code", [](uint8_t* p, uint32_t, uint32_t) { p[2] = 0; }},
        {"stream id", [](uint8_t* p, uint32_t, uint32_t) { p[3] = 0xBE; }},
        {"length 0", [](uint8_t* p, uint32_t, uint32_t) { pk::encode_length22(p + 24, 0); }},
        {"length swallows the next packet",
         [](uint8_t* p, uint32_t l, uint32_t next) { pk::encode_length22(p + 24, l + next); }},
        {"length one unit longer",
         [](uint8_t* p, uint32_t l, uint32_t) { pk::encode_length22(p + 24, l + 32); }},
        {"length one unit shorter",
         [](uint8_t* p, uint32_t l, uint32_t) { pk::encode_length22(p + 24, l - 32); }},
    };
    for (size_t k : {size_t{0}, size_t{1}, size_t{4}, units.size() - 2}) {
        const uint64_t at = k == 0 ? kCreatedDataStart : ends[k - 1];
        const uint32_t length = static_cast<uint32_t>(ends[k] - at);
        const uint32_t next = static_cast<uint32_t>(ends[k + 1] - ends[k]);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", packet " << k);
            std::vector<std::vector<uint8_t>> expected;
            for (size_t i = 0; i < units.size(); ++i)
                if (i != k)
                    expected.push_back(units[i].payload);
            // Index never closed, closed, missing, and missing with the map's start code gone.
            for (int which = 0; which < 4; ++which) {
                auto d = which == 1 ? closed_data : data;
                c.damage(d.data() + at, length, next);
                if (which == 3)
                    d[19] = 0;
                const auto* i = which == 0 ? &index : which == 1 ? &closed_index : nullptr;
                const std::string path = place(d, d.size(), i, i == nullptr ? 0 : i->size());
                RecordingStore store;
                ASSERT_EQ(store.Open(path.c_str()), kOk);
                const auto got = all_payloads(store);
                EXPECT_EQ(got.size(), expected.size()) << which;
                EXPECT_TRUE(got == expected) << which;
            }
        }
    }
}

// The pack header, the map's start code and its length say where the packets begin. Any one bit
// of them flipped, the packets are still where they were: every one reads back, whether the index
// was closed, never closed or is missing, and the channels' descriptions stay readable wherever
// the map's start code is whole.
TEST_F(Crashed, AnyBitOfTheHeadFlippedLosesNoPacket)
{
    const auto infos = channel_infos();
    for (size_t byte = 0; byte < 22; ++byte) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            for (int which = 0; which < 3; ++which) {
                SCOPED_TRACE(testing::Message() << "byte " << byte << " bit " << bit << ", index "
                                                << (which == 0   ? "never closed"
                                                    : which == 1 ? "closed"
                                                                 : "missing"));
                auto d = which == 1 ? closed_data : data;
                d[byte] ^= static_cast<uint8_t>(1u << bit);
                const auto* i = which == 0 ? &index : which == 1 ? &closed_index : nullptr;
                const std::string path = place(d, d.size(), i, i == nullptr ? 0 : i->size());
                expect_recording(path, units, units.size());
                if (byte >= 16 && byte < 20)
                    continue;
                RecordingStore store;
                ASSERT_EQ(store.Open(path.c_str()), kOk);
                for (unsigned c : {0u, 31u}) {
                    ChannelInfo info{};
                    ASSERT_EQ(store.GetChannelInfo(c, &info), kOk) << c;
                    EXPECT_EQ(info.streamId, infos[c].streamId) << c;
                }
            }
        }
    }
}

// What a read reports about a packet besides its bytes.
std::vector<uint32_t> description(const PacketRecord& r)
{
    return {r.channel, r.kind,       r.length,       r.sequence, r.year,        r.month,
            r.day,     r.hour,       r.minute,       r.second,   r.millisecond, r.timeOfDay,
            r.input,   r.frameFlags, r.encoderField, r.dateCode};
}

// The description of each unit's packet as the units say it, in file order: sequences by the
// rule, input and encoder field as make_packet puts them into byte 28.
std::vector<std::vector<uint32_t>> descriptions_of(const std::vector<Unit>& units)
{
    std::array<uint32_t, 32> sequence{};
    std::vector<std::vector<uint32_t>> out;
    for (const auto& u : units) {
        sequence[u.channel] = u.kind <= 1 ? 0 : sequence[u.channel] + 1;
        const pk::CalendarDate d = pk::unpack_date_code(u.date_code);
        const uint32_t t = u.time_ms;
        out.push_back({u.channel, u.kind, 32 + static_cast<uint32_t>(u.payload.size()), sequence[u.channel],
                       static_cast<uint32_t>(d.year), static_cast<uint32_t>(d.month),
                       static_cast<uint32_t>(d.day), t / 3'600'000, t / 60'000 % 60, t / 1000 % 60, t % 1000,
                       t, u.channel < 16 ? u.channel : u.channel - 16, u.flags, u.channel < 16 ? 1u : 0u,
                       u.date_code});
    }
    return out;
}

// One bit of an entry of a closed index flipped, the data file whole: every packet reads back
// with its own description, by channel and in file order, or, where the index kept the damage
// and only the packet's own header can tell, the damaged entry's packet answers an error in its
// place; the first and last times are the packets' own. An index never closed is rebuilt, and
// every packet reads back.
TEST_F(Crashed, AnyBitOfAnEntryFlippedGivesNoWrongDescription)
{
    const auto expected = descriptions_of(units);
    ASSERT_EQ(closed_index.size(), 1088 + 32 * units.size() + 16 * 4);
    // The recording's first entry, a video picture of channel 3 that depends on others and has the
    // motion flag, an audio packet inside its channel's chain, and the recording's last entry.
    size_t dependent = 0;
    for (size_t i = 0; i < units.size(); ++i)
        if (units[i].channel == 3 && units[i].kind >= 2 && units[i].flags != 0 && i + 3 < units.size())
            dependent = i;
    ASSERT_NE(dependent, 0u);
    ASSERT_EQ(units[4].channel, 16u);
    struct Row
    {
        const char* index_name;
        const std::vector<uint8_t>& data;
        const std::vector<uint8_t>& index;
        size_t entry;
    };
    const Row rows[] = {
        {"closed", closed_data, closed_index, 0}, {"closed", closed_data, closed_index, dependent},
        {"closed", closed_data, closed_index, 4}, {"closed", closed_data, closed_index, units.size() - 1},
        {"never closed", data, index, dependent}, {"never closed", data, index, 4},
    };
    for (const Row& row : rows) {
        const size_t entry = row.entry;
        for (unsigned bit = 0; bit < 256; ++bit) {
            SCOPED_TRACE(testing::Message() << row.index_name << " index, entry " << entry << " byte "
                                            << bit / 8 << " bit " << bit % 8);
            auto damaged = row.index;
            damaged[1088 + 32 * entry + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            const std::string path = place(row.data, row.data.size(), &damaged, damaged.size());
            RecordingStore store;
            testing::internal::CaptureStdout();
            const int opened = store.Open(path.c_str());
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(opened, kOk);
            ASSERT_EQ(store.Count(0xFFFF), units.size());
            std::vector<uint8_t> buffer(1 << 16);
            auto read_back = [&](unsigned short channel, uint32_t index, size_t unit) {
                PacketRecord r;
                const int status = read_whole(store, channel, index, buffer, r);
                if (status != kOk) {
                    EXPECT_EQ(status, kErrArgument) << unit;
                    EXPECT_EQ(unit, entry) << "an intact entry's packet is lost";
                    EXPECT_FALSE(store.rebuilt());
                    return;
                }
                EXPECT_EQ(description(r), expected[unit]) << unit;
                EXPECT_EQ(payload_of(buffer, r.length), units[unit].payload) << unit;
            };
            for (uint32_t n = 0; n < units.size(); ++n)
                read_back(0xFFFF, n, n);
            for (unsigned short c : {0, 3, 16}) {
                uint32_t k = 0;
                for (size_t n = 0; n < units.size(); ++n)
                    if (units[n].channel == c)
                        read_back(c, k++, n);
                ASSERT_EQ(store.Count(c), k);
            }
            for (unsigned short c : {0xFFFF, 0, 3, 16}) {
                std::vector<size_t> of_c;
                for (size_t n = 0; n < units.size(); ++n)
                    if (c == 0xFFFF || units[n].channel == c)
                        of_c.push_back(n);
                PacketRecord first{}, last{};
                ASSERT_EQ(store.GetPacketTimes(c, &first, &last), kOk) << c;
                EXPECT_EQ(first.timeOfDay, units[of_c.front()].time_ms) << c;
                EXPECT_EQ(first.dateCode, units[of_c.front()].date_code) << c;
                EXPECT_EQ(last.timeOfDay, units[of_c.back()].time_ms) << c;
                EXPECT_EQ(last.dateCode, units[of_c.back()].date_code) << c;
            }
        }
    }
}

// Numbers handed out hold while the recording is open: a read that meets a damaged packet
// answers an error in its place, and every other packet keeps its number in file order and in
// its channel. A recording whose index must be rebuilt or scanned is so at the open, where its
// counts are given.
TEST_F(Crashed, NumbersHoldWhenAReadMeetsADamagedPacket)
{
    const auto ends = packet_ends(units);
    const size_t k = 4; // channel 16's second packet, with packets of every channel after it
    ASSERT_EQ(units[k].channel, 16u);
    const auto last_of_16 =
        std::find_if(units.rbegin(), units.rend(), [](const Unit& u) { return u.channel == 16; });
    auto read = [](RecordingStore& store, unsigned short channel, uint32_t index,
                   std::vector<uint8_t>* payload) {
        std::vector<uint8_t> buffer(1 << 16);
        PacketRecord r;
        const int status = read_whole(store, channel, index, buffer, r);
        *payload = status == kOk ? payload_of(buffer, r.length) : std::vector<uint8_t>{};
        return status;
    };
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which == 0 ? "never closed" : which == 1 ? "closed" : "no index");
        auto d = which == 1 ? closed_data : data;
        d[ends[k - 1] + 2] = 0; // its start code
        const auto* i = which == 0 ? &index : which == 1 ? &closed_index : nullptr;
        RecordingStore store;
        ASSERT_EQ(store.Open(place(d, d.size(), i, i == nullptr ? 0 : i->size()).c_str()), kOk);
        const uint32_t total = store.Count(0xFFFF);
        const std::array<uint32_t, 3> counts = {store.Count(0), store.Count(3), store.Count(16)};
        // A closed index keeps counting the damaged packet; a rebuild or a scan never found it.
        const bool counted = which == 1;
        EXPECT_EQ(total, units.size() - (counted ? 0 : 1));
        // Channel 16's last packet by its number, before any read has met the damage.
        std::vector<uint8_t> before, after;
        ASSERT_EQ(read(store, 16, counts[2] - 1, &before), kOk);
        // Every packet in file order: the damaged one, where it is counted, answers an error.
        for (uint32_t n = 0; n < total; ++n) {
            std::vector<uint8_t> payload;
            const size_t unit = counted || n < k ? n : n + 1;
            if (counted && n == k) {
                EXPECT_NE(read(store, 0xFFFF, n, &payload), kOk);
                continue;
            }
            ASSERT_EQ(read(store, 0xFFFF, n, &payload), kOk) << n;
            EXPECT_EQ(payload, units[unit].payload) << n;
        }
        EXPECT_EQ(store.Count(0xFFFF), total);
        EXPECT_EQ((std::array<uint32_t, 3>{store.Count(0), store.Count(3), store.Count(16)}), counts);
        ASSERT_EQ(read(store, 16, counts[2] - 1, &after), kOk);
        EXPECT_EQ(after, before);
        EXPECT_EQ(after, last_of_16->payload);
    }
}

TEST_F(Crashed, DamagedMapAndSegments)
{
    struct Case
    {
        const char* name;
        size_t at;
        std::vector<uint8_t> bytes;
        bool file_info, channel_info;
    };
    const Case cases[] = {
        {"map length 0xFFFF", 16 + 4, {0xFF, 0xFF}, true, true},
        // The map is taken up to where the packets begin, whatever its length says.
        {"map length 0", 16 + 4, {0x00, 0x00}, true, true},
        {"stream info length 0xFFFF", 16 + 8, {0xFF, 0xFF}, true, false},
        {"stream info length 20", 16 + 8, {0x00, 0x14}, false, false},
        {"entry info length 0xFFFF", 16 + 106 + 2, {0xFF, 0xFF}, true, false},
        {"no map start code", 16 + 3, {0xBB}, false, false},
        // The map is looked for where our files put it too.
        {"pack stuffing 7", 13, {0xFF}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto damaged = closed_data;
        std::copy(c.bytes.begin(), c.bytes.end(), damaged.begin() + static_cast<long>(c.at));
        const std::string path = place(damaged, damaged.size(), &closed_index, closed_index.size());
        RecordingStore store;
        const int status = store.Open(path.c_str());
        ASSERT_TRUE(status == kOk || status == kErrShortRead) << status;
        if (status != kOk)
            continue;
        FileInfo f{};
        ChannelInfo ci{};
        EXPECT_EQ(store.GetFileInfo(&f) == kOk, c.file_info);
        EXPECT_EQ(store.GetChannelInfo(31, &ci) == kOk, c.channel_info);
        if (f.name != nullptr) {
            EXPECT_LE(std::strlen(f.name), 32u);
        }
        if (ci.name != nullptr) {
            EXPECT_LE(std::strlen(ci.name), 32u);
        }
        all_payloads(store);
    }
    // A segment record that names no channel.
    auto damaged = closed_index;
    const size_t seg = 1088 + 32 * units.size();
    ASSERT_GT(damaged.size(), seg);
    damaged[seg] = 40;
    RecordingStore store;
    ASSERT_EQ(store.Open(place(closed_data, closed_data.size(), &damaged, damaged.size()).c_str()), kOk);
    SegmentTimes s{};
    EXPECT_EQ(store.ReadSegment(0, &s), kErrArgument);
    EXPECT_EQ(store.ReadSegment(1, &s), kOk);
    EXPECT_EQ(store.ReadSegment(1000, &s), kErrArgument);
}

} // namespace
} // namespace qmb::store::test

// Seeking and reading recordings against plain file reads of the same packet bytes, side by side:
// random Read by channel and random ReadEx against a pread() of the packet at its known offset,
// sequential reads against a read() loop over the same bytes, and the time to open. One-channel
// and 32-channel recordings of 2 KB packets from 32 k to 524 k packets (64 MB to 1 GB), so that
// any cost growing with the distance of a jump shows. The recordings are written to a temporary
// folder and removed after each run; they are read from the file cache.
#include "bench/strevo/bench_packets.h"
#include "strevo/recording_store.h"
#include "strevo/store_format.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace qmb::store::bench;
using qmb::store::RecordingStore;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kPacketSize = 2048;

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// A recording written through the store, and where each of its packets lies in the data file.
class Recording
{
public:
    Recording(unsigned channels, uint32_t packets) : dir_(scratch_folder()), path_(dir_ + "/rec.mpg")
    {
        std::mt19937 rng(channels * 7919 + packets);
        RecordingStore store;
        open_writer(store, path_);
        uint64_t offset = qmb::store::kCreatedDataStart;
        for (uint32_t i = 0; i < packets; ++i) {
            const unsigned c = channels == 1 ? 0 : rng() % channels;
            auto p = packet(c, kPacketSize, 40 * i);
            store.Write(p.data(), kPacketSize);
            by_channel_[c].push_back(i);
            channel_of_.push_back(static_cast<uint8_t>(c));
            offsets_.push_back(offset);
            offset += kPacketSize;
        }
        store.Close();
    }
    ~Recording() { std::filesystem::remove_all(dir_); }

    const std::string& path() const { return path_; }
    uint32_t packets() const { return static_cast<uint32_t>(offsets_.size()); }
    uint64_t offset(uint32_t number) const { return offsets_[number]; }
    const std::vector<uint32_t>& channel(unsigned c) const { return by_channel_[c]; }
    // The file-order numbers of the listed channels' packets.
    std::vector<uint32_t> listed(const std::vector<unsigned short>& channels) const
    {
        std::vector<uint32_t> numbers;
        for (uint32_t i = 0; i < packets(); ++i)
            if (std::find(channels.begin(), channels.end(), channel_of_[i]) != channels.end())
                numbers.push_back(i);
        return numbers;
    }

private:
    static std::string scratch_folder()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "strevo_seek_XXXXXX").string();
        return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string("/tmp");
    }

    std::string dir_, path_;
    std::array<std::vector<uint32_t>, 32> by_channel_;
    std::vector<uint8_t> channel_of_;
    std::vector<uint64_t> offsets_;
};

// Per-call times of ours and the peer over the same calls, a block of each in turn, their order
// alternating from block to block.
struct SideBySide
{
    std::vector<double> ours, peer;
};

SideBySide side_by_side(size_t calls, size_t block, const std::function<void(size_t)>& ours,
                        const std::function<void(size_t)>& peer)
{
    SideBySide t;
    auto time_block = [&](const std::function<void(size_t)>& f, size_t from, size_t n) {
        const auto start = Clock::now();
        for (size_t i = from; i < from + n; ++i)
            f(i);
        return seconds(start, Clock::now()) / static_cast<double>(n);
    };
    bool ours_first = true;
    for (size_t from = 0; from + block <= calls; from += block) {
        if (ours_first) {
            t.ours.push_back(time_block(ours, from, block));
            t.peer.push_back(time_block(peer, from, block));
        } else {
            t.peer.push_back(time_block(peer, from, block));
            t.ours.push_back(time_block(ours, from, block));
        }
        ours_first = !ours_first;
    }
    return t;
}

std::vector<std::string> g_lines;

// "ours" and "peer" per call in microseconds, min and median, and the peer's speed over ours.
void report(const std::string& what, const std::string& peer_name, const SideBySide& t, const char* goal)
{
    std::vector<double> pairs;
    for (size_t i = 0; i < t.ours.size(); ++i)
        pairs.push_back(t.peer[i] / t.ours[i]);
    char line[512];
    std::snprintf(line, sizeof line,
                  "  %-34s store min %6.2f median %6.2f us, %s min %6.2f median %6.2f us; store time / %s "
                  "time %.2f (median), speed ratio pair by pair %.3f (median) [%s]",
                  what.c_str(), minimum(t.ours) * 1e6, median(t.ours) * 1e6, peer_name.c_str(),
                  minimum(t.peer) * 1e6, median(t.peer) * 1e6, peer_name.c_str(),
                  median(t.ours) / median(t.peer), median(pairs), goal);
    g_lines.push_back(line);
}

// Ours: Read (channel or file order) or ReadEx into a buffer of the packet's size.
struct Reader
{
    RecordingStore& store;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kPacketSize);

    void read(unsigned short channel, uint32_t index)
    {
        PacketRecord r{};
        r.channel = channel;
        r.index = index;
        r.buffer = buffer.data();
        r.length = kPacketSize;
        if (store.Read(&r) != 0)
            std::abort();
        benchmark::DoNotOptimize(buffer.data());
    }
    void read_ex(uint32_t index, const std::vector<unsigned short>& channels)
    {
        PacketRecord r{};
        r.index = index;
        r.buffer = buffer.data();
        r.length = kPacketSize;
        if (store.ReadEx(&r, static_cast<unsigned>(channels.size()), channels.data()) != 0)
            std::abort();
        benchmark::DoNotOptimize(buffer.data());
    }
};

// The peer: the same packet bytes from the data file at their known offset, or next in a read()
// loop.
struct Plain
{
    int fd;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kPacketSize);

    explicit Plain(const std::string& path) : fd(::open(path.c_str(), O_RDONLY)) {}
    ~Plain() { ::close(fd); }
    void pread_at(uint64_t offset)
    {
        if (::pread(fd, buffer.data(), kPacketSize, static_cast<off_t>(offset)) != kPacketSize)
            std::abort();
        benchmark::DoNotOptimize(buffer.data());
    }
    void seek(uint64_t offset) { ::lseek(fd, static_cast<off_t>(offset), SEEK_SET); }
    void read_next()
    {
        if (::read(fd, buffer.data(), kPacketSize) != kPacketSize)
            std::abort();
        benchmark::DoNotOptimize(buffer.data());
    }
};

// Bytes the heap has handed out.
size_t heap_in_use()
{
    const auto m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void BM_Seek(benchmark::State& state)
{
    const auto channels = static_cast<unsigned>(state.range(0));
    const auto packets = static_cast<uint32_t>(state.range(1));
    const Recording rec(channels, packets);
    char title[160];
    std::snprintf(title, sizeof title, "%u channel%s, %u packets of 2 KB (%.0f MB):", channels,
                  channels == 1 ? "" : "s", packets, packets * 2.0 / 1024);
    g_lines.push_back(title);

    for (auto _ : state) {
        // Opening: the entries are taken in and checked there, so that every number the open
        // gives holds until the close.
        std::vector<double> opens;
        for (int i = 0; i < 21; ++i) {
            RecordingStore store;
            const auto start = Clock::now();
            if (store.Open(rec.path().c_str()) != 0)
                std::abort();
            opens.push_back(seconds(start, Clock::now()));
        }
        const size_t before = heap_in_use();
        RecordingStore store;
        store.Open(rec.path().c_str());
        Reader ours{store};
        const auto start = Clock::now();
        ours.read(0, 0);
        const double first = seconds(start, Clock::now());
        char line[256];
        std::snprintf(line, sizeof line,
                      "  open (takes the entries in and checks them) min %.3f median %.3f ms; first read "
                      "%.3f ms, %.1f bytes a packet",
                      minimum(opens) * 1e3, median(opens) * 1e3, first * 1e3,
                      static_cast<double>(heap_in_use() - before) / packets);
        g_lines.push_back(line);
        state.SetIterationTime(median(opens));

        Plain plain(rec.path());
        std::mt19937 rng(packets);
        constexpr size_t kRandom = 20000;
        // Random Read by channel: any channel, any packet of it.
        std::vector<std::pair<unsigned, uint32_t>> picks;
        for (size_t i = 0; i < kRandom; ++i) {
            const unsigned c = channels == 1 ? 0 : rng() % channels;
            picks.emplace_back(c, static_cast<uint32_t>(rng() % rec.channel(c).size()));
        }
        report(
            "random Read by channel", "pread",
            side_by_side(
                kRandom, 500,
                [&](size_t i) { ours.read(static_cast<unsigned short>(picks[i].first), picks[i].second); },
                [&](size_t i) { plain.pread_at(rec.offset(rec.channel(picks[i].first)[picks[i].second])); }),
            "goal: within 3x");

        // Random ReadEx over a set of channels.
        const std::vector<unsigned short> set =
            channels == 1 ? std::vector<unsigned short>{0} : std::vector<unsigned short>{3, 12, 20};
        const auto listed = rec.listed(set);
        std::vector<uint32_t> ranks;
        for (size_t i = 0; i < kRandom; ++i)
            ranks.push_back(static_cast<uint32_t>(rng() % listed.size()));
        report("random ReadEx of " + std::to_string(set.size()) + " channel(s)", "pread",
               side_by_side(
                   kRandom, 500, [&](size_t i) { ours.read_ex(ranks[i], set); },
                   [&](size_t i) { plain.pread_at(rec.offset(listed[ranks[i]])); }),
               "goal: within 3x");

        // Sequential reads of contiguous packets against a read() loop over the same bytes.
        const uint32_t span = std::min<uint32_t>(packets, 65536);
        const uint32_t from = (packets - span) / 2;
        auto sequential = [&](const std::string& what, const std::function<void(size_t)>& f) {
            report(what, "read()",
                   side_by_side(
                       span, 1024, [&](size_t i) { f(from + i); },
                       [&](size_t i) {
                           if (i % 1024 == 0)
                               plain.seek(rec.offset(from + static_cast<uint32_t>(i)));
                           plain.read_next();
                       }),
                   "goal: speed 0.8 or more");
        };
        sequential("sequential Read in file order",
                   [&](size_t i) { ours.read(0xFFFF, static_cast<uint32_t>(i)); });
        if (channels == 1) {
            sequential("sequential Read by channel",
                       [&](size_t i) { ours.read(0, static_cast<uint32_t>(i)); });
            sequential("sequential ReadEx", [&](size_t i) { ours.read_ex(static_cast<uint32_t>(i), set); });
        } else {
            // Every channel but the last (a list holds at most 31): the packets of channel 31 are
            // passed over, so the peer reads those it wants at their offsets, in order.
            std::vector<unsigned short> most;
            for (unsigned short c = 0; c < 31; ++c)
                most.push_back(c);
            const auto order = rec.listed(most);
            const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(order.size()), 65536);
            const uint32_t first = (static_cast<uint32_t>(order.size()) - n) / 2;
            report("sequential ReadEx of 31 channels", "pread",
                   side_by_side(
                       n, 1024, [&](size_t i) { ours.read_ex(first + static_cast<uint32_t>(i), most); },
                       [&](size_t i) { plain.pread_at(rec.offset(order[first + i])); }),
                   "goal: speed 0.8 or more");
        }
    }
}
BENCHMARK(BM_Seek)
    ->ArgsProduct({{1, 32}, {32768, 131072, 524288}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("store reading vs plain reads of the same packet bytes (per call):\n");
    for (const auto& line : g_lines)
        std::printf("%s\n", line.c_str());
    benchmark::Shutdown();
    return 0;
}

// Store throughput: writing through the store against a plain write() loop of the same bytes on
// the same file system, side by side; opening a recording whose index is missing; reading by
// channel. The files go to the temporary folder (TMPDIR): the writer claims disk blocks ahead on
// a disk's file system and nothing on one kept in memory, so the figures are for the kind named.
#include "bench/strevo/bench_packets.h"
#include "strevo/file_io.h"
#include "strevo/recording_store.h"
#include "strevo/store_format.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace qmb::store::bench;
using qmb::store::RecordingStore;

std::string scratch(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string("strevo_bench_") + name)).string();
}

// One packet per channel, written round-robin: video channels first, audio after.
std::vector<std::vector<uint8_t>> channel_packets(uint32_t size, unsigned channels)
{
    std::vector<std::vector<uint8_t>> packets;
    for (unsigned k = 0; k < channels; ++k)
        packets.push_back(packet(k, size, 40 * k));
    return packets;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The store: create, append every packet, close.
double store_seconds(std::vector<std::vector<uint8_t>>& packets, unsigned count)
{
    const std::string path = scratch("store");
    const auto start = std::chrono::steady_clock::now();
    {
        RecordingStore store;
        open_writer(store, path);
        for (unsigned i = 0; i < count; ++i) {
            auto& p = packets[i % packets.size()];
            store.Write(p.data(), static_cast<unsigned>(p.size()));
        }
        store.Close();
    }
    const double s = seconds_since(start);
    std::filesystem::remove(path);
    std::filesystem::remove(path + "i");
    return s;
}

// The peer: the data file's bytes, the pack header and map then the packets in the same order,
// through a plain write() loop. The map puts every packet 1978 bytes past a page boundary;
// writing the packets from offset 0 instead would compare page-aligned writes with unaligned
// ones, which costs the kernel about a tenth more for the same bytes.
double plain_seconds(const std::vector<std::vector<uint8_t>>& packets, unsigned count)
{
    const std::string path = scratch("plain");
    FileInfo file{};
    const auto infos = channel_infos();
    const auto map = qmb::store::build_map(file, infos.data());
    const auto start = std::chrono::steady_clock::now();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    bool whole = ::write(fd, qmb::store::kPackHeader.data(), qmb::store::kPackHeader.size()) ==
                     static_cast<ssize_t>(qmb::store::kPackHeader.size()) &&
                 ::write(fd, map.data(), map.size()) == static_cast<ssize_t>(map.size());
    for (unsigned i = 0; whole && i < count; ++i) {
        const auto& p = packets[i % packets.size()];
        if (::write(fd, p.data(), p.size()) != static_cast<ssize_t>(p.size()))
            break;
    }
    ::close(fd);
    const double s = seconds_since(start);
    std::filesystem::remove(path);
    return s;
}

struct Times
{
    std::vector<double> plain, store;
};
std::map<std::string, Times> g_times;

// Ours and write() side by side on the same bytes, about 64 MB a run, their order alternating
// from one repetition to the next; the iteration time is the store's. The machine is shared, so
// the speeds are also compared pair by pair: the median of those ratios moves least with load.
void BM_WriteSideBySide(benchmark::State& state)
{
    const auto size = static_cast<uint32_t>(state.range(0));
    const auto channels = static_cast<unsigned>(state.range(1));
    auto packets = channel_packets(size, channels);
    const unsigned count = static_cast<unsigned>((64u << 20) / size);
    Times& t = g_times[std::to_string(size) + " B x " + std::to_string(channels) + " ch"];
    bool store_first = false;
    for (auto _ : state) {
        double plain = 0, store = 0;
        if (store_first) {
            store = store_seconds(packets, count);
            plain = plain_seconds(packets, count);
        } else {
            plain = plain_seconds(packets, count);
            store = store_seconds(packets, count);
        }
        store_first = !store_first;
        t.plain.push_back(plain);
        t.store.push_back(store);
        state.SetIterationTime(store);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * count * size);
    state.counters["plain_ms"] = median(t.plain) * 1e3;
    state.counters["ratio"] = median(t.plain) / median(t.store);
}
BENCHMARK(BM_WriteSideBySide)
    ->Args({20 * 1024, 32})
    ->Args({200 * 1024, 1})
    ->UseManualTime()
    ->Iterations(41)
    ->Unit(benchmark::kMillisecond);

// A recording of about 256 MB; the open scans it, reported per GB.
void BM_OpenWithoutIndex(benchmark::State& state)
{
    const std::string path = scratch("scan");
    {
        RecordingStore store;
        open_writer(store, path);
        auto p = packet(0, 64 * 1024, 0);
        for (unsigned i = 0; i < 4096; ++i)
            store.Write(p.data(), static_cast<unsigned>(p.size()));
        store.Close();
        std::filesystem::remove(path + "i");
    }
    const double gb = static_cast<double>(std::filesystem::file_size(path)) / (1u << 30);
    for (auto _ : state) {
        RecordingStore store;
        auto start = std::chrono::steady_clock::now();
        store.Open(path.c_str());
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / gb);
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_OpenWithoutIndex)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReadByChannel(benchmark::State& state)
{
    const std::string path = scratch("read");
    {
        RecordingStore store;
        open_writer(store, path);
        for (unsigned i = 0; i < 3000; ++i) {
            auto p = packet(i % 3 == 2 ? 16 : i % 3, i % 3 == 2 ? 256 : 16 * 1024, i * 10);
            store.Write(p.data(), static_cast<unsigned>(p.size()));
        }
        store.Close();
    }
    RecordingStore store;
    store.Open(path.c_str());
    std::vector<uint8_t> buffer(1 << 16);
    uint64_t bytes = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < store.Count(1); ++i) {
            PacketRecord r{};
            r.channel = 1;
            r.index = i;
            r.buffer = buffer.data();
            r.length = static_cast<uint32_t>(buffer.size());
            store.Read(&r);
            bytes += r.length;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    std::filesystem::remove(path);
    std::filesystem::remove(path + "i");
}
BENCHMARK(BM_ReadByChannel)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The goal: the store keeps at least 0.95 of a plain write() loop for video-size packets.
    {
        const std::string probe = scratch("probe");
        qmb::store::File file;
        bool created = false;
        const bool in_memory = file.open_write(probe, &created) && file.in_memory();
        file.close();
        std::filesystem::remove(probe);
        std::printf("files in %s, a file system kept %s\n", std::filesystem::temp_directory_path().c_str(),
                    in_memory ? "in memory" : "on disk");
    }
    for (const auto& [name, t] : g_times) {
        std::vector<double> pairs;
        for (size_t i = 0; i < t.plain.size(); ++i)
            pairs.push_back(t.plain[i] / t.store[i]);
        std::sort(pairs.begin(), pairs.end());
        std::printf(
            "store vs write(), %s, %zu runs: write() min %.1f ms median %.1f ms, store min %.1f ms "
            "median %.1f ms; store speed / write() speed: %.3f (min) %.3f (median), pair by pair %.3f "
            "(median) %.3f-%.3f (middle half)\n",
            name.c_str(), t.plain.size(), minimum(t.plain) * 1e3, median(t.plain) * 1e3,
            minimum(t.store) * 1e3, median(t.store) * 1e3, minimum(t.plain) / minimum(t.store),
            median(t.plain) / median(t.store), pairs[pairs.size() / 2], pairs[pairs.size() / 4],
            pairs[pairs.size() * 3 / 4]);
    }
    benchmark::Shutdown();
    return 0;
}

// Store throughput: writing through the store against a plain write() loop of the same bytes on
// the same file system, opening a recording whose index is missing, and reading by channel.
#include "sdk/packet/packet_header.h"
#include "strevo/recording_store.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace pk = qmb::packet;
using qmb::store::RecordingStore;

std::string scratch(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string("strevo_bench_") + name)).string();
}

std::vector<uint8_t> packet(unsigned channel, uint32_t length, uint32_t time_ms)
{
    std::vector<uint8_t> p(length, 0x11);
    pk::HeaderFields f;
    f.stream_id = channel < 16 ? pk::video_stream_id(channel, false) : pk::audio_stream_id(channel - 16);
    f.length = length;
    f.previous_length = pk::kNoPreviousLength;
    f.dts = f.pts = uint64_t{time_ms} * 90;
    f.frame_byte = 0x1C;
    f.stuffing_byte = 0xC0;
    f.date_code = 0x3594;
    pk::build_header(p.data(), f);
    return p;
}

void open_writer(RecordingStore& store, const std::string& path)
{
    FileInfo file{};
    std::vector<ChannelInfo> infos(32);
    for (unsigned k = 0; k < 32; ++k)
        infos[k].streamId = static_cast<uint8_t>(k < 16 ? 0xE0 + k : 0xC0 + k - 16);
    store.OpenWrite(path.c_str(), &file, 32, infos.data());
}

double store_seconds(const std::vector<uint8_t>& proto, unsigned count)
{
    const std::string path = scratch("store");
    RecordingStore store;
    open_writer(store, path);
    std::vector<uint8_t> p = proto;
    auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < count; ++i)
        store.Write(p.data(), static_cast<unsigned>(p.size()));
    store.Close();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove(path);
    std::filesystem::remove(path + "i");
    return s;
}

double plain_seconds(const std::vector<uint8_t>& p, unsigned count)
{
    const std::string path = scratch("plain");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < count; ++i)
        if (::write(fd, p.data(), p.size()) != static_cast<ssize_t>(p.size()))
            break;
    ::close(fd);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove(path);
    return s;
}

void BM_StoreWrite(benchmark::State& state)
{
    const auto p = packet(state.range(0) <= 64 ? 16 : 0, static_cast<uint32_t>(state.range(0)), 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(store_seconds(p, 2000));
    state.SetBytesProcessed(state.iterations() * 2000 * state.range(0));
}
BENCHMARK(BM_StoreWrite)->Arg(64)->Arg(20 * 1024)->Arg(200 * 1024)->Unit(benchmark::kMillisecond);

void BM_PlainWrite(benchmark::State& state)
{
    const auto p = packet(0, static_cast<uint32_t>(state.range(0)), 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(plain_seconds(p, 2000));
    state.SetBytesProcessed(state.iterations() * 2000 * state.range(0));
}
BENCHMARK(BM_PlainWrite)->Arg(64)->Arg(20 * 1024)->Arg(200 * 1024)->Unit(benchmark::kMillisecond);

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
    // The goal: the store keeps at least 0.9 of a plain write loop for video-size packets.
    for (uint32_t size : {64u, 20u * 1024, 200u * 1024}) {
        const auto p = packet(size == 64 ? 16 : 0, size, 0);
        const unsigned count = size == 64 ? 20000 : 2000;
        double plain = 1e30, store = 1e30;
        for (int round = 0; round < 3; ++round) {
            plain = std::min(plain, plain_seconds(p, count));
            store = std::min(store, store_seconds(p, count));
        }
        std::printf("write ratio store/plain for %u-byte packets: %.2f\n", size, plain / store);
    }
    benchmark::Shutdown();
    return 0;
}

// Opening and reading a recording made of arbitrary bytes: the first two bytes choose how the
// input splits into a data file and an index file (none when the split is 0xFFFF).
#include "strevo/recording_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void write_all(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return;
    if (size != 0)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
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
    const size_t split = static_cast<size_t>(data[0] | data[1] << 8);
    data += 2;
    size -= 2;
    const size_t data_size = split == 0xFFFF ? size : std::min(split, size);
    write_all(path, data, data_size);
    std::remove((path + "i").c_str());
    if (split != 0xFFFF)
        write_all(path + "i", data + data_size, size - data_size);

    qmb::store::RecordingStore store;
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

/*
 * Builds the inputs and helpers for the store tests: a scratch folder, raw file reads and writes,
 * and fixture streams cut into MPEG-4 pictures and 192-byte MP2 frames. sample_units interleaves
 * those into timed units on channels 0, 3 and 16. make_packet wraps a unit in a 32-byte header
 * padded to a multiple of 32. write_recording feeds such packets to a RecordingStore, and
 * payload_of strips the header from a packet that has been read back.
 */
#include "strevo/testing/store_fixtures.h"

#include "common/packet/date_code.h"
#include "common/packet/packet_header.h"
#include "strevo/file_io.h"
#include "strevo/recording_store.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace qmb::store::test {

namespace pk = qmb::packet;

ScratchDir::ScratchDir()
{
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's writable buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "strevo-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(dir_, ec);
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool in_memory(const std::string& path)
{
    File file;
    // A file that cannot be opened counts as not in memory.
    return file.open_read(path) && file.in_memory();
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> fixture(const std::string& name)
{
    const char* root = std::getenv("QMB_TEST_DATA");
    // Without QMB_TEST_DATA, paths are taken from the working folder; an empty file is reported
    // like a missing one.
    std::string base = root != nullptr ? root : ".";
    auto bytes = read_file(base + "/strevo/testdata/" + name);
    if (bytes.empty())
        ADD_FAILURE() << "missing fixture " << name;
    return bytes;
}

std::vector<std::vector<uint8_t>> mpeg4_pictures(std::vector<uint8_t>* kinds)
{
    const auto es = fixture("video.m4v");
    // A picture begins at the first start code after the previous picture's VOP (its headers
    // belong to it) and ends where the next begins.
    std::vector<size_t> starts;
    bool need_start = true;
    size_t pending = 0;
    // Stopping 4 bytes short keeps the read of es[i + 4] inside the stream.
    for (size_t i = 0; i + 4 < es.size(); ++i) {
        if (!(es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1))
            continue;
        if (need_start) {
            pending = i;
            need_start = false;
        }
        // 0xB6 ends a start code that opens a VOP; the top two bits of the next byte are its
        // coding type, where 0 (intra) is recorded as kind 0 and anything else as 2.
        if (es[i + 3] == 0xB6) {
            // The first picture starts at byte 0, so any bytes before its first start code go with
            // it.
            starts.push_back(starts.empty() ? 0 : pending);
            if (kinds != nullptr)
                kinds->push_back((es[i + 4] >> 6) == 0 ? 0 : 2);
            need_start = true;
        }
    }
    std::vector<std::vector<uint8_t>> pictures;
    for (size_t k = 0; k < starts.size(); ++k) {
        // The last picture runs to the end of the stream.
        size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
        pictures.emplace_back(es.begin() + static_cast<long>(starts[k]), es.begin() + static_cast<long>(end));
    }
    return pictures;
}

std::vector<std::vector<uint8_t>> mp2_frames()
{
    const auto es = fixture("audio.mp2");
    std::vector<std::vector<uint8_t>> frames;
    // A short tail is dropped: 1000 bytes give 5 frames and lose 40.
    for (size_t at = 0; at + 192 <= es.size(); at += 192)
        frames.emplace_back(es.begin() + static_cast<long>(at), es.begin() + static_cast<long>(at + 192));
    return frames;
}

std::vector<uint8_t> make_packet(const Unit& u)
{
    const uint32_t body = static_cast<uint32_t>(u.payload.size());
    // Stuffing pads the body to a multiple of 32: a 77-byte body gets 19 zeros, so length is 32 +
    // 77 + 19 = 128, while a 64-byte body gets none.
    const uint32_t s = (32 - body % 32) % 32;
    const uint32_t length = 32 + body + s;
    std::vector<uint8_t> p(length, 0);
    pk::HeaderFields f;
    f.stream_id =
        u.channel < 16 ? pk::video_stream_id(u.channel, false) : pk::audio_stream_id(u.channel - 16);
    f.length = length;
    f.previous_length = 0x3FFFFF;
    // Milliseconds become 90 kHz ticks: 3,600,000 ms gives 324,000,000.
    f.dts = uint64_t{u.time_ms} * 90;
    f.pts = f.dts;
    f.frame_byte = static_cast<uint8_t>(u.flags | 0x1C | (u.kind & 3));
    // Video sets bit 4 above the channel's low four bits; audio carries channel − 16.
    f.encoder_input = static_cast<uint8_t>(u.channel < 16 ? (1 << 4) | (u.channel & 15) : (u.channel - 16));
    // The stuffing count s sits in the low bits below 0xC0.
    f.stuffing_byte = static_cast<uint8_t>(0xC0 | s);
    f.date_code = u.date_code;
    pk::build_header(p.data(), f);
    // The stuffing after the payload stays zero from the vector's fill.
    std::copy(u.payload.begin(), u.payload.end(), p.begin() + 32);
    return p;
}

std::vector<ChannelInfo> channel_infos()
{
    std::vector<ChannelInfo> infos(32);
    for (unsigned k = 0; k < 32; ++k) {
        ChannelInfo& c = infos[k];
        c.streamId = k < 16 ? static_cast<uint8_t>(0xE0 + k) : static_cast<uint8_t>(0xC0 + k - 16);
        c.streamType = k < 16 ? 0x84 : 0x91;
        // Audio channels take k & 15 as well, so channel 16 names input 0.
        c.input = static_cast<uint8_t>(k & 15);
        c.encoderField = 1;
        if (k < 16) {
            c.width16 = 6;
            c.height16 = 4;
        } else {
            c.sampleRate = 48000;
            c.audioFlag = 1;
        }
    }
    return infos;
}

std::vector<Unit> sample_units(size_t pictures)
{
    std::vector<uint8_t> kinds;
    const auto video = mpeg4_pictures(&kinds);
    const auto audio = mp2_frames();
    const uint16_t date = pk::pack_date_code(2026, 12, 13);
    std::vector<Unit> units;
    // Missing fixtures give an empty list, so later steps never index an empty picture or frame
    // list.
    if (video.empty() || audio.empty() || kinds.size() != video.size())
        return units;
    for (size_t i = 0; i < pictures; ++i) {
        // Picture i is stamped 3,600,000 + 40·i ms; its audio block follows 5 ms later and the
        // channel-3 picture 10 ms later.
        const uint32_t t = 3'600'000 + static_cast<uint32_t>(i) * 40;
        units.push_back({0, kinds[i % kinds.size()], 0, t, date, video[i % video.size()]});
        units.push_back({16, 0, 0, t + 5, date, audio[i % audio.size()]});
        if (i % 2 == 0)
            units.push_back({3, kinds[i % kinds.size()], static_cast<uint8_t>(i >= 6 ? 0x80 : 0), t + 10,
                             date, video[(i + 3) % video.size()]});
    }
    return units;
}

int write_recording(const std::string& path, const std::vector<Unit>& units,
                    std::unique_ptr<RecordingStore>* keep_open)
{
    auto store = std::make_unique<RecordingStore>();
    FileInfo file{};
    file.bytes[0] = 1;
    file.name = "sample";
    auto infos = channel_infos();
    int status = store->OpenWrite(path.c_str(), &file, 32, infos.data());
    for (const auto& u : units) {
        // Writing stops at the first nonzero status, which is then returned.
        if (status != 0)
            break;
        auto p = make_packet(u);
        status = store->Write(p.data(), static_cast<unsigned>(p.size()));
    }
    if (keep_open != nullptr) {
        *keep_open = std::move(store);
        return status;
    }
    int closed = store->Close();
    // A write failure takes precedence over the status of Close.
    return status != 0 ? status : closed;
}

std::vector<uint8_t> payload_of(const std::vector<uint8_t>& packet, uint32_t length)
{
    // The header is 32 bytes plus 4 for each extension group read from the packet; length must not
    // exceed packet.size().
    const size_t header = 32 + 4 * pk::extension_groups_of(packet.data());
    if (length < header)
        return {};
    return std::vector<uint8_t>(packet.begin() + static_cast<long>(header), packet.begin() + length);
}

} // namespace qmb::store::test

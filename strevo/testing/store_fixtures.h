// Shared pieces of the store tests: a scratch folder, packets with real payloads, and a
// recording written and read back.
#pragma once

#include "qmb/STREVO.h"
#include "strevo/recording_store.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qmb::store::test {

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchDir
{
public:
    ScratchDir();
    ~ScratchDir();
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

std::vector<uint8_t> read_file(const std::string& path);
// Whether the file lies on a file system kept in memory, where the writer claims nothing ahead.
bool in_memory(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> fixture(const std::string& name); // from strevo/testdata

// An elementary-stream unit to store: one picture or one block of audio.
struct Unit
{
    unsigned channel = 0;
    uint8_t kind = 0;     // 0 or 1 key frame
    uint8_t flags = 0;    // frame flags 0xE0
    uint32_t time_ms = 0; // since midnight
    uint16_t date_code = 0;
    std::vector<uint8_t> payload;
};

// The MPEG-4 pictures of video.m4v (headers go with the first) and the 192-byte frames of
// audio.mp2.
std::vector<std::vector<uint8_t>> mpeg4_pictures(std::vector<uint8_t>* kinds = nullptr);
std::vector<std::vector<uint8_t>> mp2_frames();

// A finished board-style packet of the unit (bytes 28 without the store's bits), stuffed to
// 32 bytes; the stream id is 0xE0 + c for video, 0xC0 + (c - 16) for audio.
std::vector<uint8_t> make_packet(const Unit& unit);

// 32 channel descriptions with stream ids 0xE0 + k and 0xC0 + k - 16.
std::vector<ChannelInfo> channel_infos();

// An interleaved recording of video channel 0, video channel 3 and audio channel 16 over
// `pictures` pictures: the units in file order.
std::vector<Unit> sample_units(size_t pictures = 12);

// Writes the units with Write and closes; with keep_open, hands the open writer back instead.
int write_recording(const std::string& path, const std::vector<Unit>& units,
                    std::unique_ptr<RecordingStore>* keep_open = nullptr);

// The payload of a stored packet as read back (header and stuffing dropped).
std::vector<uint8_t> payload_of(const std::vector<uint8_t>& packet, uint32_t length);

} // namespace qmb::store::test

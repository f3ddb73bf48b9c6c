// FFmpeg's program stream demuxer reads our data files: what it sees must be what we wrote.
#include "base/testing/command_output.h"
#include "qmb/STREVO.h"
#include "strevo/testing/store_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

namespace qmb::store::test {
namespace {

bool have_ffprobe()
{
    return qmb::test_support::command_output(
               "command -v ffprobe >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1 && echo yes") ==
           "yes\n";
}

struct ProbedPacket
{
    int stream_index;
    long long pts;
};

// What ffprobe sees: per stream id ("0x1e0/mpeg4"), the PTS of each packet in order.
std::map<std::string, std::vector<long long>> probe(const std::string& file)
{
    const std::string streams = qmb::test_support::command_output(
        "ffprobe -v error -show_entries stream=index,id,codec_name -of csv=p=0 '" + file + "'");
    std::map<int, std::string> key_of_index;
    std::istringstream s(streams);
    std::string line;
    while (std::getline(s, line)) {
        std::istringstream f(line); // index,codec_name,id
        std::string index, name, id;
        std::getline(f, index, ',');
        std::getline(f, name, ',');
        std::getline(f, id, ',');
        key_of_index[std::stoi(index)] = id + "/" + name;
    }
    std::map<std::string, std::vector<long long>> seen;
    const std::string packets = qmb::test_support::command_output(
        "ffprobe -v error -show_entries packet=stream_index,pts -of csv=p=0 '" + file + "'");
    std::istringstream p(packets);
    while (std::getline(p, line)) {
        ProbedPacket pk{};
        if (std::sscanf(line.c_str(), "%d,%lld", &pk.stream_index, &pk.pts) == 2)
            seen[key_of_index[pk.stream_index]].push_back(pk.pts);
    }
    return seen;
}

const std::map<std::string, unsigned> kChannelOfStream = {
    {"0x1e0/mpeg4", 0}, {"0x1e3/mpeg4", 3}, {"0x1c0/mp2", 16}};

std::map<unsigned, std::vector<long long>> written_pts(const std::vector<Unit>& units, size_t skip_first)
{
    std::map<unsigned, std::vector<long long>> pts;
    for (size_t i = skip_first; i < units.size(); ++i)
        pts[units[i].channel].push_back(static_cast<long long>(units[i].time_ms) * 90);
    return pts;
}

// The same recording without its map: pack header and packets.
std::string without_map(ScratchDir& dir, const std::string& data)
{
    auto bytes = read_file(data);
    std::vector<uint8_t> cut(16 + (bytes.size() - 1978));
    std::copy(bytes.begin(), bytes.begin() + 16, cut.begin());
    std::copy(bytes.begin() + 1978, bytes.end(), cut.begin() + 16);
    const std::string path = dir.path("stream.mpg");
    write_file(path, cut);
    return path;
}

void expect_probed_as_written(ScratchDir& dir, const std::string& data, const std::vector<Unit>& units)
{
    // The map ends without the CRC_32 a standard map carries (recordings have always been
    // written so), and the demuxer takes the first packet's start code for it: it loses that
    // one packet and then reads every other.
    const auto whole = probe(data);
    const auto expected_whole = written_pts(units, 1);
    ASSERT_EQ(whole.size(), 3u);
    for (const auto& [key, channel] : kChannelOfStream) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(whole.count(key));
        EXPECT_EQ(whole.at(key), expected_whole.at(channel));
    }

    // Without the map, every packet with its PTS.
    const auto bare = probe(without_map(dir, data));
    const auto expected = written_pts(units, 0);
    ASSERT_EQ(bare.size(), 3u);
    for (const auto& [key, channel] : kChannelOfStream) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(bare.count(key));
        EXPECT_EQ(bare.at(key), expected.at(channel));
    }
}

TEST(StrevoFfprobe, ProgramStreamDemuxerSeesStreamsPacketsAndTimes)
{
    if (!have_ffprobe())
        GTEST_SKIP() << "ffprobe not installed";
    ScratchDir dir;
    const std::string data = dir.path("rec.mpg");
    const auto units = sample_units(12);
    // Read while its writer still holds it, as a review of a recording in progress does, and
    // once it is closed.
    std::unique_ptr<RecordingStore> writer;
    ASSERT_EQ(write_recording(data, units, &writer), 0);
    for (bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "still written");
        if (closed) {
            ASSERT_EQ(writer->Close(), 0);
        }
        expect_probed_as_written(dir, data, units);
    }
}

TEST(StrevoFfprobe, StreamCopyGivesBackThePacketBodies)
{
    if (!have_ffprobe())
        GTEST_SKIP() << "ffmpeg not installed";
    ScratchDir dir;
    const std::string data = dir.path("rec.mpg");
    const auto units = sample_units(12);
    ASSERT_EQ(write_recording(data, units), 0);
    // What follows each header, stuffing zeros included, is the elementary stream the demuxer
    // hands on.
    std::map<unsigned, std::vector<uint8_t>> body;
    for (const auto& u : units) {
        auto p = make_packet(u);
        body[u.channel].insert(body[u.channel].end(), p.begin() + 32, p.end());
    }
    const std::string stream = without_map(dir, data);
    const std::string v0 = dir.path("v0.m4v"), v3 = dir.path("v3.m4v"), a = dir.path("a.mp2");
    qmb::test_support::command_output("ffmpeg -v error -y -i '" + stream +
                                      "' -map 0:i:0x1e0 -c copy -f rawvideo '" + v0 +
                                      "' -map 0:i:0x1e3 -c copy -copyinkf -f rawvideo '" + v3 +
                                      "' -map 0:i:0x1c0 -c copy -f mp2 '" + a + "'");
    EXPECT_EQ(read_file(v0), body[0]);
    // Channel 3 begins with a dependent picture, which a stream copy would drop unless told.
    EXPECT_EQ(read_file(v3), body[3]);
    EXPECT_EQ(read_file(a), body[16]);
}

} // namespace
} // namespace qmb::store::test

// Jumps in a row on a paused board: each steps on from where the one before landed, although the
// paused decoder shows none of their pictures, and play goes on from the last one's key frames.
// Witness: the first play position of each camera once the decoder plays on, against the
// recording's groups of pictures.
#include "tests/playback/played_recording.h"

#include <algorithm>
#include <array>
#include <vector>

namespace qmb::playback_test {
namespace {

using JumpsOnBoard = PlaybackOnBoard;

TEST_F(JumpsOnBoard, JumpsInARowWhilePausedEachStepOn)
{
    // The cameras begin their groups together: group g is packets 40g to 40g + 39, each camera's
    // key frame first.
    constexpr uint32_t kGroupPackets = kCameras * kSmallGroup;
    constexpr int kGroups = kSmallPictures / kSmallGroup;
    const auto packets = recorded_packets(small_recording());
    for (uint32_t i = 0; i < packets.size(); ++i)
        ASSERT_EQ(packets[i].info.kind <= 1, i % kGroupPackets < kCameras) << i;
    struct Case
    {
        const char* name;
        std::vector<int> jumps;
        int group; // where the last lands
    } const cases[] = {
        {"first, next x3", {QMB_PLAY_FIRST, QMB_PLAY_NEXT, QMB_PLAY_NEXT, QMB_PLAY_NEXT}, 3},
        {"last, previous, previous, next",
         {QMB_PLAY_LAST, QMB_PLAY_PREVIOUS, QMB_PLAY_PREVIOUS, QMB_PLAY_NEXT},
         kGroups - 2},
    };
    Positions positions;
    stream::Playback& play = choose(small_recording(), positions);
    ASSERT_EQ(play.start(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(play.mode(QMB_PLAY_PAUSE), 0);
        for (int jump : c.jumps) {
            ASSERT_EQ(play.mode(jump), 0);
        }
        const size_t mark = positions.count();
        ASSERT_EQ(play.mode(QMB_PLAY_NORMAL), 0);
        // Each camera's first position after the jumps.
        auto first_of_each = [&] {
            std::array<uint64_t, kCameras> first{};
            std::lock_guard guard(positions.lock);
            for (size_t i = positions.seen.size(); i-- > mark;)
                if (positions.seen[i].channel < unsigned(kCameras))
                    first[positions.seen[i].channel] = positions.seen[i].dts;
            return first;
        };
        const DWORD deadline = timeGetTime() + 60000;
        auto first = first_of_each();
        while (std::count(first.begin(), first.end(), 0u) > 0 && timeGetTime() < deadline) {
            Sleep(5);
            first = first_of_each();
        }
        for (int camera = 0; camera < kCameras; ++camera) {
            const PacketHeaderInfo& key = packets[size_t(c.group) * kGroupPackets + size_t(camera)].info;
            EXPECT_EQ(first[size_t(camera)], key.dts) << "camera " << camera << " from group " << c.group;
        }
    }
    ASSERT_EQ(play.stop(), 0);
}

} // namespace
} // namespace qmb::playback_test

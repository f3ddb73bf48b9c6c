// A recording plays at its own pace: the board shows each picture at its time stamp, at the speed
// the play mode asks for. Measured as the client sees it: the process time between the play
// positions of a camera against the media time between their time stamps, from the first key
// frame at each speed. The process clock runs at wall speed here, so the spans stay short and the
// bounds allow for a loaded machine (a late callback at either end of a span).
#include "tests/playback/played_recording.h"

#include <cstdio>
#include <vector>

namespace qmb::playback_test {
namespace {

using PlayPace = PlaybackOnBoard;

TEST_F(PlayPace, ProcessTimePerMediaSecondFollowsTheSpeed)
{
    const std::string& path = four_camera_recording();
    // One camera: what is measured is the board's pace, not how many pictures it can decode on a
    // loaded machine (four cameras' clocks side by side are the decoder engine's own test).
    constexpr int kCamera = 0;
    Positions positions;
    stream::Playback& play = choose(path, positions, {kCamera});
    ASSERT_EQ(play.start(), 0);
    struct Case
    {
        const char* what;
        int mode;
        double process_per_media; // process seconds a media second takes
        double media_span;        // seconds of the recording measured
    } const cases[] = {
        {"normal", QMB_PLAY_NORMAL, 1.0, 0.5},  {"fast", QMB_PLAY_FAST, 0.5, 1.0},
        {"faster", QMB_PLAY_FASTER, 0.25, 2.0}, {"slow", QMB_PLAY_SLOW, 2.0, 0.3},
        {"slower", QMB_PLAY_SLOWER, 4.0, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(play.mode(QMB_PLAY_PAUSE), 0);
        ASSERT_EQ(play.mode(QMB_PLAY_FIRST), 0);
        const size_t mark = positions.count();
        ASSERT_EQ(play.mode(c.mode), 0);
        // The positions of the camera from the jump on: (process ms, PTS).
        std::vector<std::pair<DWORD, uint64_t>> seen;
        const DWORD deadline = timeGetTime() + 30000;
        for (;;) {
            {
                std::lock_guard guard(positions.lock);
                seen.clear();
                for (size_t i = mark; i < positions.seen.size(); ++i)
                    if (positions.seen[i].channel == kCamera)
                        seen.push_back({positions.at[i], positions.seen[i].pts});
            }
            if (seen.size() >= 2 && double(seen.back().second - seen.front().second) / 90000 >= c.media_span)
                break;
            ASSERT_LT(timeGetTime(), deadline) << seen.size() << " positions";
            Sleep(5);
        }
        const double media = double(seen.back().second - seen.front().second) / 90000;
        const double process = double(seen.back().first - seen.front().first) / 1000;
        const double ratio = process / media;
        std::printf("%-7s %.3f process s per media s (asked %.3f) over %.2f media s\n", c.what, ratio,
                    c.process_per_media, media);
        EXPECT_GE(ratio, 0.75 * c.process_per_media);
        EXPECT_LE(ratio, 1.5 * c.process_per_media);
    }
    ASSERT_EQ(play.stop(), 0);
}

} // namespace
} // namespace qmb::playback_test

// A recording plays at its own pace: the board shows each picture at its time stamp, at the speed
// the play mode asks for. Measured as the client sees it: the process time of the play positions
// of a camera against the media time of their time stamps, from the first key frame at each
// speed. On a loaded machine a thread that was kept waiting makes a late position and then a burst
// as the board catches up, so the pace is the median of the slopes between every two positions
// (the Theil-Sen estimate), which a few late ones do not move, and the bounds are wide.
#include "tests/playback/played_recording.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace qmb::playback_test {
namespace {

using PlayPace = PlaybackOnBoard;

// Process seconds per media second of (process ms, PTS) points.
double median_slope(const std::vector<std::pair<DWORD, uint64_t>>& points)
{
    std::vector<double> slopes;
    for (size_t i = 0; i < points.size(); ++i)
        for (size_t j = i + 1; j < points.size(); ++j)
            if (points[j].second != points[i].second)
                slopes.push_back((double(points[j].first) - double(points[i].first)) / 1000 /
                                 ((double(points[j].second) - double(points[i].second)) / 90000));
    if (slopes.empty())
        return 0;
    std::nth_element(slopes.begin(), slopes.begin() + long(slopes.size() / 2), slopes.end());
    return slopes[slopes.size() / 2];
}

// 5 s of pictures of 32 x 32: what is measured is the board's pace, not how fast a loaded machine
// decodes.
const std::string& tiny_recording()
{
    static const ScratchFile file("tiny.qmb");
    static const std::string path = record(file.path, 50, {10, 10, 10, 10}, 32, 32);
    return path;
}

TEST_F(PlayPace, ProcessTimePerMediaSecondFollowsTheSpeed)
{
    const std::string& path = tiny_recording();
    const process_clock::ScopedRate faster_clock(2);
    // One camera (four cameras' clocks side by side are the decoder engine's own test).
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
        {"normal", QMB_PLAY_NORMAL, 1.0, 0.8},  {"fast", QMB_PLAY_FAST, 0.5, 1.6},
        {"faster", QMB_PLAY_FASTER, 0.25, 3.2}, {"slow", QMB_PLAY_SLOW, 2.0, 0.8},
        {"slower", QMB_PLAY_SLOWER, 4.0, 0.5},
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
        const double ratio = median_slope(seen);
        std::printf("%-7s %.3f process s per media s (asked %.3f) over %.2f media s\n", c.what, ratio,
                    c.process_per_media, double(seen.back().second - seen.front().second) / 90000);
        EXPECT_GE(ratio, 0.75 * c.process_per_media);
        EXPECT_LE(ratio, 1.5 * c.process_per_media);
    }
    ASSERT_EQ(play.stop(), 0);
}

} // namespace
} // namespace qmb::playback_test

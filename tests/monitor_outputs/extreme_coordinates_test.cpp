// The drawing exports pass a client's coordinates on to the board unchecked (only the output,
// size and colour are the library's to refuse): any int, the ends of the range included, comes
// back 0 and draws on the board's own layer what falls on the frame and nothing else.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <utility>

#include "qmb/QMBAPI.h"
#include "sdk/exports/testing/machine_boards.h"

namespace {

TEST(MonitorExports, ExtremeCoordinatesDrawOnlyWhatFallsOnTheFrame)
{
    const std::vector<qmb::test::Board> all = qmb::test::boards();
    ASSERT_FALSE(all.empty());
    const qmb::test::Board& b = all[0];
    ASSERT_EQ(QMB_Board_Init(b.location, 0), QMB_OK);
    const auto monitors = b.firmware->monitors();
    ASSERT_TRUE(monitors);
    char text[] = "CAM 1";
    struct Case
    {
        const char* what;
        std::function<int()> draw;
        std::optional<std::pair<int, int>> drawn; // a pixel that must show colour 1
    };
    const Case cases[] = {
        {"character at the far corner", [] { return QMB_Vout_Putc(0, 0, INT_MAX, INT_MAX, 'a', 7, 1); }, {}},
        {"character at the near corner", [] { return QMB_Vout_Putc(0, 0, INT_MIN, INT_MIN, 'W', 5, 1); }, {}},
        {"point at the far corner", [] { return QMB_Vout_PutPt(0, 0, INT_MAX, INT_MAX, 1); }, {}},
        {"text from the far right", [&] { return QMB_Vout_Puts(0, 0, INT_MAX, 10, text, 2, 1); }, {}},
        {"text from the far left", [&] { return QMB_Vout_Puts(0, 0, INT_MIN, 10, text, 2, 1); }, {}},
        {"line across int's whole range",
         [] { return QMB_Vout_PutLine(0, 0, INT_MIN, INT_MIN, INT_MAX, INT_MAX, 1); }, std::pair{300, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(QMB_Vout_Clear(0, 0), QMB_OK);
        EXPECT_EQ(c.draw(), QMB_OK);
        if (c.drawn) {
            EXPECT_EQ(monitors->osd_at(0, c.drawn->first, c.drawn->second), 1);
        } else {
            EXPECT_FALSE(monitors->osd_bounds(0));
        }
    }
    EXPECT_EQ(QMB_Board_Cleanup(0, 0), QMB_OK);
}

} // namespace

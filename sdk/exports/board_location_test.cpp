// Location words through libqmbapi.so while the location slot (device 0) is up and while it is
// down, on a machine with two boards or more: each call answers for the board its word names, and
// a description by location leaves the slot down, as it found it or not.
#include <vector>

#include <gtest/gtest.h>

#include "qmb/QMBAPI.h"
#include "sdk/exports/testing/machine_boards.h"

namespace {

using qmb::test::Board;
using qmb::test::boards;

struct Windows
{
    int status = 0;
    unsigned board = 0, bridge = 0, uart = 0;
    bool operator==(const Windows&) const = default;
};

Windows locate(int device)
{
    Windows w;
    w.status = QMB_Board_Locate(device, &w.board, &w.bridge, &w.uart);
    return w;
}

// The subsystem ID of the board GetInfo describes, or its status.
int described(int device)
{
    BoardInfo info{};
    const int status = QMB_Board_GetInfo(device, &info, sizeof info);
    return status != 0 ? status : int(info.subsystemId);
}

bool slot0_up()
{
    double timeout = 0;
    return QMB_Board_GetParm(0, QMB_BOARD_PARM_TIMEOUT, &timeout) == QMB_OK;
}

TEST(BoardLocation, EachWordAnswersForItsOwnBoard)
{
    const std::vector<Board> all = boards();
    if (all.size() < 2)
        GTEST_SKIP() << "needs two boards";
    // Two boards of different types, so that a description tells which board it is of.
    const Board& here = all[0];
    const Board* other = nullptr;
    for (const Board& b : all)
        if (!other && b.firmware->population().type_code != here.firmware->population().type_code)
            other = &b;
    ASSERT_NE(other, nullptr);
    const Board& there = *other;
    const int here_type = int(here.firmware->population().type_code);
    const int there_type = int(there.firmware->population().type_code);
    const Windows here_windows = locate(here.location), there_windows = locate(there.location);
    ASSERT_EQ(here_windows.status, QMB_OK);
    ASSERT_EQ(there_windows.status, QMB_OK);
    ASSERT_NE(here_windows.board, there_windows.board);

    // Slot 0 down: each board described, and the slot left down.
    EXPECT_EQ(described(here.location), here_type);
    EXPECT_FALSE(slot0_up());
    EXPECT_EQ(described(there.location), there_type);
    EXPECT_FALSE(slot0_up());

    // Slot 0 up with `here`: a word that names another board is not answered for this one.
    ASSERT_EQ(QMB_Board_Init(here.location, 0), QMB_OK);
    EXPECT_EQ(QMB_Board_Init(here.location, 0), QMB_OK) << "already up";
    EXPECT_EQ(QMB_Board_Init(there.location, 0), QMB_ERR_BOARD_IN_USE);
    EXPECT_EQ(described(there.location), QMB_ERR_BOARD_IN_USE);
    EXPECT_EQ(locate(there.location), there_windows);
    EXPECT_EQ(locate(here.location), here_windows);
    EXPECT_EQ(described(0), here_type);
    ASSERT_TRUE(slot0_up()) << "none of these took the slot down";

    // Its own word describes it and cleans the slot up, as for a slot that was down.
    EXPECT_EQ(described(here.location), here_type);
    EXPECT_FALSE(slot0_up());
    EXPECT_EQ(QMB_Board_Cleanup(0, 0), QMB_OK);
}

} // namespace

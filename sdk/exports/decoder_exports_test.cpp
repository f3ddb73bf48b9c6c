// The decoder exports on a board that is up: every decoder argument is checked against the
// board's decoder count before the decoder is touched, whatever number it is.
#include <climits>

#include <gtest/gtest.h>

#include "qmb/QMBAPI.h"
#include "sdk/exports/testing/machine_boards.h"

namespace {

using qmb::test::Board;
using qmb::test::on_every_board;

struct DecoderCall
{
    const char* what;
    int (*call)(int decoder);
};

double g_value = 0;

const DecoderCall kCalls[] = {
    {"Copy", [](int d) { return QMB_Decoder_Copy(0, d, 4, "abcd"); }},
    {"Start", [](int d) { return QMB_Decoder_Start(0, d); }},
    {"Stop", [](int d) { return QMB_Decoder_Stop(0, d); }},
    {"Flush", [](int d) { return QMB_Decoder_Flush(0, d); }},
    {"Mode", [](int d) { return QMB_Decoder_Mode(0, d, 256); }},
    {"GetParm", [](int d) { return QMB_Decoder_GetParm(0, d, 0, 0, &g_value); }},
    {"SetParm", [](int d) { return QMB_Decoder_SetParm(0, d, 0, 0, 4); }},
};

TEST(DecoderExports, EveryDecoderArgumentOutsideTheBoardsCountIsRefused)
{
    on_every_board([](const Board&) {
        BoardInfo info{};
        ASSERT_EQ(QMB_Board_GetInfo(0, &info, sizeof info), QMB_OK);
        const int decoders = static_cast<int>(info.decoders.count);
        // -1 is a decoder number like any other, not "no decoder given".
        for (const int decoder : {-1, decoders, 9, INT_MIN}) {
            for (const DecoderCall& c : kCalls)
                EXPECT_EQ(c.call(decoder), QMB_ERR_DECODER_NUMBER) << c.what << " decoder " << decoder;
        }
        // The board's own decoder passes the check.
        if (decoders > 0) {
            EXPECT_EQ(QMB_Decoder_Flush(0, 0), QMB_OK);
            EXPECT_EQ(QMB_Decoder_GetParm(0, 0, 0, 0, &g_value), QMB_OK);
        }
    });
}

} // namespace

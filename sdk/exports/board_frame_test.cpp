// The call frame through the shared library, as a client links it: the checks that come before
// any board is touched. The test's Windows directory holds no QMBAPI.ini, so no device number
// names a board.
#include "qmb/QMBAPI.h"

#include <gtest/gtest.h>

namespace {

// One export call and the status it must return; `what` names the case in the failure message.
struct FrameCase
{
    const char* what;
    int (*call)();
    int expected;
};

// A non-null value target shared by the GetParm cases that pass one.
double g_value = 0.0;

// All cases run in this order in one process. "Init flag" shows the flag is checked before the
// registry: device 1 with flag 1 gives QMB_ERR_VALUE, while with flag 0 it gives
// QMB_ERR_DEVICE_NUMBER. Cleanup of slot 2, never brought up, returns QMB_OK.
const FrameCase kCases[] = {
    {"Init device 0", [] { return QMB_Board_Init(0, 0); }, QMB_ERR_DEVICE_NUMBER},
    {"Init flag", [] { return QMB_Board_Init(1, 1); }, QMB_ERR_VALUE},
    {"Init device 9", [] { return QMB_Board_Init(9, 0); }, QMB_ERR_DEVICE_NUMBER},
    {"Init unregistered", [] { return QMB_Board_Init(1, 0); }, QMB_ERR_DEVICE_NUMBER},
    {"Cleanup device 9", [] { return QMB_Board_Cleanup(9, 0); }, QMB_ERR_DEVICE_NUMBER},
    {"Cleanup device -5", [] { return QMB_Board_Cleanup(-5, 0); }, QMB_ERR_DEVICE_NUMBER},
    {"Cleanup flag", [] { return QMB_Board_Cleanup(1, 1); }, QMB_ERR_VALUE},
    {"Cleanup of a board not up", [] { return QMB_Board_Cleanup(2, 0); }, QMB_OK},
    {"GetParm null", [] { return QMB_Board_GetParm(1, QMB_BOARD_PARM_TIMEOUT, nullptr); },
     QMB_ERR_NULL_POINTER},
    {"GetParm device -5", [] { return QMB_Board_GetParm(-5, QMB_BOARD_PARM_TIMEOUT, &g_value); },
     QMB_ERR_DEVICE_NUMBER},
    {"GetParm brings an unregistered board up",
     [] { return QMB_Board_GetParm(3, QMB_BOARD_PARM_TIMEOUT, &g_value); }, QMB_ERR_DEVICE_NUMBER},
    {"SetParm device 9", [] { return QMB_Board_SetParm(9, QMB_BOARD_PARM_TIMEOUT, 100.0); },
     QMB_ERR_DEVICE_NUMBER},
    {"SetParm slot 0 not up", [] { return QMB_Board_SetParm(0, QMB_BOARD_PARM_FLAG4, 1.0); },
     QMB_ERR_DEVICE_NUMBER},
    {"GetInfo null", [] { return QMB_Board_GetInfo(1, nullptr, sizeof(BoardInfo)); }, QMB_ERR_NULL_POINTER},
    {"GetInfo device 9",
     [] {
         // Lambdas without captures convert to the plain int (*)() field, so the target is made
         // inside the lambda.
         static BoardInfo i;
         return QMB_Board_GetInfo(9, &i, sizeof i);
     },
     QMB_ERR_DEVICE_NUMBER},
    {"Locate null",
     [] {
         unsigned w;
         // Only the middle pointer is null, and it alone must bring QMB_ERR_NULL_POINTER.
         return QMB_Board_Locate(1, &w, nullptr, &w);
     },
     QMB_ERR_NULL_POINTER},
    {"Locate device 0",
     [] {
         unsigned w;
         return QMB_Board_Locate(0, &w, &w, &w);
     },
     QMB_ERR_DEVICE_NUMBER},
    {"Locate device 9",
     [] {
         unsigned w;
         return QMB_Board_Locate(9, &w, &w, &w);
     },
     QMB_ERR_DEVICE_NUMBER},
    {"Locate unregistered",
     [] {
         unsigned w;
         return QMB_Board_Locate(4, &w, &w, &w);
     },
     QMB_ERR_DEVICE_NUMBER},
    {"SetCallback device 9", [] { return QMB_SetCallback(9, QMB_CB_DIN, nullptr, nullptr); },
     QMB_ERR_DEVICE_NUMBER},
    {"Din_GetState slot 0 not up",
     [] {
         int s;
         return QMB_Din_GetState(0, 0, &s);
     },
     QMB_ERR_DEVICE_NUMBER},
    {"Encoder_Copy device -5",
     [] {
         int c;
         unsigned l;
         return QMB_Encoder_Copy(-5, &c, &l, &c);
     },
     QMB_ERR_DEVICE_NUMBER},
};

TEST(BoardCallFrame, RefusesBeforeTouchingABoard)
{
    // EXPECT keeps going after a mismatch, so every case runs and each failure names its case.
    for (const FrameCase& c : kCases)
        EXPECT_EQ(c.call(), c.expected) << c.what;
}

TEST(BoardCallFrame, VersionAndBuildNeedNoDevice)
{
    double value = 0.0;
    // Device numbers 42 and -1 would fail the frame, so success here shows these kinds are
    // answered before it.
    EXPECT_EQ(QMB_Board_GetParm(42, QMB_BOARD_PARM_VERSION, &value), QMB_OK);
    EXPECT_EQ(value, 67077.0);
    EXPECT_EQ(QMB_Board_GetParm(-1, QMB_BOARD_PARM_BUILD, &value), QMB_OK);
    EXPECT_EQ(value, 27912.0);
    // Only those two: any other kind goes through the frame.
    EXPECT_EQ(QMB_Board_GetParm(42, QMB_BOARD_PARM_FLAG4, &value), QMB_ERR_DEVICE_NUMBER);
}

} // namespace

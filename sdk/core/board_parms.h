// Board parameters (QMB_Board_GetParm / QMB_Board_SetParm) that live in the device record. The
// kinds that reach the board (1 temperature, 0x87654322 the DSP print dump) are answered by the
// board module; these functions return kBoardParmOnBoard for them.
#pragma once

#include "sdk/core/device_table.h"
#include "sdk/core/log.h"

namespace qmb::core {

inline constexpr int kLibraryVersionNumber = 67077; // 1.6.5
inline constexpr int kLibraryBuild = 27912;
inline constexpr int kBoardParmOnBoard = 1;

// The command time-out as its integer copy: -1 (no limit) or a whole number of ms >= 1. NaN,
// values in (0, 1) (an integer time-out of 0 makes every wait fail at once) and values that no
// int holds are refused with -9007.
int timeout_from_parm(double value, int* milliseconds);

// Kinds 2 and 3 need no device: 0 with the value, else kBoardParmOnBoard.
int board_parm_without_device(int kind, double* value);

int get_board_parm(const DeviceRecord& bd, int kind, double* value);
// Kind 5 is also written to QMBAPI.ini [config] DefaultVideoStandard; when that write fails the
// call returns -1 after an error line and the value stays in force in memory.
int set_board_parm(DeviceRecord& bd, int kind, double value, DebugLog& log);

} // namespace qmb::core

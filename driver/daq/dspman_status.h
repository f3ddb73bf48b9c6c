// DSP manager status codes the driver's foundation returns (the host library's table names them).
#pragma once

#include <cstdint>

namespace daq {

using DSPMAN_STATUS = uint32_t;

// Zero is the only success value; every other code here is a failure that the driver's steps
// return or trace.
inline constexpr DSPMAN_STATUS statusSuccess = 0;
inline constexpr DSPMAN_STATUS statusInvalidHandle = 1;
inline constexpr DSPMAN_STATUS statusMemoryAllocationFail = 2;
// Same value as statusMemoryAllocationFail, so a caller comparing a status against either name
// matches both.
inline constexpr DSPMAN_STATUS statusObjectAllocFail = 2;
inline constexpr DSPMAN_STATUS statusObjectListAllocFail = 3;
inline constexpr DSPMAN_STATUS statusObjectInsertFail = 4;
inline constexpr DSPMAN_STATUS statusDSPNumberOutofRange = 7;
inline constexpr DSPMAN_STATUS statusMajorVersionError = 8;
inline constexpr DSPMAN_STATUS statusMinorVersionError = 9;
inline constexpr DSPMAN_STATUS statusCriticalSectionCreateFail = 13;
inline constexpr DSPMAN_STATUS statusQueueObjectCreateFail = 16;
inline constexpr DSPMAN_STATUS statusSynchronizationObjectCreateFail = 15;
// Returned when the bridge, or the DSP behind it, rejects a configuration-space write or read
// during board start.
inline constexpr DSPMAN_STATUS statusPCIConfigAccessFail = 17;
inline constexpr DSPMAN_STATUS statusBoardStoppedOrRemoved = 20;
inline constexpr DSPMAN_STATUS statusSDRAMMapFail = 21;
inline constexpr DSPMAN_STATUS statusHalInitializationFail = 49;
// eventManagerCreate returns this in place of its own status whenever the virtual interrupt
// registration failed.
inline constexpr DSPMAN_STATUS statusEventInterruptRegistrationFail = 65;
// Board start returns this when a setting is out of range or when a driver memory is longer than
// MemoryBlock.
inline constexpr DSPMAN_STATUS statusMemoryUnavailable = 81;
inline constexpr DSPMAN_STATUS statusMessageQueueEmptyError = 97;
inline constexpr DSPMAN_STATUS statusDebugNoDebugInformation = 145;
inline constexpr DSPMAN_STATUS statusNameSpaceNoMoreSlots = 161;
inline constexpr DSPMAN_STATUS statusNameSpaceLengthExceeded = 162;
inline constexpr DSPMAN_STATUS statusNameSpaceNameConflict = 163;
inline constexpr DSPMAN_STATUS statusSGBufferTempPageAllocFail = 196;
inline constexpr DSPMAN_STATUS statusSGBufferPageLockingFail = 197;
inline constexpr DSPMAN_STATUS statusSGBufferPageTableSizeFail = 198;
inline constexpr DSPMAN_STATUS statusChannelMailboxFullError = 210;

} // namespace daq

// DSP manager status codes the driver's foundation returns (the host library's table names them).
#pragma once

#include <cstdint>

namespace daq {

using DSPMAN_STATUS = uint32_t;

inline constexpr DSPMAN_STATUS statusSuccess = 0;
inline constexpr DSPMAN_STATUS statusInvalidHandle = 1;
inline constexpr DSPMAN_STATUS statusMemoryAllocationFail = 2;
inline constexpr DSPMAN_STATUS statusSynchronizationObjectCreateFail = 15;
inline constexpr DSPMAN_STATUS statusPCIConfigAccessFail = 17;
inline constexpr DSPMAN_STATUS statusBoardStoppedOrRemoved = 20;
inline constexpr DSPMAN_STATUS statusSDRAMMapFail = 21;
inline constexpr DSPMAN_STATUS statusHalInitializationFail = 49;
inline constexpr DSPMAN_STATUS statusDebugNoDebugInformation = 145;
inline constexpr DSPMAN_STATUS statusSGBufferPageLockingFail = 197;

} // namespace daq

// The DSP registers the hardware layer uses (offsets in the register window) and the stop
// sequence, as data.
#pragma once

#include <cstdint>
#include <span>

namespace daq::dspreg {

inline constexpr uint32_t SDRAMLimit0 = 0x100004;
inline constexpr uint32_t SDRAMLimit1 = 0x100008;
inline constexpr uint32_t LoadControl = 0x100010;
inline constexpr uint32_t LoadControlSpeculativeMask = 0x60;
inline constexpr uint32_t LoadControlSpeculativeFix = 0x40;
inline constexpr uint32_t InterruptSet = 0x100820;
inline constexpr uint32_t InterruptEnable = 0x100824;
inline constexpr uint32_t InterruptMask = 0x100828;
inline constexpr uint32_t BiuControl = 0x103008;
inline constexpr uint32_t BiuSetupBits = 0x203;
inline constexpr uint32_t BiuStart = 0x400;
inline constexpr uint32_t BiuStop = 0x800;
// Both written byte-reversed, as a virgin interface still runs in the other byte order: the
// first by creation and reset, the second by the return of power.
inline constexpr uint32_t BiuSetupValue = 0x00000A03;
inline constexpr uint32_t BiuPowerUpValue = 0x00000A01;
inline constexpr uint32_t HostInterrupt = 0x103038;
inline constexpr uint32_t ResetAck = 0x102414; // byte
inline constexpr unsigned ResetAckTries = 10;

struct StopWrite
{
    uint32_t offset;
    uint32_t value;
    enum Kind
    {
        Store,
        PulseBit0,
        ResetAckByte
    } kind;
};

// The peripheral resets that follow the stop bit, in order.
inline constexpr StopWrite kStopSequence[] = {
    {0x102004, 0x80000000, StopWrite::Store},  {0x102204, 0x80000000, StopWrite::Store},
    {0x101C04, 0x80000000, StopWrite::Store},  {0x101E04, 0x80000000, StopWrite::Store},
    {0x101404, 0x00080000, StopWrite::Store},  {0x101604, 0x00080000, StopWrite::Store},
    {0x101804, 0x80000000, StopWrite::Store},  {0x104C04, 0x80000000, StopWrite::Store},
    {0x103410, 0x00200000, StopWrite::Store},  {0x10340C, 0, StopWrite::PulseBit0},
    {0x102800, 0x00000401, StopWrite::Store},  {0x106040, 6, StopWrite::Store},
    {0x101484, 0x80000000, StopWrite::Store},  {0x101684, 0x80000000, StopWrite::Store},
    {ResetAck, 0x80, StopWrite::ResetAckByte}, {0x103800, 0, StopWrite::Store},
    {0x103804, 0, StopWrite::Store},           {0x103808, 4, StopWrite::Store},
};

} // namespace daq::dspreg

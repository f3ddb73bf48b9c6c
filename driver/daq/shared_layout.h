// The tables the host, the driver and the DSP firmware share in each board's SharedData block.
// Every word is 32-bit and in the DSP's byte order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace daq {

struct DSPManShared
{
    uint32_t HostKernelMajorVersion; // 0x00
    uint32_t HostKernelMinorVersion; // 0x04
    uint32_t Reserved08[2];
    uint32_t ChannelShared; // 0x10
    uint32_t VIntrShared;
    uint32_t EventShared;
    uint32_t DebugShared;
    uint32_t MemoryShared; // 0x20
    uint32_t MemoryBlock;
    uint32_t NameSpaceShared;
    uint32_t SGBufferShared;
    uint32_t HalShared; // 0x30
    uint32_t Reserved34[2];
    uint32_t TargetTraceBufferSize; // 0x3C
    uint32_t TargetTraceLevelBitmap;
    uint32_t TargetTraceType;
    uint32_t DebuggingHi; // 0x48
    uint32_t DebuggingLo;
    uint32_t DSPManMailboxCount; // 0x50
    uint32_t DSPManChannelCount;
    uint32_t DSPManVIntrCount;
    uint32_t DSPManMessageCount;
    uint32_t DSPManEventCount; // 0x60
    uint32_t DSPManStreamCount;
    uint32_t DSPManNameSpaceCount;
    uint32_t DSPManMemoryCount;
    uint32_t DSPManMemorySize; // 0x70
    uint32_t DSPManSGBufferCount;
    uint32_t SpeculativeLoadFix;
    uint32_t PCIInterruptNumber;
    uint32_t MMIOInterruptNumber; // 0x80
    uint32_t TMDeviceVendorID;
    uint32_t TMSubsystemID;
    uint32_t TMClassRevisionID;
    uint32_t BridgeDeviceVendorID; // 0x90
    uint32_t BridgeSubsystemID;
    uint32_t BridgeClassRevisionID;
    uint32_t Reserved9C[16];
};
static_assert(sizeof(DSPManShared) == 220);
static_assert(offsetof(DSPManShared, ChannelShared) == 0x10);
static_assert(offsetof(DSPManShared, HalShared) == 0x30);
static_assert(offsetof(DSPManShared, TargetTraceBufferSize) == 0x3C);
static_assert(offsetof(DSPManShared, DebuggingHi) == 0x48);
static_assert(offsetof(DSPManShared, DSPManMailboxCount) == 0x50);
static_assert(offsetof(DSPManShared, DSPManMemorySize) == 0x70);
static_assert(offsetof(DSPManShared, MMIOInterruptNumber) == 0x80);
static_assert(offsetof(DSPManShared, BridgeDeviceVendorID) == 0x90);
static_assert(offsetof(DSPManShared, Reserved9C) == 0x9C);

struct HalShared
{
    uint32_t HostFlag; // set while the host changes the interrupt-control byte
    uint32_t DspFlag;  // set while the DSP does
    uint32_t Unused[10];
};
static_assert(sizeof(HalShared) == 48);

inline constexpr uint32_t kHalSharedOffset = 220;
inline constexpr uint32_t kNameSpaceSharedOffset = 268;
inline constexpr uint32_t kNameEntrySize = 24;
inline constexpr uint32_t kMemoryEntrySize = 8;

// Bytes of the name table and of the memory table, by their entry counts; in 64 bits, as the
// counts come from the registry.
inline constexpr uint64_t namespaceManagerGetSize(uint32_t count)
{
    return uint64_t(count) * kNameEntrySize;
}
inline constexpr uint64_t memoryManagerGetSize(uint32_t count)
{
    return uint64_t(count) * kMemoryEntrySize;
}

inline constexpr uint64_t memory_shared_offset(uint32_t name_space_count)
{
    return kNameSpaceSharedOffset + namespaceManagerGetSize(name_space_count);
}
inline constexpr uint64_t shared_data_size(uint32_t name_space_count, uint32_t memory_count)
{
    return memory_shared_offset(name_space_count) + memoryManagerGetSize(memory_count);
}
static_assert(memory_shared_offset(64) == 1804);
static_assert(shared_data_size(64, 64) == 2316);

} // namespace daq

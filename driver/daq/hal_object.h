// The board hardware layer: one object per board that maps the DSP's register window and SDRAM,
// connects the board's interrupt and runs the host/DSP interrupt handshake, starts, stops and
// resets the DSP, and gives the managers a bus-master adapter.
#pragma once

#include <cstdint>

#include "driver/daq/dspman.h"
#include "driver/daq/dspman_status.h"

namespace daq {

using HalHandler = void (*)(void* context);

struct HalObject
{
    ObjectHeader Header; // "HAL "
    uint32_t TMDeviceVendorID, TMSubsystemID, TMClassRevisionID;
    uint32_t BridgeDeviceVendorID, BridgeSubsystemID, BridgeClassRevisionID;
    uint32_t SelfInterrupt;
    uint32_t PeerInterrupt;
    HalHandler Handler;
    void* Context;
    HalShared* HalSharedKernel;
    uint32_t Swapping;
    uint32_t PeerMajorVersion, PeerMinorVersion;
    uint32_t BusNumber, SlotNumber;
    uint64_t MMIOHostPhysical;
    uint64_t MMIOAddrPhysical;
    uint64_t MMIOPhysical; // what is mapped (the host's view)
    uint32_t MMIOLength;
    uint8_t* MMIOAddrKernel;
    uint32_t SavedMMIO[4];
    uint32_t SavedConfig[2];
    uint64_t SDRAMHostPhysical;
    uint64_t SDRAMAddrPhysical;
    uint64_t SDRAMPhysical; // what is mapped (the host's view)
    uint32_t SDRAMLength;
    uint8_t* SDRAMAddrKernel;
    kernel::KINTERRUPT* InterruptObject;
    uint32_t BoardNumber;
    kernel::DEVICE_OBJECT* PhysicalDeviceObject;
    kernel::DEVICE_OBJECT* FunctionalDeviceObject;
    kernel::DEVICE_OBJECT* StackDeviceObject;
    kernel::DEVICE_OBJECT* DeviceObject;
    kernel::DRIVER_OBJECT* DriverObject;
    kernel::ADAPTER_OBJECT* DmaAdapter;
    uint32_t MapRegisterCount;
    uint32_t SpeculativeLoadFix;
    int32_t SDRAMMapCount; // interlocked
    uint32_t SystemBaseAddress;
    uint32_t ConfigHeader[16];
    uint32_t MapSDRAM;
    // 0 while the board is powered down or gone: its interrupt is then never claimed.
    int32_t Powered; // interlocked
    uint32_t HandshakeTimeouts;
};

inline constexpr uint32_t kHalTag = fourcc("HAL ");
// Polls of the DSP's handshake flag before the acknowledge gives up (about 2 ms).
inline constexpr uint32_t kHandshakePolls = 2000;

DSPMAN_STATUS halCreate(HalParameters* params, HalObject** hal);
DSPMAN_STATUS halDestroy(HalObject* hal);
DSPMAN_STATUS halReset(HalObject* hal);
DSPMAN_STATUS halSetPeerVersion(HalObject* hal, uint32_t major, uint32_t minor);
DSPMAN_STATUS halGetPeerVersion(HalObject* hal, uint32_t* major, uint32_t* minor);
DSPMAN_STATUS halStartDSP(HalObject* hal);
DSPMAN_STATUS halStopDSP(HalObject* hal);
DSPMAN_STATUS halResetDSP(HalObject* hal);
DSPMAN_STATUS halGetMMIOInfo(HalObject* hal, uint64_t* dsp_address, uint8_t** kernel_address,
                             uint32_t* length);
DSPMAN_STATUS halGetSDRAMInfo(HalObject* hal, uint64_t* dsp_address, uint8_t** kernel_address,
                              uint32_t* length);
DSPMAN_STATUS halGetTMPCIInfo(HalObject* hal, uint32_t* device_vendor, uint32_t* subsystem,
                              uint32_t* class_revision);
DSPMAN_STATUS halGetBridgePCIInfo(HalObject* hal, uint32_t* device_vendor, uint32_t* subsystem,
                                  uint32_t* class_revision);
DSPMAN_STATUS halInstallHandler(HalObject* hal, HalHandler handler, void* context);
DSPMAN_STATUS halRemoveHandler(HalObject* hal);
DSPMAN_STATUS halGenerateInterrupt(HalObject* hal);
DSPMAN_STATUS halAcknowledgeInterrupt(HalObject* hal);
// The word with its bytes in the other order.
constexpr uint32_t byte_reversed(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
// Sets the bus interface up with `value` when power-on left it unset; true when it had to.
// Creation and reset write dspreg::BiuSetupValue, the return of power dspreg::BiuPowerUpValue.
bool halSetUpBusInterface(HalObject* hal, uint32_t value);
uint32_t halSwap(const HalObject* hal, uint32_t value);
DSPMAN_STATUS halSwapEndianess(HalObject* hal, uint32_t flag);
DSPMAN_STATUS halGetEndianess(HalObject* hal, uint32_t* swapping);
uint32_t halGetDspAddress(const HalObject* hal, uint64_t host_physical);
bool halAllocateBusMasterChannel(HalObject* hal, void* context, kernel::PDRIVER_CONTROL routine,
                                 uint32_t map_registers);
bool halFreeMapRegisters(HalObject* hal, void* map_register_base, uint32_t count);
bool halMapSDRAM(HalObject* hal);
bool halUnmapSDRAM(HalObject* hal);
void halDumpObject(HalObject* hal);
uint32_t halReadPCIConfig(HalObject* hal, uint32_t bus, uint32_t slot, uint32_t offset, uint32_t* value,
                          uint32_t length);
uint32_t halWritePCIConfig(HalObject* hal, uint32_t bus, uint32_t slot, uint32_t offset, uint32_t value,
                           uint32_t length);
BOOLEAN halIsr(kernel::KINTERRUPT* interrupt, void* context);
void halDpc(kernel::KDPC* dpc, kernel::DEVICE_OBJECT* device, kernel::IRP* irp, void* context);

// Register access in the DSP's window (host byte order).
uint32_t halReadRegister(HalObject* hal, uint32_t offset);
void halWriteRegister(HalObject* hal, uint32_t offset, uint32_t value);
// The power path tells the hardware layer whether the board can be touched.
void halSetPowered(HalObject* hal, bool powered);

} // namespace daq

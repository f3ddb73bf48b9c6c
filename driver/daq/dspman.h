// The driver's records: the driver-wide table (the control device's extension), the per-board
// record (each functional device's extension) and the board start record.
#pragma once

#include <cstdint>

#include "driver/daq/object.h"
#include "driver/daq/settings.h"
#include "driver/daq/shared_layout.h"
#include "platform/kernel/kernel.h"

namespace daq {

struct HalObject;
// The managers of a board (built over this foundation by the managers' own code).
struct ChannelManager;
struct VIntrManager;
struct EventManager;
struct MessageManager;
struct MemoryManager;
struct SGBufferManager;
struct NameSpaceManager;
struct DSPManClient;

inline constexpr uint32_t kBridgeDeviceVendorID = 0x00461011; // DEC 21554
// Kind of the board's DSP handle in the driver's handle table (DSPManDevice::Handle).
inline constexpr uint32_t kDspHandleTag = fourcc("DSPD");

struct HalParameters
{
    uint32_t TMDeviceVendorID;
    uint32_t TMSubsystemID;
    uint32_t TMClassRevisionID;
    uint32_t BridgeDeviceVendorID;
    uint32_t BridgeSubsystemID;
    uint32_t BridgeClassRevisionID;
    uint32_t BusNumber;
    uint32_t SlotNumber; // device in bits 0-4, function in bits 5-7
    uint32_t BoardNumber;
    uint32_t PCIInterruptNumber;
    uint32_t MMIOInterruptNumber;
    uint8_t InterruptLevel;
    uint32_t InterruptVector;
    uint64_t InterruptAffinity;
    uint32_t InterruptMode; // 1 latched, 0 level-sensitive
    uint64_t MMIOAddress;
    uint32_t MMIOLength;
    uint64_t SDRAMAddress;
    uint32_t SDRAMLength;
    kernel::DRIVER_OBJECT* DriverObject;
    kernel::DEVICE_OBJECT* DeviceObject; // the control device
    kernel::DEVICE_OBJECT* PhysicalDeviceObject;
    kernel::DEVICE_OBJECT* FunctionalDeviceObject;
    kernel::DEVICE_OBJECT* StackDeviceObject;
    HalShared* HalSharedKernel;
    uint32_t SpeculativeLoadFix;
    uint32_t SystemBaseAddress;
    uint32_t MMIOBaseAddress;
    uint32_t SDRAMBaseAddress;
    uint32_t MapSDRAM; // the setting: whether the SDRAM stays mapped from creation
    uint32_t ConfigHeader[16];
};

enum PnpStates : uint32_t
{
    DEVICE_STATE_NEVERSTARTED = 0,
    DEVICE_STATE_STARTED = 1,
    DEVICE_STATE_REMOVEPENDING = 2,
    DEVICE_STATE_REMOVED = 3,
    DEVICE_STATE_STOPPENDING = 4,
    DEVICE_STATE_STOPPED = 5,
    DEVICE_STATE_SURPRISEREMOVED = 6,
};

struct DSPManDevice
{
    uint32_t UserWord0;
    uint32_t UserWord1;
    uint32_t State; // 1 initialised, stopped or reset; 2 started
    uint32_t BoardNumber;
    DSPManShared* SharedData;
    HalObject* Hal;
    ChannelManager* ChannelManager_;
    VIntrManager* VIntrManager_;
    EventManager* EventManager_;
    MessageManager* MessageManager_;
    MemoryManager* MemoryManager_;
    SGBufferManager* SGBufferManager_;
    NameSpaceManager* NameSpaceManager_;
    HalShared* HalSharedKernel;
    uint8_t* MemorySharedKernel;
    uint8_t* NameSpaceSharedKernel;
    void* ChannelMemory;
    void* VIntrMemory;
    void* EventMemory;
    uint8_t* MemoryBlock;
    uint32_t MemoryBlockSize;
    uint64_t HalSharedAddress;
    uint64_t EventSharedAddress;
    uint64_t ChannelSharedAddress;
    uint64_t VIntrSharedAddress;
    uint64_t DebugSharedAddress;
    uint64_t MemorySharedAddress;
    uint64_t MemoryBlockAddress;
    uint64_t NameSpaceSharedAddress;
    uint64_t SGBufferSharedAddress;
    uint64_t SharedDataAddress;
    kernel::KEVENT RemoveEvent;
    kernel::KEVENT StopEvent;
    uint32_t Stopped;
    uint32_t Removed;
    int32_t References; // interlocked
    uint32_t PowerChanged;
    uint32_t PowerState; // 1 = D0, 4 = D3
    kernel::DEVICE_OBJECT* FunctionalDeviceObject;
    kernel::DEVICE_OBJECT* PhysicalDeviceObject;
    kernel::DEVICE_OBJECT* StackDeviceObject;
    uint32_t PnpState;
    // The board's DSP handle as user mode receives it (a token of the driver's handle table).
    uint32_t Handle;
    // Set from a surprise removal on: the hardware is gone.
    uint32_t SurpriseRemoved;
    // Goes up at every power transition; each client compares it with the value it has seen, so
    // that a sleep is reported to every process that had the board as restart required.
    uint32_t PowerGeneration;
    // Set while the board is being removed or stopped (under the client lock): its requests are
    // refused from then on, and its teardown waits until no scatter-gather creation, which locks
    // pages outside that lock, is still under way (SGBufferCreations, under the client lock).
    uint32_t Retiring;
    int32_t SGBufferCreations;
    // Searches of the board's SDRAM (the debug text locators), which run outside the client lock:
    // a power-down and the board's teardown run it down and wait for them, so that no search reads
    // a board that sleeps or is gone; none starts until the board is powered again.
    kernel::EX_RUNDOWN_REF SDRAMSearches;
};

struct DSPManGlobal
{
    // The sizes of the two lists are fixed: every walk runs over all entries and passes over the
    // empty ones (board numbers need not be dense).
    static constexpr uint32_t MaximumBoards = 10;
    uint32_t BoardCount;
    DSPManDevice* BoardList[MaximumBoards];
    static constexpr uint32_t MaximumClients = 20;
    uint32_t ClientCount;
    DSPManClient* ClientList[MaximumClients];
    kernel::DRIVER_OBJECT* DriverObject;
    kernel::UNICODE_STRING RegistryPath;
    kernel::DEVICE_OBJECT* ControlDeviceObject;
    DriverSettings Settings;
};

// The driver-global pointer to the control device's extension (null while not loaded).
DSPManGlobal* dspman_global();
void set_dspman_global(DSPManGlobal* global);

inline uint64_t dsp_address(const HalParameters& params, uint64_t physical)
{
    // Behind the 21554 the DSP sees host memory at SystemBaseAddress (32-bit wrap-around).
    if (params.BridgeDeviceVendorID == kBridgeDeviceVendorID)
        return static_cast<uint32_t>(physical + params.SystemBaseAddress);
    return physical;
}

} // namespace daq

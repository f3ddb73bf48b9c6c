/*
 * The hardware layer for one board, built on kernel mapping, interrupt and DMA services. halCreate
 * maps the register window (and the SDRAM when MapSDRAM is set), connects a shared interrupt,
 * obtains a bus-master adapter and programs the bus interface and limits; halDestroy releases them
 * in reverse. On an interrupt, halIsr checks the board's bit pair, runs the flag handshake in
 * halAcknowledgeInterrupt and queues halDpc, which calls whatever handler halInstallHandler
 * published. Shared state is the HalShared flag pair, the Swapping byte-order word that halSwap
 * applies to every shared word, the interlocked Powered word and SDRAMMapCount. Most public
 * entries check the object's tag first and return statusInvalidHandle on a foreign pointer.
 */
#include "driver/daq/hal_object.h"

#include <atomic>
#include <cstring>

#include "driver/daq/hal_registers.h"
#include "driver/daq/trace.h"

namespace daq {

using namespace kernel;

namespace {

// Offsets are byte offsets from the mapped register window; callers pass dspreg constants.
volatile ULONG* reg32(HalObject* hal, uint32_t offset)
{
    return reinterpret_cast<volatile ULONG*>(hal->MMIOAddrKernel + offset);
}
volatile UCHAR* reg8(HalObject* hal, uint32_t offset)
{
    return reinterpret_cast<volatile UCHAR*>(hal->MMIOAddrKernel + offset);
}

// The shared words sit in the DSP's byte order when Swapping is set, so each load is converted
// back. A stored 1 therefore reads back as 1 on either side, whatever the order.
uint32_t load_shared(HalObject* hal, uint32_t* word)
{
    return halSwap(hal, std::atomic_ref<uint32_t>(*word).load());
}
void store_shared(HalObject* hal, uint32_t* word, uint32_t v)
{
    std::atomic_ref<uint32_t>(*word).store(halSwap(hal, v));
}

// The SDRAM limit and interrupt registers as creation, start and reset leave them.
void program_limits(HalObject* hal)
{
    // Built from the DSP-side SDRAM address, so in halCreate it must run after the bridge case has
    // replaced SDRAMAddrPhysical. Example: base 0x80000000 with length 0x1000000 gives 0x81000000,
    // truncated to 32 bits.
    const auto end = static_cast<uint32_t>(hal->SDRAMAddrPhysical + hal->SDRAMLength);
    halWriteRegister(hal, dspreg::SDRAMLimit0, end);
    halWriteRegister(hal, dspreg::SDRAMLimit1, end);
    // Every DSP interrupt is disabled and masked, so a freshly created, started or reset DSP
    // raises nothing until it enables them itself.
    halWriteRegister(hal, dspreg::InterruptEnable, 0);
    halWriteRegister(hal, dspreg::InterruptMask, 0xFFFFFFFFu);
}

// A window of the board's bus address space mapped uncached into the kernel; null on failure.
uint8_t* map_window(uint64_t physical, uint32_t length)
{
    PHYSICAL_ADDRESS phys;
    phys.QuadPart = static_cast<LONGLONG>(physical);
    return static_cast<uint8_t*>(MmMapIoSpace(phys, length, MmNonCached));
}

// Either mapping may be absent, so each is released only when present and then nulled, which makes
// a second call harmless.
void unmap_all(HalObject* hal)
{
    if (hal->SDRAMAddrKernel) {
        MmUnmapIoSpace(hal->SDRAMAddrKernel, hal->SDRAMLength);
        hal->SDRAMAddrKernel = nullptr;
    }
    if (hal->MMIOAddrKernel) {
        MmUnmapIoSpace(hal->MMIOAddrKernel, hal->MMIOLength);
        hal->MMIOAddrKernel = nullptr;
    }
}

// Returns from the enclosing function before any field is touched, so each entry that uses it does
// nothing on a pointer without the HAL tag.
#define VALIDATE(name)                                                                                       \
    if (!objectValidate(hal, kHalTag)) {                                                                     \
        trace(TRACE_FAIL, "dspman:" name ":objectValidate:FAIL\n");                                          \
        return statusInvalidHandle;                                                                          \
    }

} // namespace

uint32_t halReadRegister(HalObject* hal, uint32_t offset)
{
    return READ_REGISTER_ULONG(reg32(hal, offset));
}
void halWriteRegister(HalObject* hal, uint32_t offset, uint32_t value)
{
    WRITE_REGISTER_ULONG(reg32(hal, offset), value);
}

// Failures release exactly what was acquired so far, in reverse order, and leave *out null.
DSPMAN_STATUS halCreate(HalParameters* params, HalObject** out)
{
    *out = nullptr;
    auto* hal = static_cast<HalObject*>(objectAllocate(sizeof(HalObject), kHalTag));
    if (!hal) {
        trace(TRACE_FAIL, "dspman:halCreate:objectAllocate:FAIL\n");
        return statusMemoryAllocationFail;
    }
    hal->SelfInterrupt = params->PCIInterruptNumber;
    hal->PeerInterrupt = params->MMIOInterruptNumber;
    hal->TMDeviceVendorID = params->TMDeviceVendorID;
    hal->TMSubsystemID = params->TMSubsystemID;
    hal->TMClassRevisionID = params->TMClassRevisionID;
    hal->BridgeDeviceVendorID = params->BridgeDeviceVendorID;
    hal->BridgeSubsystemID = params->BridgeSubsystemID;
    hal->BridgeClassRevisionID = params->BridgeClassRevisionID;
    hal->BusNumber = params->BusNumber;
    hal->SlotNumber = params->SlotNumber;
    hal->DeviceObject = params->DeviceObject;
    hal->DriverObject = params->DriverObject;
    hal->BoardNumber = params->BoardNumber;
    // The Physical fields keep the host view used for mapping; the AddrPhysical fields start equal
    // to them and may be replaced below by the DSP's view behind a bridge.
    hal->MMIOPhysical = hal->MMIOAddrPhysical = params->MMIOAddress;
    hal->MMIOLength = params->MMIOLength;
    hal->SDRAMPhysical = hal->SDRAMAddrPhysical = params->SDRAMAddress;
    hal->SDRAMLength = params->SDRAMLength;
    hal->HalSharedKernel = params->HalSharedKernel;
    hal->SpeculativeLoadFix = params->SpeculativeLoadFix;
    hal->PhysicalDeviceObject = params->PhysicalDeviceObject;
    hal->FunctionalDeviceObject = params->FunctionalDeviceObject;
    hal->StackDeviceObject = params->StackDeviceObject;
    hal->MapSDRAM = params->MapSDRAM;
    // Kept so that halResetDSP can write the configuration header back.
    std::memcpy(hal->ConfigHeader, params->ConfigHeader, sizeof(hal->ConfigHeader));
    // Set before the interrupt is connected, since the shared vector may call halIsr at once and
    // it declines while Powered is 0.
    hal->Powered = 1;

    hal->MMIOAddrKernel = map_window(hal->MMIOPhysical, hal->MMIOLength);
    if (!hal->MMIOAddrKernel) {
        trace(TRACE_FAIL, "dspman:halCreate:MmMapIoSpace:MMIO:Phys[0x%x:%x]:Len[0x%x]:FAIL\n",
              uint32_t(hal->MMIOPhysical >> 32), uint32_t(hal->MMIOPhysical), hal->MMIOLength);
        objectFree(hal);
        return statusHalInitializationFail;
    }
    // With MapSDRAM off the SDRAM is mapped only on demand; a creation mapping would be replaced
    // (and leaked) by the first on-demand one.
    if (hal->MapSDRAM) {
        hal->SDRAMAddrKernel = map_window(hal->SDRAMPhysical, hal->SDRAMLength);
        if (!hal->SDRAMAddrKernel) {
            trace(TRACE_FAIL, "dspman:halCreate:MmMapIoSpace:SDRAM:Phys[0x%x:%x]:Len[0x%x]:FAIL\n",
                  uint32_t(hal->SDRAMPhysical >> 32), uint32_t(hal->SDRAMPhysical), hal->SDRAMLength);
            unmap_all(hal);
            objectFree(hal);
            return statusHalInitializationFail;
        }
    }
    // Behind the known bridge the DSP sees its windows at different base addresses, so the
    // DSP-side addresses come from the parameters and SystemBaseAddress becomes the offset
    // halGetDspAddress adds; without the bridge that offset is 0.
    if (hal->BridgeDeviceVendorID == kBridgeDeviceVendorID) {
        hal->MMIOHostPhysical = hal->MMIOPhysical;
        hal->SDRAMHostPhysical = hal->SDRAMPhysical;
        hal->MMIOAddrPhysical = params->MMIOBaseAddress;
        hal->SDRAMAddrPhysical = params->SDRAMBaseAddress;
        hal->SystemBaseAddress = params->SystemBaseAddress;
    } else {
        hal->SystemBaseAddress = 0;
    }
    // The deferred call must exist before the interrupt is connected, because halIsr queues it
    // through this device object.
    IoInitializeDpcRequest(hal->FunctionalDeviceObject, halDpc);

    // ShareVector is TRUE, which is why halIsr must reject interrupts that are not this board's.
    const NTSTATUS connected = IoConnectInterrupt(
        &hal->InterruptObject, halIsr, hal, nullptr, params->InterruptVector, params->InterruptLevel,
        params->InterruptLevel, params->InterruptMode ? Latched : LevelSensitive, TRUE,
        params->InterruptAffinity, FALSE);
    if (!NT_SUCCESS(connected)) {
        trace(TRACE_FAIL, "dspman:halCreate:IoConnectInterrupt:FAIL[%x]\n", connected);
        unmap_all(hal);
        objectFree(hal);
        return statusHalInitializationFail;
    }

    DEVICE_DESCRIPTION description{};
    description.Version = 1;
    description.Master = TRUE;
    description.ScatterGather = TRUE;
    description.Dma32BitAddresses = TRUE;
    description.IgnoreCount = TRUE;
    description.InterfaceType = PCIBus;
    description.DmaWidth = Width32Bits;
    description.DmaSpeed = TypeC;
    description.MaximumLength = 0x800000;
    ULONG map_registers = 0;
    // map_registers receives how many map registers the adapter gives a transfer; it is kept in
    // MapRegisterCount.
    hal->DmaAdapter = HalGetAdapter(&description, &map_registers);
    if (!hal->DmaAdapter) {
        trace(TRACE_FAIL, "dspman:halCreate:HalGetAdapter:FAIL\n");
        IoDisconnectInterrupt(hal->InterruptObject);
        hal->InterruptObject = nullptr;
        KeRemoveQueueDpc(&hal->FunctionalDeviceObject->Dpc);
        unmap_all(hal);
        objectFree(hal);
        return statusHalInitializationFail;
    }
    hal->MapRegisterCount = map_registers;

    halSetUpBusInterface(hal, dspreg::BiuSetupValue);
    program_limits(hal);
    halDumpObject(hal);
    *out = hal;
    return statusSuccess;
}

DSPMAN_STATUS halDestroy(HalObject* hal)
{
    VALIDATE("halDestroy");
    // Cleared first so that halIsr declines any interrupt that arrives while the object is being
    // torn down.
    InterlockedExchange(&hal->Powered, 0);
    if (hal->InterruptObject) {
        IoDisconnectInterrupt(hal->InterruptObject);
        hal->InterruptObject = nullptr;
    }
    // No deferred call may run on a freed object.
    KeRemoveQueueDpc(&hal->FunctionalDeviceObject->Dpc);
    // Waits for a deferred call already running on another processor, which the removal above
    // cannot stop.
    KeFlushQueuedDpcs();
    if (hal->DmaAdapter) {
        free_adapter(hal->DmaAdapter);
        hal->DmaAdapter = nullptr;
    }
    unmap_all(hal);
    hal->SDRAMMapCount = 0;
    objectFree(hal);
    return statusSuccess;
}

DSPMAN_STATUS halReset(HalObject* hal)
{
    VALIDATE("halReset");
    // Both handshake flags go back to 0, so the next acknowledge does not wait on a stale DSP
    // flag.
    store_shared(hal, &hal->HalSharedKernel->HostFlag, 0);
    store_shared(hal, &hal->HalSharedKernel->DspFlag, 0);
    return statusSuccess;
}

DSPMAN_STATUS halSetPeerVersion(HalObject* hal, uint32_t major, uint32_t minor)
{
    VALIDATE("halSetPeerVersion");
    hal->PeerMajorVersion = major;
    hal->PeerMinorVersion = minor;
    return statusSuccess;
}

DSPMAN_STATUS halGetPeerVersion(HalObject* hal, uint32_t* major, uint32_t* minor)
{
    VALIDATE("halGetPeerVersion");
    *major = hal->PeerMajorVersion;
    *minor = hal->PeerMinorVersion;
    return statusSuccess;
}

DSPMAN_STATUS halStartDSP(HalObject* hal)
{
    VALIDATE("halStartDSP");
    // Both speculative bits are cleared first; the fix bit is then set again only when the
    // parameters asked for it.
    uint32_t load = halReadRegister(hal, dspreg::LoadControl) & ~dspreg::LoadControlSpeculativeMask;
    if (hal->SpeculativeLoadFix)
        load |= dspreg::LoadControlSpeculativeFix;
    halWriteRegister(hal, dspreg::LoadControl, load);
    halWriteRegister(hal, dspreg::InterruptEnable, 0);
    halWriteRegister(hal, dspreg::InterruptMask, 0xFFFFFFFFu);
    // The stop bit is cleared before the start bit is set; halStopDSP does the reverse.
    halWriteRegister(hal, dspreg::BiuControl, halReadRegister(hal, dspreg::BiuControl) & ~dspreg::BiuStop);
    halWriteRegister(hal, dspreg::BiuControl, halReadRegister(hal, dspreg::BiuControl) | dspreg::BiuStart);
    return statusSuccess;
}

DSPMAN_STATUS halStopDSP(HalObject* hal)
{
    VALIDATE("halStopDSP");
    halWriteRegister(hal, dspreg::BiuControl, halReadRegister(hal, dspreg::BiuControl) & ~dspreg::BiuStart);
    halWriteRegister(hal, dspreg::BiuControl, halReadRegister(hal, dspreg::BiuControl) | dspreg::BiuStop);
    for (const dspreg::StopWrite& w : dspreg::kStopSequence) {
        switch (w.kind) {
        case dspreg::StopWrite::Store:
            halWriteRegister(hal, w.offset, w.value);
            break;
        // Bit 0 goes low and then high again, a read-modify-write each time so the other bits keep
        // their values.
        case dspreg::StopWrite::PulseBit0:
            halWriteRegister(hal, w.offset, halReadRegister(hal, w.offset) & ~1u);
            halWriteRegister(hal, w.offset, halReadRegister(hal, w.offset) | 1u);
            break;
        case dspreg::StopWrite::ResetAckByte:
            // Writes the value until bit 0 reads back set, at most ResetAckTries times. When it
            // never sets, the loop simply ends and the stop still returns success.
            for (unsigned i = 0; i < dspreg::ResetAckTries; ++i) {
                if (READ_REGISTER_UCHAR(reg8(hal, w.offset)) & 1)
                    break;
                WRITE_REGISTER_UCHAR(reg8(hal, w.offset), static_cast<UCHAR>(w.value));
            }
            break;
        }
    }
    return statusSuccess;
}

DSPMAN_STATUS halResetDSP(HalObject* hal)
{
    VALIDATE("halResetDSP");
    // Words 3 to 14, then the interrupt line word, then the command word last, so that the
    // function decodes its windows only once they are back.
    for (uint32_t word = 3; word <= 15; ++word)
        if (halWritePCIConfig(hal, hal->BusNumber, hal->SlotNumber, word * 4, hal->ConfigHeader[word], 4) !=
            4)
            return statusPCIConfigAccessFail;
    if (halWritePCIConfig(hal, hal->BusNumber, hal->SlotNumber, 4, hal->ConfigHeader[1], 4) != 4)
        return statusPCIConfigAccessFail;
    // Restoring the configuration can leave the interface unset again, so the setup and limits are
    // written as in creation.
    halSetUpBusInterface(hal, dspreg::BiuSetupValue);
    program_limits(hal);
    return statusSuccess;
}

DSPMAN_STATUS halGetMMIOInfo(HalObject* hal, uint64_t* dsp_address, uint8_t** kernel_address,
                             uint32_t* length)
{
    VALIDATE("halGetMMIOInfo");
    *dsp_address = hal->MMIOAddrPhysical;
    *kernel_address = hal->MMIOAddrKernel;
    *length = hal->MMIOLength;
    return statusSuccess;
}

DSPMAN_STATUS halGetSDRAMInfo(HalObject* hal, uint64_t* dsp_address, uint8_t** kernel_address,
                              uint32_t* length)
{
    VALIDATE("halGetSDRAMInfo");
    *dsp_address = hal->SDRAMAddrPhysical;
    *kernel_address = hal->SDRAMAddrKernel;
    *length = hal->SDRAMLength;
    return statusSuccess;
}

DSPMAN_STATUS halGetTMPCIInfo(HalObject* hal, uint32_t* device_vendor, uint32_t* subsystem,
                              uint32_t* class_revision)
{
    VALIDATE("halGetTMPCIInfo");
    *device_vendor = hal->TMDeviceVendorID;
    *subsystem = hal->TMSubsystemID;
    *class_revision = hal->TMClassRevisionID;
    return statusSuccess;
}

DSPMAN_STATUS halGetBridgePCIInfo(HalObject* hal, uint32_t* device_vendor, uint32_t* subsystem,
                                  uint32_t* class_revision)
{
    VALIDATE("halGetBridgePCIInfo");
    *device_vendor = hal->BridgeDeviceVendorID;
    *subsystem = hal->BridgeSubsystemID;
    *class_revision = hal->BridgeClassRevisionID;
    return statusSuccess;
}

DSPMAN_STATUS halInstallHandler(HalObject* hal, HalHandler handler, void* context)
{
    VALIDATE("halInstallHandler");
    // Context is stored before the handler is published by the atomic store, so a deferred call
    // that loads the new handler also sees its context.
    hal->Context = context;
    std::atomic_ref<HalHandler>(hal->Handler).store(handler);
    return statusSuccess;
}

DSPMAN_STATUS halRemoveHandler(HalObject* hal)
{
    VALIDATE("halRemoveHandler");
    std::atomic_ref<HalHandler>(hal->Handler).store(nullptr);
    // A deferred call that already took the handler finishes before the caller frees its context.
    if (KeGetCurrentIrql() == PASSIVE_LEVEL)
        KeFlushQueuedDpcs();
    return statusSuccess;
}

DSPMAN_STATUS halGenerateInterrupt(HalObject* hal)
{
    VALIDATE("halGenerateInterrupt");
    // Only the low five bits of PeerInterrupt are used; PeerInterrupt 1, for example, writes 0x2
    // to the set register.
    halWriteRegister(hal, dspreg::InterruptSet, 1u << (hal->PeerInterrupt & 31));
    return statusSuccess;
}

DSPMAN_STATUS halAcknowledgeInterrupt(HalObject* hal)
{
    VALIDATE("halAcknowledgeInterrupt");
    HalShared* shared = hal->HalSharedKernel;
    const uint32_t n = hal->SelfInterrupt & 3;
    // Each board interrupt owns two bits, one in each nibble. For SelfInterrupt 2 these are 0x4
    // and 0x40, so bits is 0x44.
    const uint32_t bits = (1u << n) | (0x10u << n);
    // polls is declared outside the loop, so every retry draws on the same budget of
    // kHandshakePolls polls.
    for (uint32_t polls = 0;;) {
        // Bounded: a DSP stopped while holding its flag would otherwise keep this processor at
        // the board's interrupt level for ever.
        while (load_shared(hal, &shared->DspFlag) != 0) {
            if (++polls >= kHandshakePolls) {
                hal->HandshakeTimeouts++;
                trace(TRACE_FAIL, "dspman:halAcknowledgeInterrupt:DSP flag stuck:FAIL\n");
                // The bits are cleared all the same: left set, they would keep the level-
                // triggered line asserted and the interrupt would come back at once, for ever.
                halWriteRegister(hal, dspreg::HostInterrupt,
                                 halReadRegister(hal, dspreg::HostInterrupt) & 0xFF & ~bits);
                return statusSuccess;
            }
            KeStallExecutionProcessor(1);
        }
        // A two-flag handshake: the host raises its flag, then rechecks the DSP's. Seeing a 1
        // means both raised theirs at once, so the host lowers its flag and starts again.
        store_shared(hal, &shared->HostFlag, 1);
        if (load_shared(hal, &shared->DspFlag) == 1) {
            store_shared(hal, &shared->HostFlag, 0);
            continue;
        }
        // Cleared only while the host holds the handshake, so the register is not rewritten while
        // the DSP is changing it.
        const uint32_t control = READ_REGISTER_UCHAR(reg8(hal, dspreg::HostInterrupt));
        halWriteRegister(hal, dspreg::HostInterrupt, control & ~bits);
        store_shared(hal, &shared->HostFlag, 0);
        return statusSuccess;
    }
}

bool halSetUpBusInterface(HalObject* hal, uint32_t value)
{
    // Bits 0x203 all clear: the interface has not been set up since power-on and still runs in
    // the other byte order, so the value goes in byte-reversed.
    if ((halReadRegister(hal, dspreg::BiuControl) & dspreg::BiuSetupBits) != 0)
        return false;
    // Example: BiuSetupValue 0x00000A03 goes in as 0x030A0000.
    halWriteRegister(hal, dspreg::BiuControl, byte_reversed(value));
    return true;
}

// The owner sets the byte order under the client lock while the managers, some outside that lock
// (a scatter-gather creation locking its pages, the debug text search), convert words with it.
uint32_t halSwap(const HalObject* hal, uint32_t value)
{
    // An atomic load, because the byte order can change while callers outside the client lock
    // convert words.
    const uint32_t swapping = std::atomic_ref<uint32_t>(const_cast<HalObject*>(hal)->Swapping).load();
    return swapping ? byte_reversed(value) : value;
}

DSPMAN_STATUS halSwapEndianess(HalObject* hal, uint32_t flag)
{
    VALIDATE("halSwapEndianess");
    std::atomic_ref<uint32_t>(hal->Swapping).store(flag);
    trace(TRACE_INFO, "dspman:halSwapEndianess:Swapping[%x]\n", flag);
    return statusSuccess;
}

DSPMAN_STATUS halGetEndianess(HalObject* hal, uint32_t* swapping)
{
    VALIDATE("halGetEndianess");
    *swapping = std::atomic_ref<uint32_t>(hal->Swapping).load();
    return statusSuccess;
}

uint32_t halGetDspAddress(const HalObject* hal, uint64_t host_physical)
{
    // The sum is truncated to 32 bits. Example: host address 0x1000 with base 0x80000000 gives
    // 0x80001000; without a bridge the base is 0 and the address passes through.
    return static_cast<uint32_t>(host_physical + hal->SystemBaseAddress);
}

bool halAllocateBusMasterChannel(HalObject* hal, void* context, PDRIVER_CONTROL routine,
                                 uint32_t map_registers)
{
    KIRQL old = 0;
    // The adapter channel is allocated at dispatch level, which that kernel call requires; the
    // control routine may run before the call returns.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const NTSTATUS status = IoAllocateAdapterChannel(hal->DmaAdapter, hal->FunctionalDeviceObject,
                                                     map_registers, routine, context);
    KeLowerIrql(old);
    if (!NT_SUCCESS(status)) {
        trace(TRACE_FAIL, "dspman:halAllocateBusMasterChannel:IoAllocateAdapterChannel:FAIL[%x]\n", status);
        return false;
    }
    return true;
}

bool halFreeMapRegisters(HalObject* hal, void* map_register_base, uint32_t count)
{
    KIRQL old = 0;
    // Map registers are freed at dispatch level, as that kernel call requires; the result is
    // always true.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoFreeMapRegisters(hal->DmaAdapter, map_register_base, count);
    KeLowerIrql(old);
    return true;
}

bool halMapSDRAM(HalObject* hal)
{
    // With MapSDRAM set, the creation mapping lasts until halDestroy, so on-demand mapping and
    // unmapping are both skipped.
    if (hal->MapSDRAM)
        return true;
    // Only the caller that moves the count from 0 to 1 maps the window; when mapping fails it
    // undoes its increment, so a later caller can try again.
    if (InterlockedIncrement(&hal->SDRAMMapCount) == 1) {
        hal->SDRAMAddrKernel = map_window(hal->SDRAMPhysical, hal->SDRAMLength);
        if (!hal->SDRAMAddrKernel) {
            trace(TRACE_FAIL, "dspman:halMapSDRAM:halMapAdapterMemory:SDRAM:FAIL\n");
            InterlockedDecrement(&hal->SDRAMMapCount);
            return false;
        }
    }
    return true;
}

bool halUnmapSDRAM(HalObject* hal)
{
    if (hal->MapSDRAM)
        return true;
    // A compare-exchange loop, so the count never drops below 0. An unmap with no matching map
    // returns false, and only the caller that takes the count from 1 to 0 unmaps.
    for (;;) {
        LONG count = hal->SDRAMMapCount;
        if (count <= 0)
            return false;
        if (InterlockedCompareExchange(&hal->SDRAMMapCount, count - 1, count) == count) {
            if (count == 1 && hal->SDRAMAddrKernel) {
                MmUnmapIoSpace(hal->SDRAMAddrKernel, hal->SDRAMLength);
                hal->SDRAMAddrKernel = nullptr;
            }
            return true;
        }
    }
}

void halDumpObject(HalObject* hal)
{
    // Everything below is skipped unless informational tracing is enabled.
    if (!traceLevelEnabled(TRACE_INFO))
        return;
    tracePrintf("\ndspman:halDumpObject\n");
    tracePrintf("[TMDeviceVendorID:%x]\n", hal->TMDeviceVendorID);
    tracePrintf("[TMSubsystemID:%x]\n", hal->TMSubsystemID);
    tracePrintf("[TMClassRevisionID:%x]\n", hal->TMClassRevisionID);
    tracePrintf("[BridgeDeviceVendorID:%x]\n", hal->BridgeDeviceVendorID);
    tracePrintf("[BridgeSubsystemID:%x]\n", hal->BridgeSubsystemID);
    tracePrintf("[BridgeClassRevisionID:%x]\n", hal->BridgeClassRevisionID);
    tracePrintf("[SelfInterrupt:%x]\n", hal->SelfInterrupt);
    tracePrintf("[PeerInterrupt:%x]\n", hal->PeerInterrupt);
    tracePrintf("[Swapping:%x]\n", std::atomic_ref<uint32_t>(hal->Swapping).load());
    tracePrintf("[BusNumber:%x]\n", hal->BusNumber);
    tracePrintf("[SlotNumber:%x]\n", hal->SlotNumber);
    // Only the low 32 bits of the physical addresses are printed.
    tracePrintf("[MMIOAddrPhysical:%x]\n", uint32_t(hal->MMIOAddrPhysical));
    tracePrintf("[MMIOLength:%x]\n", hal->MMIOLength);
    tracePrintf("[MMIOAddrKernel:%x]\n", hal->MMIOAddrKernel);
    tracePrintf("[SDRAMAddrPhysical:%x]\n", uint32_t(hal->SDRAMAddrPhysical));
    tracePrintf("[SDRAMLength:%x]\n", hal->SDRAMLength);
    tracePrintf("[SDRAMAddrKernel:%x]\n", hal->SDRAMAddrKernel);
    tracePrintf("[BoardNumber:%x]\n", hal->BoardNumber);
    tracePrintf("[MapRegisterCount:%x]\n", hal->MapRegisterCount);
    tracePrintf("[SpeculativeLoadFix:%x]\n", hal->SpeculativeLoadFix);
    tracePrintf("[SystemBaseAddress:%x]\n", hal->SystemBaseAddress);
}

// Configuration space goes through the platform's bus-data interface, which serialises it with
// the system's own configuration accesses (same offsets and values as cycles on 0xCF8/0xCFC).
// One aligned dword moves whatever length is asked; the length comes back when it moved.
namespace {

using BusDataAccess = ULONG (*)(BUS_DATA_TYPE, ULONG, ULONG, void*, ULONG, ULONG);

// The slot packs the device number in its low five bits and the function in the next three.
// Example: slot 0x23 is device 3, function 1.
uint32_t pci_config_dword(BusDataAccess access, uint32_t bus, uint32_t slot, uint32_t offset, void* value,
                          uint32_t length)
{
    PCI_SLOT_NUMBER s;
    s.AsULONG = 0;
    s.bits.DeviceNumber = slot & 31;
    s.bits.FunctionNumber = (slot >> 5) & 7;
    // The offset is aligned down to its dword, so offset 6 moves the dword at offset 4.
    const ULONG done = access(PCIConfiguration, bus & 0xFF, s.AsULONG, value, offset & 0xFC, 4);
    // Returns the requested length only when all four bytes moved, and 0 otherwise.
    return done == 4 ? length : 0;
}

} // namespace

// The object is not used; bus and slot come from the caller.
uint32_t halReadPCIConfig(HalObject*, uint32_t bus, uint32_t slot, uint32_t offset, uint32_t* value,
                          uint32_t length)
{
    return pci_config_dword(HalGetBusDataByOffset, bus, slot, offset, value, length);
}

uint32_t halWritePCIConfig(HalObject*, uint32_t bus, uint32_t slot, uint32_t offset, uint32_t value,
                           uint32_t length)
{
    return pci_config_dword(HalSetBusDataByOffset, bus, slot, offset, &value, length);
}

BOOLEAN halIsr(KINTERRUPT*, void* context)
{
    auto* hal = static_cast<HalObject*>(context);
    // A powered-down or removed board answers all ones, which looks like every bit pair set: it
    // is never the board's own interrupt.
    if (std::atomic_ref<int32_t>(hal->Powered).load() == 0)
        return FALSE;
    const uint32_t control = halReadRegister(hal, dspreg::HostInterrupt);
    if (control == 0xFFFFFFFFu)
        return FALSE;
    const uint32_t n = hal->SelfInterrupt & 3;
    // Both bits of the pair must be set for the interrupt to be claimed; any other state is left
    // to the other devices on the shared vector.
    if (!((control & (1u << n)) && (control & (0x10u << n))))
        return FALSE;
    // Acknowledged before the deferred call is queued, so the line is dropped while still at the
    // interrupt's level.
    halAcknowledgeInterrupt(hal);
    IoRequestDpc(hal->FunctionalDeviceObject, nullptr, hal);
    return TRUE;
}

void halDpc(KDPC*, DEVICE_OBJECT*, IRP*, void* context)
{
    auto* hal = static_cast<HalObject*>(context);
    // A handler removed after the interrupt was taken leaves null here, and the call is skipped.
    const HalHandler handler = std::atomic_ref<HalHandler>(hal->Handler).load();
    if (handler)
        handler(hal->Context);
}

void halSetPowered(HalObject* hal, bool powered)
{
    // Interlocked so that halIsr, which reads the word atomically, sees the change on any
    // processor.
    InterlockedExchange(&hal->Powered, powered ? 1 : 0);
}

} // namespace daq

// Plug and Play and power of the boards' functional devices.
#include <atomic>
#include <cstring>
#include <mutex>

#include "driver/daq/client_records.h"
#include "driver/daq/hal_object.h"
#include "driver/daq/hal_registers.h"
#include "driver/daq/hlkdaq.h"
#include "driver/daq/trace.h"

namespace daq {

using namespace kernel;

namespace {

// Every process that had the board is told it must bring the DSP up again: the board-wide flag
// and the generation each client compares with what it has seen.
void note_power_change(DSPManDevice* device)
{
    // The flag is stored before the generation moves on, so a reader that sees the new generation
    // also finds the flag set.
    std::atomic_ref<uint32_t>(device->PowerChanged).store(1);
    std::atomic_ref<uint32_t>(device->PowerGeneration).fetch_add(1);
}

// The Plug and Play state and the flags are read by DSP opens on the clients' threads.
void set_state(DSPManDevice* device, uint32_t state)
{
    std::atomic_ref<uint32_t>(device->PnpState).store(state);
}
void raise_flag(uint32_t& flag)
{
    std::atomic_ref<uint32_t>(flag).store(1);
}

DSPManDevice* extension(DEVICE_OBJECT* device)
{
    return static_cast<DSPManDevice*>(device->DeviceExtension);
}

const char* minor_name(UCHAR minor)
{
    // Indexed by minor code, so the order must follow the IRP_MN_ values. IRP_MN_0E holds the
    // place of code 0x0E, and any code past the table reads as unknown.
    static const char* const names[] = {
        "IRP_MN_START_DEVICE",
        "IRP_MN_QUERY_REMOVE_DEVICE",
        "IRP_MN_REMOVE_DEVICE",
        "IRP_MN_CANCEL_REMOVE_DEVICE",
        "IRP_MN_STOP_DEVICE",
        "IRP_MN_QUERY_STOP_DEVICE",
        "IRP_MN_CANCEL_STOP_DEVICE",
        "IRP_MN_QUERY_DEVICE_RELATIONS",
        "IRP_MN_QUERY_INTERFACE",
        "IRP_MN_QUERY_CAPABILITIES",
        "IRP_MN_QUERY_RESOURCES",
        "IRP_MN_QUERY_RESOURCE_REQUIREMENTS",
        "IRP_MN_QUERY_DEVICE_TEXT",
        "IRP_MN_FILTER_RESOURCE_REQUIREMENTS",
        "IRP_MN_0E",
        "IRP_MN_READ_CONFIG",
        "IRP_MN_WRITE_CONFIG",
        "IRP_MN_EJECT",
        "IRP_MN_SET_LOCK",
        "IRP_MN_QUERY_ID",
        "IRP_MN_QUERY_PNP_DEVICE_STATE",
        "IRP_MN_QUERY_BUS_INFORMATION",
        "IRP_MN_DEVICE_USAGE_NOTIFICATION",
        "IRP_MN_SURPRISE_REMOVAL",
    };
    return minor < std::size(names) ? names[minor] : "IRP_MN_UNKNOWN";
}

const char* state_name(uint32_t state)
{
    // Indexed by the state value, so the order must match the values of the DEVICE_STATE_
    // constants.
    static const char* const names[] = {
        "DEVICE_STATE_NEVERSTARTED",    "DEVICE_STATE_STARTED",     "DEVICE_STATE_REMOVEPENDING",
        "DEVICE_STATE_REMOVED",         "DEVICE_STATE_STOPPENDING", "DEVICE_STATE_STOPPED",
        "DEVICE_STATE_SURPRISEREMOVED",
    };
    return state < std::size(names) ? names[state] : "DEVICE_STATE_UNKNOWN";
}

NTSTATUS pass_down(DSPManDevice* device, IRP* irp)
{
    // The lower driver reuses this stack location; after IoCallDriver the IRP is no longer this
    // driver's to touch.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(device->StackDeviceObject, irp);
}

NTSTATUS complete(IRP* irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS dspmanPnpCompletion(DEVICE_OBJECT*, IRP* irp, void* context)
{
    // Pending is carried up the stack when the lower driver returned STATUS_PENDING.
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    KeSetEvent(static_cast<KEVENT*>(context), 0, FALSE);
    // Stops completion here so that the IRP comes back to forward_and_wait, whose caller then
    // finishes it with complete().
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS forward_and_wait(DSPManDevice* device, IRP* irp)
{
    // The event can live on the stack: the completion routine has already run when the call does
    // not pend, and the wait below covers the case where it does.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, dspmanPnpCompletion, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(device->StackDeviceObject, irp);
    // A request that did not pend has already run the completion routine, and the status
    // IoCallDriver returned is kept.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = irp->IoStatus.Status;
    }
    return status;
}

void wait_for(KEVENT* event)
{
    KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
}

void trace_resources(const char* title, const CM_RESOURCE_LIST* list)
{
    if (!traceLevelEnabled(TRACE_INFO) || !list)
        return;
    tracePrintf(title, list);
    tracePrintf("CM_RESOURCE_LIST:Count[%x]\n", list->Count);
    // Only the first full descriptor's partial list is walked, and at most kMaxPartialDescriptors
    // of its entries.
    const CM_PARTIAL_RESOURCE_LIST& partial = list->List[0].PartialResourceList;
    for (ULONG i = 0; i < partial.Count && i < kMaxPartialDescriptors; ++i) {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR& d = partial.PartialDescriptors[i];
        switch (d.Type) {
        case CmResourceTypeMemory:
            tracePrintf("CmResourceTypeMemory:Start[%x]:Length[%x]\n", uint32_t(d.u.Memory.Start.QuadPart),
                        d.u.Memory.Length);
            break;
        case CmResourceTypePort:
            tracePrintf("CmResourceTypePort:Start[%x]:Length[%x]\n", uint32_t(d.u.Port.Start.QuadPart),
                        d.u.Port.Length);
            break;
        case CmResourceTypeInterrupt:
            tracePrintf("CmResourceTypeInterrupt:Level[%x]:Vector[%x]:Affininty[%x]\n", d.u.Interrupt.Level,
                        d.u.Interrupt.Vector, uint32_t(d.u.Interrupt.Affinity));
            break;
        case CmResourceTypeBusNumber:
            tracePrintf("CmResourceTypeBusNumber:Start[%x]:Length[%x]\n", d.u.BusNumber.Start,
                        d.u.BusNumber.Length);
            break;
        default:
            tracePrintf("CmResourceTypeOther:Type[%x]\n", d.Type);
            break;
        }
    }
}

// The power-up restore runs once the bus driver has powered the function.
NTSTATUS power_up_completion(DEVICE_OBJECT*, IRP* irp, void* context)
{
    auto* device = static_cast<DSPManDevice*>(context);
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    HalObject* hal = device->Hal;
    // Restores the board only when the lower drivers powered the function and the hardware is
    // still present; otherwise it only releases the next power IRP.
    if (NT_SUCCESS(irp->IoStatus.Status) && hal && !device->SurpriseRemoved) {
        // Offsets 0x04 and 0x0C get the dwords saved at power-down by dspmanPowerSetPower; the
        // BARs get the configuration header read at start.
        halWritePCIConfig(hal, hal->BusNumber, hal->SlotNumber, 0x04, hal->SavedConfig[0], 4);
        halWritePCIConfig(hal, hal->BusNumber, hal->SlotNumber, 0x0C, hal->SavedConfig[1], 4);
        // The function's own BARs as they were at start: on a board behind the 21554 the
        // function is the bridge, whose first BAR is its CSR window, not an address the DSP uses.
        const unsigned bars = hal->BridgeDeviceVendorID == kBridgeDeviceVendorID ? 3 : 2;
        // Three BARs on a bridge board and two otherwise. ConfigHeader[4] is the dword at offset
        // 0x10, so bar 0 writes 0x10 from ConfigHeader[4].
        for (unsigned bar = 0; bar < bars; ++bar)
            halWritePCIConfig(hal, hal->BusNumber, hal->SlotNumber, 0x10 + 4 * bar,
                              hal->ConfigHeader[4 + bar], 4);
        // The four registers saved at power-down are written back only when halSetUpBusInterface
        // returns true.
        if (halSetUpBusInterface(hal, dspreg::BiuPowerUpValue)) {
            trace(TRACE_INFO, "dspman:Power:virgin biu control\n");
            halWriteRegister(hal, dspreg::SDRAMLimit0, hal->SavedMMIO[0]);
            halWriteRegister(hal, dspreg::SDRAMLimit1, hal->SavedMMIO[1]);
            halWriteRegister(hal, dspreg::InterruptEnable, hal->SavedMMIO[2]);
            halWriteRegister(hal, dspreg::InterruptMask, hal->SavedMMIO[3]);
        }
        halSetPowered(hal, true);
        // The SDRAM searches that were waited out at power-down may begin again.
        ExReInitializeRundownProtection(&device->SDRAMSearches);
    }
    PoStartNextPowerIrp(irp);
    // Returning STATUS_SUCCESS lets completion carry on up the stack.
    return STATUS_SUCCESS;
}

NTSTATUS dspmanPowerPassDown(DSPManDevice* device, IRP* irp)
{
    // The next power IRP is released before this one is passed down.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(device->StackDeviceObject, irp);
}

NTSTATUS dspmanPowerSetPower(DSPManDevice* device, IRP* irp)
{
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    uint32_t new_state;
    if (sl->Parameters.Power.Type == SystemPowerState) {
        trace(TRACE_INFO, "SystemContext = 0x%08x  SystemPowerState = 0x%08x\n",
              sl->Parameters.Power.SystemContext, sl->Parameters.Power.State.SystemState);
        // A system state up to and including working maps to D0; every deeper state maps to D3.
        new_state =
            sl->Parameters.Power.State.SystemState <= PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
    } else {
        trace(TRACE_INFO, "SystemContext = 0x%08x  DevicePowerState = 0x%08x\n",
              sl->Parameters.Power.SystemContext, sl->Parameters.Power.State.DeviceState);
        new_state = sl->Parameters.Power.State.DeviceState;
    }
    HalObject* hal = device->Hal;
    // A smaller device state means more power, so this branch adds power; a request for the
    // current state is passed down with nothing done.
    if (new_state < device->PowerState) {
        trace(TRACE_INFO, "dspman:Power:Adding Power %x\n", new_state);
        note_power_change(device);
        // Recorded before the lower driver finishes, so that a later request is compared with the
        // state being entered.
        device->PowerState = new_state;
        // The restore writes to the function, which the bus driver powers first: it runs in the
        // completion of the lower driver's request.
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, power_up_completion, device, TRUE, TRUE, TRUE);
        return PoCallDriver(device->StackDeviceObject, irp);
    }
    if (new_state > device->PowerState) {
        trace(TRACE_INFO, "dspman:Power:Removing Power %x\n", new_state);
        note_power_change(device);
        // The bus driver takes the board's power, and its SDRAM with it, once this request is
        // passed down: no search may still be reading it then.
        ExWaitForRundownProtectionRelease(&device->SDRAMSearches);
        if (hal && !device->SurpriseRemoved) {
            // Saved before halStopDSP, so that power_up_completion can write back what the board
            // held.
            hal->SavedMMIO[0] = halReadRegister(hal, dspreg::SDRAMLimit0);
            hal->SavedMMIO[1] = halReadRegister(hal, dspreg::SDRAMLimit1);
            hal->SavedMMIO[2] = halReadRegister(hal, dspreg::InterruptEnable);
            hal->SavedMMIO[3] = halReadRegister(hal, dspreg::InterruptMask);
            halReadPCIConfig(hal, hal->BusNumber, hal->SlotNumber, 0x04, &hal->SavedConfig[0], 4);
            halReadPCIConfig(hal, hal->BusNumber, hal->SlotNumber, 0x0C, &hal->SavedConfig[1], 4);
            halStopDSP(hal);
            halSetPowered(hal, false);
        }
        device->PowerState = new_state;
    }
    return dspmanPowerPassDown(device, irp);
}

} // namespace

NTSTATUS dspmanCheckIdle(DSPManDevice* device)
{
    // Idle only with no references at all; a single open reference makes a query-remove or
    // query-stop fail.
    return std::atomic_ref<int32_t>(device->References).load() == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS dspmanPnpAddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physical_device)
{
    DSPManGlobal* global = dspman_global();
    DEVICE_OBJECT* fdo = nullptr;
    uint32_t board = 0;
    // Takes the first free board number whose device name is also free. A device added but not yet
    // started has no BoardList entry, so the collision on its name moves the search on to the next
    // number.
    for (; board < global->MaximumBoards; ++board) {
        if (global->BoardList[board])
            continue;
        char name[64];
        strSprintf(name, kBoardDeviceFormat, int(board));
        ANSI_STRING ansi;
        RtlInitAnsiString(&ansi, name);
        UNICODE_STRING device_name;
        if (!NT_SUCCESS(RtlAnsiStringToUnicodeString(&device_name, &ansi, TRUE))) {
            trace(TRACE_FAIL, "dspman:dspmanPnpAddDevice:RtlAnsiStringToUnicodeString:FAIL\n");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        const NTSTATUS status =
            IoCreateDevice(driver, sizeof(DSPManDevice), &device_name, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
        RtlFreeUnicodeString(&device_name);
        if (NT_SUCCESS(status))
            break;
        if (status == STATUS_OBJECT_NAME_EXISTS || status == STATUS_OBJECT_NAME_COLLISION) {
            trace(TRACE_FAIL, "dspman:halCreate:IoCreateDevice:STATUS_OBJECT_NAME_EXISTS\n");
            continue;
        }
        trace(TRACE_FAIL, "dspman:halCreate:IoCreateDevice:FAIL[%x]\n", status);
        return status;
    }
    // Reached when every board number is listed or every free number's name is already in use.
    if (!fdo)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The I/O manager does not send requests to a device object until this flag is cleared.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    DEVICE_OBJECT* lower = IoAttachDeviceToDeviceStack(fdo, physical_device);
    if (!lower) {
        trace(TRACE_FAIL, "dspman:dspmanPnpAddDevice:IoAttachDeviceToDeviceStack:FAIL\n");
        IoDeleteDevice(fdo);
        return STATUS_UNSUCCESSFUL;
    }
    DSPManDevice* device = extension(fdo);
    device->FunctionalDeviceObject = fdo;
    device->PhysicalDeviceObject = physical_device;
    // Every IRP this driver passes down goes to this lower device.
    device->StackDeviceObject = lower;
    set_state(device, DEVICE_STATE_NEVERSTARTED);
    // The number is held only by the device name until start, when BoardList gets its entry.
    device->BoardNumber = board;
    device->PowerState = PowerDeviceD0;
    return STATUS_SUCCESS;
}

bool dspmanPciFindDevice(uint16_t vendor, uint16_t device_id, uint32_t memory_address, uint32_t* bus_out,
                         uint32_t* slot_out)
{
    // Every bus number is searched: bus numbers need not be dense, and a bus with nothing on it
    // must not hide the boards on the buses after it.
    for (uint32_t bus = 0; bus < 256; ++bus) {
        for (uint32_t dev = 0; dev < 32; ++dev) {
            for (uint32_t fn = 0; fn < 8; ++fn) {
                PCI_SLOT_NUMBER slot;
                slot.AsULONG = 0;
                slot.bits.DeviceNumber = dev;
                slot.bits.FunctionNumber = fn;
                uint32_t header[16];
                std::memset(header, 0xFF, sizeof(header));
                // HalGetBusData returns 0 for a bus that does not exist, so the rest of that bus
                // is skipped. A short read or vendor 0xFFFF means there is no function at that
                // slot.
                const ULONG got = HalGetBusData(PCIConfiguration, bus, slot.AsULONG, header, sizeof(header));
                if (got == 0)
                    goto next_bus; // no such bus
                if ((header[0] & 0xFFFF) == 0xFFFF || got < sizeof(header))
                    continue;
                // Vendor is in the low 16 bits of dword 0 and device in the high 16. BAR0's low
                // four flag bits are masked before it is compared with the resource's start. A
                // match packs the device into bits 0-4 and the function into bits 5-7, which
                // dspmanPnpStartDevice unpacks.
                if ((header[0] & 0xFFFF) == vendor && (header[0] >> 16) == device_id &&
                    (header[4] & ~0xFu) == memory_address) {
                    *bus_out = bus;
                    *slot_out = dev | (fn << 5);
                    return true;
                }
            }
        }
    next_bus:;
    }
    return false;
}

NTSTATUS dspmanPnpStartDevice(DEVICE_OBJECT* fdo, IRP* irp)
{
    DSPManDevice* device = extension(fdo);
    trace(TRACE_INFO, "dspmanPnpStartDevice:FunctionalDeviceObject[%x]:Irp[%x]\n", fdo, irp);
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    const CM_RESOURCE_LIST* raw = sl->Parameters.StartDevice.AllocatedResources;
    const CM_RESOURCE_LIST* translated = sl->Parameters.StartDevice.AllocatedResourcesTranslated;
    trace_resources("dspmanPnpStartDevice:RAW RESOURCES[%x]\n", raw);
    trace_resources("dspmanPnpStartDevice:TRANSLATED RESOURCES[%x]\n", translated);
    if (!translated || translated->Count < 1) {
        trace(TRACE_FAIL, "dspmanPnpStartDevice:No Resources:FAIL\n");
        return STATUS_UNSUCCESSFUL;
    }
    const CM_PARTIAL_RESOURCE_LIST& list = translated->List[0].PartialResourceList;
    const CM_PARTIAL_RESOURCE_DESCRIPTOR* memory[3] = {};
    const CM_PARTIAL_RESOURCE_DESCRIPTOR* interrupt = nullptr;
    const CM_PARTIAL_RESOURCE_DESCRIPTOR* bus_number = nullptr;
    unsigned memories = 0;
    // Keeps the first three memory ranges in their order, plus the first interrupt and the first
    // bus number; later ones of each kind are ignored.
    for (ULONG i = 0; i < list.Count && i < kMaxPartialDescriptors; ++i) {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR& d = list.PartialDescriptors[i];
        if (d.Type == CmResourceTypeMemory && memories < 3)
            memory[memories++] = &d;
        else if (d.Type == CmResourceTypeInterrupt && !interrupt)
            interrupt = &d;
        else if (d.Type == CmResourceTypeBusNumber && !bus_number)
            bus_number = &d;
    }
    if (memories == 0 || !interrupt) {
        trace(TRACE_FAIL, "dspmanPnpStartDevice:No DSP Device Found:FAIL\n");
        return STATUS_UNSUCCESSFUL;
    }
    // The first memory range identifies the board: its start must equal BAR0 of a function with
    // one of the known identities, tried in board_identities() order.
    const auto first_memory = static_cast<uint32_t>(memory[0]->u.Memory.Start.QuadPart);
    uint32_t bus = 0, slot = 0;
    const PciIdentity* found = nullptr;
    for (const PciIdentity& id : board_identities()) {
        if (dspmanPciFindDevice(id.vendor, id.device, first_memory, &bus, &slot)) {
            found = &id;
            break;
        }
    }
    if (!found) {
        trace(TRACE_FAIL, "dspmanPnpStartDevice:No DSP Device Found:FAIL\n");
        return STATUS_UNSUCCESSFUL;
    }
    // The one identity treated as a bridge decides both how many memory ranges are needed and
    // which of them hold SDRAM and registers.
    const bool bridge = found->vendor == 0x1011 && found->device == 0x0046;
    // The bridge's own window comes first: its board needs three memory resources.
    if (memories < (bridge ? 3u : 2u)) {
        trace(TRACE_FAIL, "dspmanPnpStartDevice:Memory Resources[%x]:FAIL\n", memories);
        return STATUS_UNSUCCESSFUL;
    }

    HalParameters params{};
    PCI_SLOT_NUMBER pci_slot;
    pci_slot.AsULONG = 0;
    pci_slot.bits.DeviceNumber = slot & 31;
    pci_slot.bits.FunctionNumber = (slot >> 5) & 7;
    // This header is what power_up_completion later writes the BARs back from.
    if (HalGetBusData(PCIConfiguration, bus, pci_slot.AsULONG, params.ConfigHeader,
                      sizeof(params.ConfigHeader)) != sizeof(params.ConfigHeader)) {
        trace(TRACE_FAIL, "dspmanPnpStartDevice:HalGetBusData:PCIConfig:FAIL\n");
        return STATUS_UNSUCCESSFUL;
    }
    if (traceLevelEnabled(TRACE_INFO)) {
        for (uint32_t word = 0; word < 16; ++word) {
            uint32_t value = 0;
            halReadPCIConfig(nullptr, bus, slot, word * 4, &value, 4);
            tracePrintf("Register #0x%x = [0x%x]\n", word * 4, value);
        }
    }
    params.BusNumber = bus;
    params.SlotNumber = slot;
    // Worked case: on a bridge board memory[0] is the bridge's window, so SDRAM is memory[1] and
    // registers are memory[2]; otherwise SDRAM is memory[0] and registers are memory[1].
    const CM_PARTIAL_RESOURCE_DESCRIPTOR* sdram = bridge ? memory[1] : memory[0];
    const CM_PARTIAL_RESOURCE_DESCRIPTOR* mmio = bridge ? memory[2] : memory[1];
    if (bridge) {
        // Vendor in the low half and device in the high half, the layout that power_up_completion
        // compares with kBridgeDeviceVendorID.
        params.BridgeDeviceVendorID = uint32_t(found->vendor) | uint32_t(found->device) << 16;
        params.BridgeSubsystemID = params.ConfigHeader[0x2C / 4];
        params.BridgeClassRevisionID = params.ConfigHeader[0x08 / 4];
    } else {
        params.TMDeviceVendorID = params.ConfigHeader[0];
        params.TMSubsystemID = params.ConfigHeader[0x2C / 4];
        params.TMClassRevisionID = params.ConfigHeader[0x08 / 4];
    }
    params.SDRAMAddress = static_cast<uint64_t>(sdram->u.Memory.Start.QuadPart);
    params.SDRAMLength = sdram->u.Memory.Length;
    params.MMIOAddress = static_cast<uint64_t>(mmio->u.Memory.Start.QuadPart);
    params.MMIOLength = mmio->u.Memory.Length;
    params.InterruptLevel = static_cast<uint8_t>(interrupt->u.Interrupt.Level);
    params.InterruptVector = interrupt->u.Interrupt.Vector;
    params.InterruptAffinity = interrupt->u.Interrupt.Affinity;
    // 1 for a latched interrupt, 0 for a level-sensitive one.
    params.InterruptMode = (interrupt->Flags & CM_RESOURCE_INTERRUPT_LATCHED) ? 1 : 0;
    // A bus-number resource, when present, replaces the bus found by the search.
    if (bus_number)
        params.BusNumber = bus_number->u.BusNumber.Start;
    params.PhysicalDeviceObject = device->PhysicalDeviceObject;
    params.FunctionalDeviceObject = device->FunctionalDeviceObject;
    params.StackDeviceObject = device->StackDeviceObject;

    DSPManDevice* started = dspmanInit(device->BoardNumber, &params);
    if (!started) {
        trace(TRACE_FAIL, "dspmanPnpStartDevice:dspmanInit:FAIL\n");
        return STATUS_UNSUCCESSFUL;
    }
    // Entered whole, under the client lock that every open and request holds while it looks at
    // the list.
    DSPManGlobal* global = dspman_global();
    std::lock_guard<std::recursive_mutex> lock(client_lock());
    std::atomic_ref<uint32_t>(started->Retiring).store(0); // a board started again after a stop
    global->BoardList[device->BoardNumber] = started;
    global->BoardCount++;
    return STATUS_SUCCESS;
}

void dspmanPnpStopBoard(DEVICE_OBJECT* fdo)
{
    DSPManDevice* device = extension(fdo);
    DSPManGlobal* global = dspman_global();
    if (!global || global->BoardList[device->BoardNumber] != device)
        return; // not started: nothing to tear down
    // Runs before the client lock is taken; only the teardown and the list update below hold it.
    dspmanRetireBoardClients(device);
    // The teardown and the list entry go together under the client lock: an open or a request
    // that holds it sees the board whole or not at all.
    std::lock_guard<std::recursive_mutex> lock(client_lock());
    dspmanTerm(device->BoardNumber);
    global->BoardList[device->BoardNumber] = nullptr;
    global->BoardCount--;
}

NTSTATUS dspmanPnp(DEVICE_OBJECT* fdo, IRP* irp)
{
    DSPManDevice* device = extension(fdo);
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    const UCHAR minor = sl->MinorFunction;
    trace(TRACE_INFO, "dspmanPnp:FunctionalDeviceObject[%x]:Irp[%x]\n", fdo, irp);
    trace(TRACE_INFO, "dspmanPnp:MinorCode[%s]:State[%s]\n", minor_name(minor), state_name(device->PnpState));
    // One snapshot of the state serves every test below, even where set_state changes it during
    // the request.
    const uint32_t state = device->PnpState;

    switch (minor) {
    case IRP_MN_START_DEVICE:
        // A board stopped for a resource rebalance is started again: passing the start down
        // alone would report success for a board that stays torn down.
        if (state == DEVICE_STATE_NEVERSTARTED || state == DEVICE_STATE_STARTED ||
            state == DEVICE_STATE_STOPPED) {
            // The lower drivers start first. Only a board not already started is then set up by
            // dspmanPnpStartDevice, and a failure there completes the IRP with that status.
            NTSTATUS status = forward_and_wait(device, irp);
            if (NT_SUCCESS(status) && state != DEVICE_STATE_STARTED)
                status = dspmanPnpStartDevice(fdo, irp);
            if (NT_SUCCESS(status))
                set_state(device, DEVICE_STATE_STARTED);
            return complete(irp, status);
        }
        // In any other state (pending or removed) the start is only passed on.
        return pass_down(device, irp);

    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
        // Only a started board is checked; in any other state the query goes down unchanged.
        if (state == DEVICE_STATE_STARTED) {
            // The pending state is set before the idle test, so that an open that comes after
            // the test sees it and is refused.
            set_state(device, minor == IRP_MN_QUERY_REMOVE_DEVICE ? DEVICE_STATE_REMOVEPENDING
                                                                  : DEVICE_STATE_STOPPENDING);
            const NTSTATUS idle = dspmanCheckIdle(device);
            if (!NT_SUCCESS(idle)) {
                set_state(device, DEVICE_STATE_STARTED);
                // A busy board fails the query here and goes back to STARTED, so the query is not
                // passed down.
                return complete(irp, idle);
            }
            // An idle board waits on RemoveEvent before the query goes down with success.
            wait_for(&device->RemoveEvent);
            irp->IoStatus.Status = STATUS_SUCCESS;
        }
        return pass_down(device, irp);

    case IRP_MN_REMOVE_DEVICE:
        // A board that is still set up is torn down whatever state the removal finds it in (a
        // removal after an accepted query-stop, say): deleting the device alone would leave its
        // tables allocated and its board entry pointing at the freed record.
        if (state == DEVICE_STATE_STARTED || state == DEVICE_STATE_REMOVEPENDING ||
            state == DEVICE_STATE_SURPRISEREMOVED || board_device(device->BoardNumber) == device) {
            // Removed is raised and the state set before the wait on RemoveEvent; only after that
            // wait is the board torn down.
            raise_flag(device->Removed);
            set_state(device, DEVICE_STATE_REMOVED);
            wait_for(&device->RemoveEvent);
            dspmanPnpStopBoard(fdo);
        } else {
            set_state(device, DEVICE_STATE_REMOVED);
        }
        {
            irp->IoStatus.Status = STATUS_SUCCESS;
            // The removal goes down before the device is detached and deleted, and the IRP is not
            // touched after pass_down.
            const NTSTATUS status = pass_down(device, irp);
            IoDetachDevice(device->StackDeviceObject);
            IoDeleteDevice(fdo);
            return status;
        }

    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE: {
        const uint32_t pending =
            minor == IRP_MN_CANCEL_REMOVE_DEVICE ? DEVICE_STATE_REMOVEPENDING : DEVICE_STATE_STOPPENDING;
        // A cancel that does not match the pending kind, or that arrives with nothing pending,
        // passes straight down.
        if (state != pending)
            return pass_down(device, irp);
        // The lower drivers finish the cancel before the board counts as started again.
        const NTSTATUS status = forward_and_wait(device, irp);
        set_state(device, DEVICE_STATE_STARTED);
        return complete(irp, status);
    }

    case IRP_MN_STOP_DEVICE:
        // Only a stop after an accepted query-stop tears the board down; the board stays unlisted
        // until a later start, which dspmanPnp accepts from STOPPED.
        if (state == DEVICE_STATE_STOPPENDING) {
            raise_flag(device->Stopped);
            set_state(device, DEVICE_STATE_STOPPED);
            // StopEvent must be set before the teardown can begin.
            wait_for(&device->StopEvent);
            dspmanPnpStopBoard(fdo);
            irp->IoStatus.Status = STATUS_SUCCESS;
        }
        return pass_down(device, irp);

    case IRP_MN_SURPRISE_REMOVAL:
        // The hardware is gone: its interrupt is never claimed again, new DSP opens are refused
        // and every process is told that the board must be brought up again.
        raise_flag(device->SurpriseRemoved);
        raise_flag(device->Removed);
        note_power_change(device);
        // No teardown happens here; IRP_MN_REMOVE_DEVICE later tears down a board that is still
        // listed as this device.
        if (device->Hal)
            halSetPowered(device->Hal, false);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return pass_down(device, irp);

    default:
        return pass_down(device, irp);
    }
}

NTSTATUS dspmanPower(DEVICE_OBJECT* fdo, IRP* irp)
{
    DSPManDevice* device = extension(fdo);
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    trace(TRACE_INFO, "dspmanPower:DeviceObject[%x]:Irp[%x]\n", fdo, irp);
    // Only traces whether the board is idle; nothing below depends on the result.
    trace(TRACE_INFO, "dspmanPower:dspmanDeviceCanRemove = %x\n", dspmanCheckIdle(device));
    switch (sl->MinorFunction) {
    case IRP_MN_SET_POWER:
        trace(TRACE_INFO, "IRP_MN_SET_POWER\n");
        return dspmanPowerSetPower(device, irp);
    case IRP_MN_WAIT_WAKE:
        trace(TRACE_INFO, "IRP_MN_WAIT_WAKE\n");
        // Wait-wake, power-sequence and query-power requests are only traced and passed down, so
        // this driver refuses none of them.
        break;
    case IRP_MN_POWER_SEQUENCE:
        trace(TRACE_INFO, "IRP_MN_POWER_SEQUENCE\n");
        break;
    case IRP_MN_QUERY_POWER:
        trace(TRACE_INFO, "IRP_MN_QUERY_POWER\n");
        break;
    default:
        trace(TRACE_INFO, "Unsupported IRP_MN_Xxx (0x%08x)\n", sl->MinorFunction);
        break;
    }
    return dspmanPowerPassDown(device, irp);
}

} // namespace daq

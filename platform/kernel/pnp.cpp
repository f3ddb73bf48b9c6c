/*
 * Builds a plug-and-play bus for a function driver: the constructor loads a bus driver and creates
 * one bus device object for each PCI function of the machine whose vendor and device IDs are
 * wanted. Each PnpManager request builds one PnP or power IRP, sends it to the top of that
 * device's stack, waits for completion and returns the final status. At the bottom, the bus
 * driver's dispatch routines complete the IRPs, turn the function's configuration space and the
 * board's DSP power on and off, and can be told to fail or leave pending the next start.
 * Per-device state lives in each device's PdoExtension; added_ records which devices AddDevice
 * accepted so that system power reaches only those.
 */
#include "platform/kernel/pnp.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/kernel/fault_injection.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "vboard/dsp/powered_device.h"
#include "vboard/machine.h"

namespace kernel {
namespace {

// start_failure and pend_start each apply to the next start only; gone stops later power changes
// after a surprise removal.
struct PdoExtension
{
    vboard::PciAddress address;
    DEVICE_POWER_STATE power;
    NTSTATUS start_failure;
    bool pend_start;
    bool gone;
    std::thread* pending; // completes a start that was left pending
};

PdoExtension* ext(DEVICE_OBJECT* pdo)
{
    return static_cast<PdoExtension*>(pdo->DeviceExtension);
}

// Waits for the thread that completed a pending start; run before the next start, after every send
// and on destruction, so no such thread outlives its IRP.
void join_pending(PdoExtension* e)
{
    if (e->pending) {
        e->pending->join();
        delete e->pending;
        e->pending = nullptr;
    }
}

vboard::Board* board_of(const vboard::PciAddress& address)
{
    for (auto& board : vboard::Machine::instance().boards())
        for (const auto& f : board->functions())
            if (f.address == address)
                return board.get();
    return nullptr;
}

const vboard::FunctionInfo* function_of(const vboard::PciAddress& address)
{
    if (vboard::Board* board = board_of(address))
        for (const auto& f : board->functions())
            if (f.address == address)
                return &f;
    return nullptr;
}

// Null when there is no board or its DSP registers are not a PoweredDevice.
std::shared_ptr<vboard::dsp::PoweredDevice> powered(const vboard::PciAddress& address)
{
    vboard::Board* board = board_of(address);
    if (!board)
        return nullptr;
    return std::dynamic_pointer_cast<vboard::dsp::PoweredDevice>(board->dsp_registers());
}

// D3 takes the function's configuration with it: command, BARs, cache line and latency.
void power_function(PdoExtension* e, DEVICE_POWER_STATE state)
{
    // A repeated state does nothing, so the configuration is cleared once per entry into D3.
    if (e->power == state)
        return;
    e->power = state;
    if (state == PowerDeviceD3) {
        if (auto space = vboard::Machine::instance().pci().function(e->address)) {
            // The command register is cleared, which stops the function decoding memory and I/O
            // and mastering the bus.
            space->set16(0x04, 0);
            // Clears cache line size and latency timer and keeps header type and BIST.
            space->set32(0x0C, space->get32(0x0C) & 0xFFFF0000u);
            // Only the low four type bits of each of the six BARs survive: 0xF0000008 becomes 0x8.
            for (uint8_t bar = 0x10; bar <= 0x24; bar += 4)
                space->set32(bar, space->get32(bar) & 0xFu);
        }
    }
    if (auto device = powered(e->address))
        device->set_power_state(state);
}

NTSTATUS bus_pnp(DEVICE_OBJECT* pdo, IRP* irp)
{
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    PdoExtension* e = ext(pdo);
    // Starts as the status the IRP arrived with, which send sets to STATUS_NOT_SUPPORTED for PnP.
    NTSTATUS status = irp->IoStatus.Status;
    switch (sl->MinorFunction) {
    case IRP_MN_START_DEVICE:
        // A thread left from an earlier pending start is joined before e->pending is reused.
        join_pending(e);
        if (fault::point("bus driver start"))
            e->start_failure = STATUS_INSUFFICIENT_RESOURCES;
        if (e->start_failure != STATUS_SUCCESS) {
            status = e->start_failure;
            // The failure applies once; the next start succeeds unless set again.
            e->start_failure = STATUS_SUCCESS;
            break;
        }
        // Powered up before the IRP completes, so the function is in D0 when the start finishes.
        power_function(e, PowerDeviceD0);
        if (e->pend_start) {
            e->pend_start = false;
            IoMarkIrpPending(irp);
            // Completed from another thread; send waits on the IRP's event and joins this thread
            // afterwards.
            e->pending = new std::thread([irp] {
                irp->IoStatus.Status = STATUS_SUCCESS;
                IoCompleteRequest(irp, IO_NO_INCREMENT);
            });
            return STATUS_PENDING;
        }
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
        status = STATUS_SUCCESS;
        break;
    default:
        break; // not handled: the status stays as it came
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS bus_power(DEVICE_OBJECT* pdo, IRP* irp)
{
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    PdoExtension* e = ext(pdo);
    if (sl->MinorFunction == IRP_MN_SET_POWER) {
        DEVICE_POWER_STATE state;
        // A system state of Working or below means D0, any deeper one D3.
        if (sl->Parameters.Power.Type == DevicePowerState)
            state = sl->Parameters.Power.State.DeviceState;
        else
            state =
                sl->Parameters.Power.State.SystemState <= PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
        // A removed device keeps its last state, and values outside D0..D3 are ignored.
        if (!e->gone && state >= PowerDeviceD0 && state <= PowerDeviceD3)
            power_function(e, state);
    }
    // Called before completion so the next power IRP can proceed.
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS bus_other(DEVICE_OBJECT*, IRP* irp)
{
    const NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS bus_entry(DRIVER_OBJECT* driver, UNICODE_STRING*)
{
    // Every major function first completes with the status unchanged; only PnP and power are then
    // handled.
    for (auto& f : driver->MajorFunction)
        f = bus_other;
    driver->MajorFunction[IRP_MJ_PNP] = bus_pnp;
    driver->MajorFunction[IRP_MJ_POWER] = bus_power;
    return STATUS_SUCCESS;
}

void add_memory(CM_PARTIAL_RESOURCE_LIST& list, uint32_t base, uint32_t length)
{
    // A full list drops the descriptor silently.
    if (list.Count >= kMaxPartialDescriptors)
        return;
    auto& d = list.PartialDescriptors[list.Count++];
    d.Type = CmResourceTypeMemory;
    d.ShareDisposition = 1;
    d.u.Memory.Start.QuadPart = base;
    d.u.Memory.Length = length;
}

// The resource lists the bus driver hands out, built from the machine.
void build_resources(DEVICE_OBJECT* pdo, CM_RESOURCE_LIST* raw, CM_RESOURCE_LIST* translated)
{
    std::memset(raw, 0, sizeof(*raw));
    std::memset(translated, 0, sizeof(*translated));
    const vboard::PciAddress address = ext(pdo)->address;
    raw->Count = translated->Count = 1;
    raw->List[0].InterfaceType = translated->List[0].InterfaceType = PCIBus;
    raw->List[0].BusNumber = translated->List[0].BusNumber = address.bus;
    auto& r = raw->List[0].PartialResourceList;
    auto& t = translated->List[0].PartialResourceList;
    r.Version = t.Version = 1;
    r.Revision = t.Revision = 1;
    const vboard::FunctionInfo* f = function_of(address);
    const vboard::Board* board = board_of(address);
    if (f) {
        for (const auto& bar : f->bars) {
            // Only 32-bit memory BARs become resources, with the same values in the raw and
            // translated lists.
            if (bar.kind != vboard::BarKind::memory32)
                continue;
            add_memory(r, bar.base, bar.length);
            add_memory(t, bar.base, bar.length);
        }
    }
    // The interrupt needs a free slot; raw level and vector are the board's line, while the
    // translated level is the IRQL device_irql gives for that line.
    if (board && r.Count < kMaxPartialDescriptors) {
        const ULONG line = board->interrupt_line();
        auto& ri = r.PartialDescriptors[r.Count++];
        ri.Type = CmResourceTypeInterrupt;
        ri.ShareDisposition = CmResourceShareShared;
        ri.Flags = 0; // level-sensitive
        ri.u.Interrupt.Level = line;
        ri.u.Interrupt.Vector = line;
        ri.u.Interrupt.Affinity = 1;
        auto& ti = t.PartialDescriptors[t.Count++];
        ti = ri;
        ti.u.Interrupt.Level = device_irql(line);
        ti.u.Interrupt.Vector = line;
    }
}

} // namespace

PnpManager::PnpManager(DRIVER_OBJECT* function_driver, std::vector<PciIdentity> ids)
    : function_driver_(function_driver)
{
    NTSTATUS status = STATUS_SUCCESS;
    bus_driver_ = load_driver("pci", bus_entry,
                              "\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\pci", &status);
    vboard::Machine& machine = vboard::Machine::instance();
    for (const vboard::PciAddress& address : machine.pci().functions()) {
        // The dword at configuration offset 0 holds the vendor ID in its low half and the device
        // ID in its high half.
        const uint32_t id = machine.pci().config_read(address.bus, address.device, address.function, 0, 4);
        bool wanted = false;
        for (const PciIdentity& i : ids)
            wanted |= (id & 0xFFFF) == i.vendor && (id >> 16) == i.device;
        if (!wanted)
            continue;
        DEVICE_OBJECT* pdo = nullptr;
        // A function whose device cannot be created is skipped silently.
        if (!NT_SUCCESS(IoCreateDevice(bus_driver_, sizeof(PdoExtension), nullptr, FILE_DEVICE_UNKNOWN, 0,
                                       FALSE, &pdo)))
            continue;
        pdo->Flags &= ~DO_DEVICE_INITIALIZING;
        *ext(pdo) = PdoExtension{address, PowerDeviceD0, STATUS_SUCCESS, false, false, nullptr};
        pdos_.push_back(pdo);
        // added_ runs parallel to pdos_, one flag per index.
        added_.push_back(false);
    }
}

PnpManager::~PnpManager()
{
    // Presence is restored after a surprise removal before the device is deleted.
    for (DEVICE_OBJECT* pdo : pdos_) {
        join_pending(ext(pdo));
        if (pdo->AttachedDevice)
            std::fprintf(stderr, "kernel: bus device deleted with a function device still attached\n");
        if (auto device = powered(ext(pdo)->address))
            device->set_present(true);
        IoDeleteDevice(pdo);
    }
    unload_driver(bus_driver_);
}

DEVICE_OBJECT* PnpManager::fdo(size_t index) const
{
    // The top of the stack; null when nothing is attached above the bus device.
    DEVICE_OBJECT* top = IoGetAttachedDevice(pdos_.at(index));
    return top == pdos_.at(index) ? nullptr : top;
}

NTSTATUS PnpManager::add_device(size_t index)
{
    IrqlScope level(PASSIVE_LEVEL);
    PDRIVER_ADD_DEVICE add = function_driver_->DriverExtension->AddDevice;
    if (!add)
        return STATUS_NOT_SUPPORTED;
    const NTSTATUS status = add(function_driver_, pdos_.at(index));
    // Only a successful AddDevice marks the index for system power.
    if (NT_SUCCESS(status))
        added_[index] = true;
    return status;
}

NTSTATUS PnpManager::send(size_t index, UCHAR major, UCHAR minor, const IO_STACK_LOCATION* parameters)
{
    DEVICE_OBJECT* top = IoGetAttachedDevice(pdos_.at(index));
    IRP* irp = IoAllocateIrp(top->StackSize, FALSE);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // IoCompleteRequest signals this event, which the wait below needs before the IRP can be
    // freed.
    irp->UserEvent = &done;
    irp->RequestorMode = KernelMode;
    // An unhandled PnP request reports STATUS_NOT_SUPPORTED; a power request defaults to success.
    irp->IoStatus.Status = major == IRP_MJ_PNP ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
    // The next stack location becomes the top driver's current one when IoCallDriver passes the
    // IRP down.
    IO_STACK_LOCATION* sl = IoGetNextIrpStackLocation(irp);
    if (parameters)
        sl->Parameters = parameters->Parameters;
    sl->MajorFunction = major;
    sl->MinorFunction = minor;
    IoCallDriver(top, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    join_pending(ext(pdos_.at(index)));
    return status;
}

NTSTATUS PnpManager::start(size_t index)
{
    IrqlScope level(PASSIVE_LEVEL);
    // Both lists are freed as soon as send returns, so the driver can use them only while the
    // start IRP is in progress.
    auto* raw = static_cast<CM_RESOURCE_LIST*>(
        ExAllocatePoolWithTag(PagedPool, sizeof(CM_RESOURCE_LIST), make_tag("PnpR")));
    auto* translated = static_cast<CM_RESOURCE_LIST*>(
        ExAllocatePoolWithTag(PagedPool, sizeof(CM_RESOURCE_LIST), make_tag("PnpR")));
    if (!raw || !translated) {
        if (raw)
            ExFreePool(raw);
        if (translated)
            ExFreePool(translated);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    build_resources(pdos_.at(index), raw, translated);
    IO_STACK_LOCATION p{};
    p.Parameters.StartDevice.AllocatedResources = raw;
    p.Parameters.StartDevice.AllocatedResourcesTranslated = translated;
    const NTSTATUS status = send(index, IRP_MJ_PNP, IRP_MN_START_DEVICE, &p);
    ExFreePool(raw);
    ExFreePool(translated);
    return status;
}

NTSTATUS PnpManager::query_remove(size_t index)
{
    IrqlScope level(PASSIVE_LEVEL);
    return send(index, IRP_MJ_PNP, IRP_MN_QUERY_REMOVE_DEVICE, nullptr);
}

NTSTATUS PnpManager::cancel_remove(size_t index)
{
    IrqlScope level(PASSIVE_LEVEL);
    return send(index, IRP_MJ_PNP, IRP_MN_CANCEL_REMOVE_DEVICE, nullptr);
}

NTSTATUS PnpManager::remove(size_t index)
{
    IrqlScope level(PASSIVE_LEVEL);
    const NTSTATUS status = send(index, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE, nullptr);
    // Cleared whatever the status, so later system power skips this device.
    added_[index] = false;
    return status;
}

NTSTATUS PnpManager::query_stop(size_t index)
{
    IrqlScope level(PASSIVE_LEVEL);
    return send(index, IRP_MJ_PNP, IRP_MN_QUERY_STOP_DEVICE, nullptr);
}

NTSTATUS PnpManager::cancel_stop(size_t index)
{
    IrqlScope level(PASSIVE_LEVEL);
    return send(index, IRP_MJ_PNP, IRP_MN_CANCEL_STOP_DEVICE, nullptr);
}

NTSTATUS PnpManager::stop(size_t index)
{
    IrqlScope level(PASSIVE_LEVEL);
    return send(index, IRP_MJ_PNP, IRP_MN_STOP_DEVICE, nullptr);
}

NTSTATUS PnpManager::surprise_removal(size_t index)
{
    IrqlScope level(PASSIVE_LEVEL);
    PdoExtension* e = ext(pdos_.at(index));
    // Marked gone and absent before the IRP, so the driver's handling already sees the device
    // missing.
    e->gone = true;
    if (auto device = powered(e->address))
        device->set_present(false);
    return send(index, IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL, nullptr);
}

NTSTATUS PnpManager::set_device_power(size_t index, DEVICE_POWER_STATE state)
{
    IrqlScope level(PASSIVE_LEVEL);
    IO_STACK_LOCATION p{};
    p.Parameters.Power.Type = DevicePowerState;
    p.Parameters.Power.State.DeviceState = state;
    return send(index, IRP_MJ_POWER, IRP_MN_SET_POWER, &p);
}

NTSTATUS PnpManager::set_system_power(SYSTEM_POWER_STATE state)
{
    IrqlScope level(PASSIVE_LEVEL);
    IO_STACK_LOCATION p{};
    p.Parameters.Power.Type = SystemPowerState;
    p.Parameters.Power.State.SystemState = state;
    NTSTATUS result = STATUS_SUCCESS;
    const size_t n = pdos_.size();
    for (size_t k = 0; k < n; ++k) {
        // Powering up visits devices in index order, powering down in reverse: with three devices,
        // Working gives 0, 1, 2 and a sleep state 2, 1, 0.
        const size_t index = state <= PowerSystemWorking ? k : n - 1 - k;
        if (!added_[index])
            continue;
        const NTSTATUS status = send(index, IRP_MJ_POWER, IRP_MN_SET_POWER, &p);
        // Every device is still sent the IRP; the last failure is returned.
        if (!NT_SUCCESS(status))
            result = status;
    }
    return result;
}

void PnpManager::fail_next_start(size_t index, NTSTATUS status)
{
    // Used once, by the next START_DEVICE, which then resets it to success.
    ext(pdos_.at(index))->start_failure = status;
}
void PnpManager::pend_next_start(size_t index)
{
    ext(pdos_.at(index))->pend_start = true;
}

} // namespace kernel

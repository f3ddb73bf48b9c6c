/*
 * Keeps a process-wide registry of named devices and symbolic links behind one mutex, and builds
 * the driver-facing device, link and request calls on it. IoCreateDevice enters each device by
 * lower-cased name and pushes it onto its driver's list. Links map a prefix-stripped, lower-cased
 * name to a device name that is resolved only at lookup. A request packet carries its stack
 * locations in the same allocation: IoCallDriver moves one location down per layer, and
 * IoCompleteRequest walks back up, running completion routines and finally signalling the packet's
 * event. Live counts of devices, links and packets are kept for the managers and tests.
 */
#include "platform/kernel/io.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/kernel/fault_injection.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"

namespace kernel {
namespace {

// Every function here that reads or changes these members takes the mutex first.
struct ObjectBook
{
    std::mutex mutex;
    // Holds named devices only; unnamed devices are counted in devices but never entered here.
    std::map<std::string, DEVICE_OBJECT*> devices_by_name; // lower-case names
    // Targets are stored as full lower-cased device names, so find_symbolic_link can look them up
    // directly in devices_by_name.
    std::map<std::string, std::string> links;              // lower-case link -> target name
    // Counts every device from IoCreateDevice, named or not, until IoDeleteDevice.
    uint64_t devices = 0;
    // Raised by IoAllocateIrp and lowered by IoFreeIrp.
    uint64_t irps = 0;
};

ObjectBook& book()
{
    // Allocated once and never destroyed, so the book stays usable from code that runs during
    // static destruction.
    static ObjectBook& b = *new ObjectBook;
    return b;
}

std::string link_key(const std::string& link)
{
    std::string l = lower_case(link);
    for (const char* prefix : {"\\dosdevices\\", "\\??\\", "\\\\.\\"})
        if (l.rfind(prefix, 0) == 0)
            return l.substr(std::strlen(prefix));
    return l;
}

// Adapts the KDPC callback shape to the device's DPC routine. IoInitializeDpcRequest registers the
// device as context, and IoRequestDpc's IRP and context arrive as the two arguments.
void device_dpc_trampoline(KDPC* dpc, void* context, void* argument1, void* argument2)
{
    auto* device = static_cast<DEVICE_OBJECT*>(context);
    if (device->DpcRoutine)
        device->DpcRoutine(dpc, device, static_cast<IRP*>(argument1), argument2);
}

} // namespace

// Creates a zeroed device with an optional zeroed extension, counts it, links it at the head of
// the driver's list and registers it if it has a name. On any failure *device stays null and
// nothing stays allocated.
NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extension_size, UNICODE_STRING* name, ULONG type,
                        ULONG characteristics, BOOLEAN, DEVICE_OBJECT** device)
{
    check_irql_at_most(PASSIVE_LEVEL, "IoCreateDevice");
    *device = nullptr;
    std::string device_name = name ? to_ascii(*name) : std::string();
    // Name is 64 bytes including the terminator, so a 63-character name is accepted and a
    // 64-character name is refused.
    if (device_name.size() >= sizeof(DEVICE_OBJECT::Name))
        return STATUS_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> lock(book().mutex);
        // Checked early so a taken name fails before any pool is allocated; the comparison ignores
        // case, so Foo and FOO collide.
        if (!device_name.empty() && book().devices_by_name.count(lower_case(device_name)))
            return STATUS_OBJECT_NAME_COLLISION;
    }
    auto* d = static_cast<DEVICE_OBJECT*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(DEVICE_OBJECT), make_tag("Devo")));
    if (!d)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(d, 0, sizeof(*d));
    if (extension_size) {
        d->DeviceExtension = ExAllocatePoolWithTag(NonPagedPool, extension_size, make_tag("Devx"));
        if (!d->DeviceExtension) {
            ExFreePool(d);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        std::memset(d->DeviceExtension, 0, extension_size);
    }
    d->DriverObject = driver;
    d->DeviceType = type;
    d->Characteristics = characteristics;
    // A fresh device needs one stack location; IoAttachDeviceToDeviceStack raises this for devices
    // placed on top.
    d->StackSize = 1;
    d->Flags = DO_DEVICE_INITIALIZING;
    std::memcpy(d->Name, device_name.c_str(), device_name.size() + 1);
    {
        std::lock_guard<std::mutex> lock(book().mutex);
        if (!device_name.empty()) {
            // Checked again: another thread may have taken the name meanwhile.
            if (!book().devices_by_name.emplace(lower_case(device_name), d).second) {
                if (d->DeviceExtension)
                    ExFreePool(d->DeviceExtension);
                ExFreePool(d);
                return STATUS_OBJECT_NAME_COLLISION;
            }
        }
        // Pushed at the head, so the driver's list runs newest first; with no driver the device
        // sits on no list.
        d->NextDevice = driver ? driver->DeviceObject : nullptr;
        if (driver)
            driver->DeviceObject = d;
        book().devices++;
    }
    *device = d;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(DEVICE_OBJECT* device)
{
    check_irql_at_most(PASSIVE_LEVEL, "IoDeleteDevice");
    if (!device)
        return;
    // Dequeued first so no pending DPC runs against the device after it is freed.
    KeRemoveQueueDpc(&device->Dpc);
    {
        std::lock_guard<std::mutex> lock(book().mutex);
        if (device->Name[0])
            book().devices_by_name.erase(lower_case(device->Name));
        if (DRIVER_OBJECT* driver = device->DriverObject) {
            // Walks the link fields by pointer-to-pointer, so removing the head and removing a
            // later device take the same path; a device not on the list leaves the list unchanged.
            for (DEVICE_OBJECT** p = &driver->DeviceObject; *p; p = &(*p)->NextDevice) {
                if (*p == device) {
                    *p = device->NextDevice;
                    break;
                }
            }
        }
        book().devices--;
    }
    // Only reported: the device is freed whatever is still attached above it.
    if (device->AttachedDevice)
        std::fprintf(stderr, "kernel: IoDeleteDevice of %s while a device is still attached to it\n",
                     device->Name);
    if (device->DeviceExtension)
        ExFreePool(device->DeviceExtension);
    ExFreePool(device);
}

NTSTATUS IoCreateSymbolicLink(UNICODE_STRING* link, UNICODE_STRING* target)
{
    check_irql_at_most(PASSIVE_LEVEL, "IoCreateSymbolicLink");
    // When fault::point fires for this name, the call fails as if pool were exhausted, before
    // anything is recorded.
    if (fault::point("IoCreateSymbolicLink"))
        return STATUS_INSUFFICIENT_RESOURCES;
    std::lock_guard<std::mutex> lock(book().mutex);
    // The target need not exist yet, because it is resolved only in find_symbolic_link. A second
    // link with the same key fails and leaves the first in place.
    if (!book().links.emplace(link_key(to_ascii(*link)), lower_case(to_ascii(*target))).second)
        return STATUS_OBJECT_NAME_COLLISION;
    return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(UNICODE_STRING* link)
{
    std::lock_guard<std::mutex> lock(book().mutex);
    return book().links.erase(link_key(to_ascii(*link))) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

// Follows AttachedDevice to the topmost device; a null start gives null, and an unattached device
// gives itself. It takes no lock itself; IoAttachDeviceToDeviceStack calls it under the book
// mutex.
DEVICE_OBJECT* IoGetAttachedDevice(DEVICE_OBJECT* device)
{
    while (device && device->AttachedDevice)
        device = device->AttachedDevice;
    return device;
}

DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target)
{
    check_irql_at_most(PASSIVE_LEVEL, "IoAttachDeviceToDeviceStack");
    if (fault::point("IoAttachDeviceToDeviceStack"))
        return nullptr;
    std::lock_guard<std::mutex> lock(book().mutex);
    // Attaches to the current top of target's stack, not to target itself, and returns that device
    // as the one below source.
    DEVICE_OBJECT* top = IoGetAttachedDevice(target);
    if (!top)
        return nullptr;
    top->AttachedDevice = source;
    source->LowerDevice = top;
    // One more location than the device below, so a packet sized from the top has one per layer: a
    // base device of size 1 gives a first filter 2 and a second filter 3.
    source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    return top;
}

void IoDetachDevice(DEVICE_OBJECT* target)
{
    std::lock_guard<std::mutex> lock(book().mutex);
    // Breaks both directions of the link between target and the device above it; target's own
    // LowerDevice is kept.
    if (DEVICE_OBJECT* above = target->AttachedDevice)
        above->LowerDevice = nullptr;
    target->AttachedDevice = nullptr;
}

DEVICE_OBJECT* find_device(const std::string& name)
{
    std::lock_guard<std::mutex> lock(book().mutex);
    auto it = book().devices_by_name.find(lower_case(name));
    return it == book().devices_by_name.end() ? nullptr : it->second;
}

DEVICE_OBJECT* find_symbolic_link(const std::string& link)
{
    std::lock_guard<std::mutex> lock(book().mutex);
    auto it = book().links.find(link_key(link));
    if (it == book().links.end())
        return nullptr;
    // The stored target is already lower-cased; a link whose device is gone or not yet created
    // resolves to null.
    auto d = book().devices_by_name.find(it->second);
    return d == book().devices_by_name.end() ? nullptr : d->second;
}

uint64_t devices_live()
{
    std::lock_guard<std::mutex> lock(book().mutex);
    return book().devices;
}

uint64_t symbolic_links_live()
{
    std::lock_guard<std::mutex> lock(book().mutex);
    return book().links.size();
}

uint64_t irps_live()
{
    std::lock_guard<std::mutex> lock(book().mutex);
    return book().irps;
}

IRP* IoAllocateIrp(CCHAR stack_size, BOOLEAN)
{
    // CCHAR is signed, so zero and negative sizes both give null.
    if (stack_size < 1)
        return nullptr;
    // One block holds the packet followed by its stack locations; a size of 3 gives sizeof(IRP)
    // plus three IO_STACK_LOCATIONs.
    const size_t size = sizeof(IRP) + size_t(stack_size) * sizeof(IO_STACK_LOCATION);
    auto* irp = static_cast<IRP*>(ExAllocatePoolWithTag(NonPagedPool, size, make_tag("Irp ")));
    if (!irp)
        return nullptr;
    std::memset(irp, 0, size);
    irp->StackCount = stack_size;
    // One past the last location means none is current yet, so IoGetNextIrpStackLocation yields
    // Stack[stack_size - 1], the top driver's location; with 3 that is Stack[2].
    irp->CurrentLocation = static_cast<CCHAR>(stack_size + 1);
    irp->Stack = reinterpret_cast<IO_STACK_LOCATION*>(irp + 1);
    // The status anyone reads before a driver sets one.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    std::lock_guard<std::mutex> lock(book().mutex);
    book().irps++;
    return irp;
}

void IoFreeIrp(IRP* irp)
{
    if (!irp)
        return;
    {
        std::lock_guard<std::mutex> lock(book().mutex);
        book().irps--;
    }
    ExFreePool(irp);
}

void IoSkipCurrentIrpStackLocation(IRP* irp)
{
    // Undoes one step so the next IoCallDriver's decrement lands on the same location, handing the
    // lower driver this driver's parameters unchanged.
    irp->CurrentLocation++;
}

void IoCopyCurrentIrpStackLocationToNext(IRP* irp)
{
    IO_STACK_LOCATION* current = IoGetCurrentIrpStackLocation(irp);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    *next = *current;
    // Completion fields are cleared so the copy does not run this layer's routine a second time
    // during completion.
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
    next->Control = 0;
}

void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, void* context, BOOLEAN on_success,
                            BOOLEAN on_error, BOOLEAN on_cancel)
{
    // The routine goes in the lower driver's location. IoCompleteRequest reads it when unwinding
    // past that location and passes the device one level up, the caller's own device.
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    // Control is reset before the flags are set, so SL_PENDING_RETURNED and flags from an earlier
    // setting are dropped.
    next->Control = 0;
    if (on_success)
        next->Control |= SL_INVOKE_ON_SUCCESS;
    if (on_error)
        next->Control |= SL_INVOKE_ON_ERROR;
    if (on_cancel)
        next->Control |= SL_INVOKE_ON_CANCEL;
}

void IoMarkIrpPending(IRP* irp)
{
    // Marks the location of the driver now handling the packet; IoCompleteRequest copies this mark
    // into PendingReturned when it unwinds past the location.
    IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
}

NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp)
{
    check_irql_at_most(DISPATCH_LEVEL, "IoCallDriver");
    // Location 1 is the bottom entry, so at 1 or below there is nothing left to move down to; the
    // packet fails without any completion routine running.
    if (irp->CurrentLocation <= 1) {
        report_irql_violation("IoCallDriver: no stack location left (stack too small)");
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    irp->CurrentLocation--;
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    // Recorded so the completion walk can pass this device to the routine set by the caller above.
    sl->DeviceObject = device;
    PDRIVER_DISPATCH dispatch = nullptr;
    // A device with no driver, or a major code past the table, falls through to the failure path.
    if (device->DriverObject && sl->MajorFunction <= IRP_MJ_MAXIMUM_FUNCTION)
        dispatch = device->DriverObject->MajorFunction[sl->MajorFunction];
    if (!dispatch) {
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        // Completed from the location just entered, so routines set by callers above still run.
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return dispatch(device, irp);
}

void IoCompleteRequest(IRP* irp, CCHAR)
{
    // A pending status is not final; it is reported and replaced by STATUS_UNSUCCESSFUL, so the
    // walk sees a failure.
    if (irp->IoStatus.Status == STATUS_PENDING) {
        report_irql_violation("IoCompleteRequest with STATUS_PENDING");
        irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
    }
    // Unwinds from the current location to the top. Example with StackCount 2 after two calls
    // (CurrentLocation 1): Stack[0] runs with the owner taken from Stack[1], then Stack[1] runs
    // with a null owner, leaving CurrentLocation at 3.
    while (irp->CurrentLocation <= irp->StackCount) {
        IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
        irp->PendingReturned = (sl->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
        const PIO_COMPLETION_ROUTINE routine = sl->CompletionRoutine;
        void* const context = sl->Context;
        const UCHAR control = sl->Control;
        sl->CompletionRoutine = nullptr;
        sl->Control = 0;
        // Advanced before the routine is called, so the routine sees its own device's location as
        // current.
        irp->CurrentLocation++;
        DEVICE_OBJECT* owner = irp->CurrentLocation <= irp->StackCount
                                   ? IoGetCurrentIrpStackLocation(irp)->DeviceObject
                                   : nullptr;
        const bool success = NT_SUCCESS(irp->IoStatus.Status);
        const bool invoke = routine && ((success && (control & SL_INVOKE_ON_SUCCESS)) ||
                                        (!success && (control & SL_INVOKE_ON_ERROR)) ||
                                        (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            // STATUS_MORE_PROCESSING_REQUIRED stops the walk with the location already advanced
            // and UserEvent not signalled; a later IoCompleteRequest resumes from there.
            if (routine(owner, irp, context) == STATUS_MORE_PROCESSING_REQUIRED)
                return;
        } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
            IoMarkIrpPending(irp);
        }
    }
    // Signalled only once the walk passes the top; the waiter then reads IoStatus.
    if (irp->UserEvent)
        KeSetEvent(irp->UserEvent, 0, FALSE);
}

void IoInitializeDpcRequest(DEVICE_OBJECT* device, PIO_DPC_ROUTINE routine)
{
    device->DpcRoutine = routine;
    // The device becomes the DPC's context, which device_dpc_trampoline casts back.
    KeInitializeDpc(&device->Dpc, device_dpc_trampoline, device);
}

void IoRequestDpc(DEVICE_OBJECT* device, IRP* irp, void* context)
{
    // irp and context become the DPC's two arguments and reach the device's DpcRoutine.
    KeInsertQueueDpc(&device->Dpc, irp, context);
}

NTSTATUS PoCallDriver(DEVICE_OBJECT* device, IRP* irp)
{
    // Power packets take the same path as any other packet.
    return IoCallDriver(device, irp);
}

void PoStartNextPowerIrp(IRP*) {}

POWER_STATE PoSetPowerState(DEVICE_OBJECT*, POWER_STATE_TYPE, POWER_STATE state)
{
    // Records nothing and returns the state it was given.
    return state;
}

DRIVER_OBJECT* load_driver(const char* name, PDRIVER_INITIALIZE entry, const char* registry_path,
                           NTSTATUS* status)
{
    auto* driver = static_cast<DRIVER_OBJECT*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(DRIVER_OBJECT), make_tag("Drvo")));
    if (!driver) {
        *status = STATUS_INSUFFICIENT_RESOURCES;
        return nullptr;
    }
    std::memset(driver, 0, sizeof(*driver));
    // The extension is embedded in the driver object, so it needs no separate allocation and is
    // freed with the object.
    driver->DriverExtension = &driver->Extension;
    driver->Extension.DriverObject = driver;
    (void)name;
    std::u16string path;
    // Each byte is zero-extended to one UTF-16 unit, which converts faithfully only for ASCII; a
    // null path gives an empty string.
    for (const char* p = registry_path; p && *p; ++p)
        path.push_back(static_cast<unsigned char>(*p));
    UNICODE_STRING path_string;
    // path_string points into the local path, so the entry routine must not keep it after it
    // returns.
    RtlInitUnicodeString(&path_string, path.c_str());
    *status = entry(driver, &path_string);
    // On failure the object is freed, and *status keeps the entry routine's own status.
    if (!NT_SUCCESS(*status)) {
        ExFreePool(driver);
        return nullptr;
    }
    return driver;
}

void unload_driver(DRIVER_OBJECT* driver)
{
    if (!driver)
        return;
    // The unload routine runs before the check, so it has the chance to delete the driver's
    // devices; any still listed are reported and the object is freed anyway.
    if (driver->DriverUnload)
        driver->DriverUnload(driver);
    if (driver->DeviceObject)
        std::fprintf(stderr, "kernel: driver unloaded with devices left\n");
    ExFreePool(driver);
}

} // namespace kernel

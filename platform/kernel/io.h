// Driver and device objects, I/O request packets with stack locations and completion routines,
// symbolic links, and the Plug and Play, power and resource records the requests carry.
#pragma once

#include <cstdint>

#include "platform/kernel/dpc.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/nt_types.h"
#include "platform/kernel/process.h"
#include "platform/kernel/strings.h"
#include "platform/kernel/sync.h"

namespace kernel {

struct DEVICE_OBJECT;
struct DRIVER_OBJECT;
struct IRP;

inline constexpr UCHAR IRP_MJ_CREATE = 0x00;
inline constexpr UCHAR IRP_MJ_CLOSE = 0x02;
inline constexpr UCHAR IRP_MJ_READ = 0x03;
inline constexpr UCHAR IRP_MJ_WRITE = 0x04;
inline constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
inline constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
inline constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
inline constexpr UCHAR IRP_MJ_POWER = 0x16;
inline constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
inline constexpr UCHAR IRP_MJ_PNP = 0x1B;
// Equals IRP_MJ_PNP, the highest code, so MajorFunction has 0x1C entries and IoCallDriver rejects
// any code above it.
inline constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

inline constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
inline constexpr UCHAR IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
inline constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
inline constexpr UCHAR IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
inline constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
inline constexpr UCHAR IRP_MN_QUERY_STOP_DEVICE = 0x05;
inline constexpr UCHAR IRP_MN_CANCEL_STOP_DEVICE = 0x06;
inline constexpr UCHAR IRP_MN_QUERY_DEVICE_RELATIONS = 0x07;
inline constexpr UCHAR IRP_MN_QUERY_CAPABILITIES = 0x09;
inline constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;

// Minor codes for IRP_MJ_POWER overlap those for IRP_MJ_PNP, so a MinorFunction means something
// only together with its MajorFunction.
inline constexpr UCHAR IRP_MN_WAIT_WAKE = 0x00;
inline constexpr UCHAR IRP_MN_POWER_SEQUENCE = 0x01;
inline constexpr UCHAR IRP_MN_SET_POWER = 0x02;
inline constexpr UCHAR IRP_MN_QUERY_POWER = 0x03;

inline constexpr ULONG FILE_DEVICE_UNKNOWN = 0x22;
inline constexpr ULONG DO_BUFFERED_IO = 0x00000004;
inline constexpr ULONG DO_DIRECT_IO = 0x00000010;
// IoCreateDevice sets this flag, alone, on every new device.
inline constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;
inline constexpr ULONG DO_POWER_PAGABLE = 0x00002000;

// The low two bits of an I/O control code select one of these; io_device_control uses code & 3 to
// choose how buffers are passed.
inline constexpr ULONG METHOD_BUFFERED = 0;
inline constexpr ULONG METHOD_IN_DIRECT = 1;
inline constexpr ULONG METHOD_OUT_DIRECT = 2;
inline constexpr ULONG METHOD_NEITHER = 3;

using PDRIVER_DISPATCH = NTSTATUS (*)(DEVICE_OBJECT* device, IRP* irp);
using PDRIVER_UNLOAD = void (*)(DRIVER_OBJECT* driver);
using PDRIVER_ADD_DEVICE = NTSTATUS (*)(DRIVER_OBJECT* driver, DEVICE_OBJECT* physical_device);
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(DEVICE_OBJECT* device, IRP* irp, void* context);
using PIO_DPC_ROUTINE = void (*)(KDPC* dpc, DEVICE_OBJECT* device, IRP* irp, void* context);

// Reached through DRIVER_OBJECT::DriverExtension, which load_driver points at the object's own
// Extension member.
struct DRIVER_EXTENSION
{
    DRIVER_OBJECT* DriverObject;
    PDRIVER_ADD_DEVICE AddDevice;
};

struct DRIVER_OBJECT
{
    DEVICE_OBJECT* DeviceObject; // the driver's devices, newest first
    DRIVER_EXTENSION* DriverExtension;
    UNICODE_STRING DriverName;
    PDRIVER_UNLOAD DriverUnload;
    // Indexed by IO_STACK_LOCATION::MajorFunction; a null entry makes IoCallDriver fail the packet
    // with STATUS_INVALID_DEVICE_REQUEST.
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
    DRIVER_EXTENSION Extension;
};

struct DEVICE_OBJECT
{
    DRIVER_OBJECT* DriverObject;
    // The next older device of the same driver; IoDeleteDevice unlinks through it.
    DEVICE_OBJECT* NextDevice;
    // The device directly above this one, set by IoAttachDeviceToDeviceStack and cleared by
    // IoDetachDevice; IoGetAttachedDevice follows it to the top.
    DEVICE_OBJECT* AttachedDevice;
    ULONG Flags;
    ULONG Characteristics;
    ULONG DeviceType;
    // Number of stack locations a packet needs when sent to this device: 1 for a bare device, plus
    // one for each layer beneath it.
    CCHAR StackSize;
    // Zeroed block of the size given to IoCreateDevice, or null for size zero; IoDeleteDevice
    // frees it with the device.
    void* DeviceExtension;
    // IoInitializeDpcRequest initializes it with the device as context; IoDeleteDevice dequeues it
    // before freeing.
    KDPC Dpc;
    // The kernel layer's bookkeeping.
    DEVICE_OBJECT* LowerDevice; // what this device is attached on top of
    PIO_DPC_ROUTINE DpcRoutine;
    // NUL-terminated, at most 63 characters, empty for an unnamed device; kept in its original
    // case while the lookup map uses lower case.
    char Name[64];
};

// io_open fills DeviceObject with the link's base device and OwnerProcess with the opening
// process; requests go to the top of that device's stack.
struct FILE_OBJECT
{
    DEVICE_OBJECT* DeviceObject;
    void* FsContext;
    void* FsContext2;
    Process* OwnerProcess;
};

// Resources the bus driver assigned.
inline constexpr UCHAR CmResourceTypeNull = 0;
inline constexpr UCHAR CmResourceTypePort = 1;
inline constexpr UCHAR CmResourceTypeInterrupt = 2;
inline constexpr UCHAR CmResourceTypeMemory = 3;
inline constexpr UCHAR CmResourceTypeDma = 4;
inline constexpr UCHAR CmResourceTypeBusNumber = 6;
inline constexpr USHORT CM_RESOURCE_INTERRUPT_LATCHED = 0x0001;
inline constexpr UCHAR CmResourceShareShared = 3;

// Type picks the union member: Memory, Port and Generic share one layout, while Interrupt and
// BusNumber have their own.
struct CM_PARTIAL_RESOURCE_DESCRIPTOR
{
    UCHAR Type;
    UCHAR ShareDisposition;
    USHORT Flags;
    union {
        struct
        {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Memory, Port, Generic;
        struct
        {
            ULONG Level;
            ULONG Vector;
            KAFFINITY Affinity;
        } Interrupt;
        struct
        {
            ULONG Start;
            ULONG Length;
            ULONG Reserved;
        } BusNumber;
    } u;
};

enum INTERFACE_TYPE : int32_t
{
    Internal = 0,
    Isa = 1,
    PCIBus = 5
};

// The number of descriptors is bounded here; a PCI function has at most six BARs, an interrupt
// and a bus number.
inline constexpr ULONG kMaxPartialDescriptors = 8;
struct CM_PARTIAL_RESOURCE_LIST
{
    USHORT Version;
    USHORT Revision;
    // Number of PartialDescriptors in use, at most kMaxPartialDescriptors.
    ULONG Count;
    CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[kMaxPartialDescriptors];
};
struct CM_FULL_RESOURCE_DESCRIPTOR
{
    INTERFACE_TYPE InterfaceType;
    ULONG BusNumber;
    CM_PARTIAL_RESOURCE_LIST PartialResourceList;
};
struct CM_RESOURCE_LIST
{
    ULONG Count; // 1
    // Declared with one entry, so only a Count of 1 fits.
    CM_FULL_RESOURCE_DESCRIPTOR List[1];
};

enum SYSTEM_POWER_STATE : int32_t
{
    PowerSystemUnspecified = 0,
    PowerSystemWorking = 1,
    PowerSystemSleeping1 = 2,
    PowerSystemSleeping2 = 3,
    PowerSystemSleeping3 = 4,
    PowerSystemHibernate = 5,
    PowerSystemShutdown = 6,
};
enum DEVICE_POWER_STATE : int32_t
{
    PowerDeviceUnspecified = 0,
    PowerDeviceD0 = 1,
    PowerDeviceD1 = 2,
    PowerDeviceD2 = 3,
    PowerDeviceD3 = 4,
};
enum POWER_STATE_TYPE : int32_t
{
    SystemPowerState = 0,
    DevicePowerState = 1
};
// The meaningful member is given by the POWER_STATE_TYPE carried beside it, as in
// Parameters.Power.Type.
union POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
};

struct IO_STATUS_BLOCK
{
    NTSTATUS Status;
    // For requests from io_device_control, the byte count the driver reports writing; it is
    // ignored on error and clipped to the output size for buffered transfers.
    ULONG_PTR Information;
};

// The low bit records that a driver marked the location pending; the top three bits choose the
// statuses on which a completion routine runs.
inline constexpr UCHAR SL_PENDING_RETURNED = 0x01;
inline constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
inline constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
inline constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

struct IO_STACK_LOCATION
{
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    // Holds the SL_ flags; IoSetCompletionRoutine and IoCopyCurrentIrpStackLocationToNext reset
    // it.
    UCHAR Control;
    union {
        struct
        {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            void* Type3InputBuffer;
        } DeviceIoControl;
        struct
        {
            CM_RESOURCE_LIST* AllocatedResources;
            CM_RESOURCE_LIST* AllocatedResourcesTranslated;
        } StartDevice;
        struct
        {
            ULONG SystemContext;
            POWER_STATE_TYPE Type;
            POWER_STATE State;
            int32_t ShutdownType;
        } Power;
        struct
        {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Read, Write;
    } Parameters;
    // Set by IoCallDriver to the device this location was dispatched to.
    DEVICE_OBJECT* DeviceObject;
    FILE_OBJECT* FileObject;
    // Set through IoSetCompletionRoutine by the driver one level up, in this lower driver's
    // location.
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    void* Context;
};

struct IRP
{
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    // Copied from the location being unwound during IoCompleteRequest, so a completion routine can
    // see whether the layer below marked the request pending.
    BOOLEAN PendingReturned;
    // When set, routines flagged SL_INVOKE_ON_CANCEL run during completion whatever the status.
    BOOLEAN Cancel;
    // Number of entries in Stack, from IoAllocateIrp's stack_size.
    CCHAR StackCount;
    CCHAR CurrentLocation; // StackCount + 1 before the first IoCallDriver
    union {
        void* SystemBuffer;
    } AssociatedIrp;
    void* UserBuffer;
    MDL* MdlAddress;
    // Set by whoever allocated the request: signalled when the request completes all the way up.
    KEVENT* UserEvent;
    IO_STACK_LOCATION* Stack; // StackCount entries, in the same pool block
};

NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extension_size, UNICODE_STRING* name, ULONG type,
                        ULONG characteristics, BOOLEAN exclusive, DEVICE_OBJECT** device);
void IoDeleteDevice(DEVICE_OBJECT* device);
NTSTATUS IoCreateSymbolicLink(UNICODE_STRING* link, UNICODE_STRING* target);
NTSTATUS IoDeleteSymbolicLink(UNICODE_STRING* link);
DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target);
void IoDetachDevice(DEVICE_OBJECT* target);

IRP* IoAllocateIrp(CCHAR stack_size, BOOLEAN charge_quota);
void IoFreeIrp(IRP* irp);
// Maps the 1-based CurrentLocation to Stack[CurrentLocation - 1]; before any IoCallDriver that
// index is one past the end.
inline IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp)
{
    return &irp->Stack[irp->CurrentLocation - 1];
}
// The location for the driver below, one entry lower; it needs a CurrentLocation of at least 2,
// which IoCallDriver checks before moving down.
inline IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp)
{
    return &irp->Stack[irp->CurrentLocation - 2];
}
void IoSkipCurrentIrpStackLocation(IRP* irp);
void IoCopyCurrentIrpStackLocationToNext(IRP* irp);
void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, void* context, BOOLEAN on_success,
                            BOOLEAN on_error, BOOLEAN on_cancel);
void IoMarkIrpPending(IRP* irp);
NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp);
void IoCompleteRequest(IRP* irp, CCHAR priority_boost);
// Passed to IoCompleteRequest, which ignores its priority boost argument.
inline constexpr CCHAR IO_NO_INCREMENT = 0;

void IoInitializeDpcRequest(DEVICE_OBJECT* device, PIO_DPC_ROUTINE routine);
void IoRequestDpc(DEVICE_OBJECT* device, IRP* irp, void* context);

NTSTATUS PoCallDriver(DEVICE_OBJECT* device, IRP* irp);
void PoStartNextPowerIrp(IRP* irp);
POWER_STATE PoSetPowerState(DEVICE_OBJECT* device, POWER_STATE_TYPE type, POWER_STATE state);

// The kernel layer's own view of the objects, for the managers and tests.
DEVICE_OBJECT* find_device(const std::string& name);
DEVICE_OBJECT* find_symbolic_link(const std::string& link); // "\DosDevices\X" or "X"
uint64_t devices_live();
uint64_t symbolic_links_live();
uint64_t irps_live();
DEVICE_OBJECT* IoGetAttachedDevice(DEVICE_OBJECT* device); // top of the stack

// Loads a driver: creates its object and calls its entry with the service key path.
using PDRIVER_INITIALIZE = NTSTATUS (*)(DRIVER_OBJECT* driver, UNICODE_STRING* registry_path);
// Returns null on failure and puts in *status either the entry routine's status or
// STATUS_INSUFFICIENT_RESOURCES when the object could not be allocated.
DRIVER_OBJECT* load_driver(const char* name, PDRIVER_INITIALIZE entry, const char* registry_path,
                           NTSTATUS* status);
// Calls the driver's unload routine, then frees its object.
void unload_driver(DRIVER_OBJECT* driver);

} // namespace kernel

#include "platform/kernel/io_manager.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"

namespace kernel {
namespace {

// A file object lives while its handle is open or a request holds it: the I/O manager sends the
// close request only once the last reference is gone, as a request under way keeps its file
// object (and the driver's state behind it) alive however the handle is closed meanwhile.
struct FileEntry
{
    Process* owner;
    uint32_t references; // the handle's, while it is open, and one per request under way
    bool handle_open;
};

std::mutex& files_mutex()
{
    static std::mutex& m = *new std::mutex;
    return m;
}
std::map<FILE_OBJECT*, FileEntry>& files()
{
    static auto& f = *new std::map<FILE_OBJECT*, FileEntry>;
    return f;
}

// A reference for a request on the file; false when its handle is closed (or never was one).
bool reference_open_file(FILE_OBJECT* file)
{
    std::lock_guard<std::mutex> lock(files_mutex());
    auto it = files().find(file);
    if (it == files().end() || !it->second.handle_open)
        return false;
    it->second.references++;
    return true;
}

// Sends one request down the device's stack and waits for its completion. The event lives on
// this frame: the request forgets it before the frame goes.
NTSTATUS call(DEVICE_OBJECT* device, IRP* irp)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    irp->UserEvent = &done;
    IoCallDriver(device, irp);
    KeWaitForSingleObject(&done, Executive, UserMode, FALSE, nullptr);
    irp->UserEvent = nullptr;
    return irp->IoStatus.Status;
}

IRP* new_request(FILE_OBJECT* file, UCHAR major)
{
    DEVICE_OBJECT* top = IoGetAttachedDevice(file->DeviceObject);
    IRP* irp = IoAllocateIrp(top->StackSize, FALSE);
    if (!irp)
        return nullptr;
    irp->RequestorMode = UserMode;
    irp->IoStatus.Status = STATUS_SUCCESS;
    IO_STACK_LOCATION* sl = IoGetNextIrpStackLocation(irp);
    sl->MajorFunction = major;
    sl->FileObject = file;
    return irp;
}

// The cleanup and close requests cannot be refused; a missing request packet is retried, as the
// I/O manager keeps one in reserve for them.
void send_unrefusable(FILE_OBJECT* file, UCHAR major)
{
    IRP* irp = nullptr;
    while (!(irp = new_request(file, major))) {
    }
    call(IoGetAttachedDevice(file->DeviceObject), irp);
    IoFreeIrp(irp);
}

// The last reference sends the close, in the context of whoever drops it.
void dereference_file(FILE_OBJECT* file)
{
    {
        std::lock_guard<std::mutex> lock(files_mutex());
        auto it = files().find(file);
        if (--it->second.references > 0)
            return;
        files().erase(it);
    }
    send_unrefusable(file, IRP_MJ_CLOSE);
    ExFreePool(file);
}

} // namespace

NTSTATUS io_open(const std::string& link, FILE_OBJECT** file)
{
    check_irql_at_most(PASSIVE_LEVEL, "io_open");
    *file = nullptr;
    DEVICE_OBJECT* device = find_symbolic_link(link);
    if (!device)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    auto* f =
        static_cast<FILE_OBJECT*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(FILE_OBJECT), make_tag("File")));
    if (!f)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(f, 0, sizeof(*f));
    f->DeviceObject = device;
    f->OwnerProcess = PsGetCurrentProcess();
    IRP* irp = new_request(f, IRP_MJ_CREATE);
    if (!irp) {
        ExFreePool(f);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const NTSTATUS status = call(IoGetAttachedDevice(device), irp);
    IoFreeIrp(irp);
    if (!NT_SUCCESS(status)) {
        ExFreePool(f);
        return status;
    }
    {
        std::lock_guard<std::mutex> lock(files_mutex());
        files()[f] = FileEntry{f->OwnerProcess, 1, true};
    }
    *file = f;
    return STATUS_SUCCESS;
}

NTSTATUS io_device_control(FILE_OBJECT* file, ULONG code, void* in, ULONG in_size, void* out, ULONG out_size,
                           ULONG* returned)
{
    check_irql_at_most(PASSIVE_LEVEL, "io_device_control");
    if (returned)
        *returned = 0;
    if ((in_size && !in) || (out_size && !out))
        return STATUS_INVALID_PARAMETER;
    if (!reference_open_file(file))
        return STATUS_INVALID_HANDLE;
    IRP* irp = new_request(file, IRP_MJ_DEVICE_CONTROL);
    if (!irp) {
        dereference_file(file);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    IO_STACK_LOCATION* sl = IoGetNextIrpStackLocation(irp);
    sl->Parameters.DeviceIoControl.IoControlCode = code;
    sl->Parameters.DeviceIoControl.InputBufferLength = in_size;
    sl->Parameters.DeviceIoControl.OutputBufferLength = out_size;
    const ULONG method = code & 3;
    void* system_buffer = nullptr;
    MDL* mdl = nullptr;
    auto release = [&] {
        if (mdl) {
            MmUnlockPages(mdl);
            IoFreeMdl(mdl);
        }
        if (system_buffer)
            ExFreePool(system_buffer);
        IoFreeIrp(irp);
        dereference_file(file);
    };
    if (method == METHOD_BUFFERED || method == METHOD_IN_DIRECT || method == METHOD_OUT_DIRECT) {
        const ULONG size = method == METHOD_BUFFERED ? (in_size > out_size ? in_size : out_size) : in_size;
        if (size) {
            system_buffer = ExAllocatePoolWithTag(NonPagedPool, size, make_tag("Sbuf"));
            if (!system_buffer) {
                release();
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            std::memset(system_buffer, 0, size);
            if (in_size)
                std::memcpy(system_buffer, in, in_size);
        }
        irp->AssociatedIrp.SystemBuffer = system_buffer;
        if (method != METHOD_BUFFERED && out_size) {
            mdl = IoAllocateMdl(out, out_size, FALSE, FALSE, irp);
            if (!mdl) {
                release();
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            try {
                MmProbeAndLockPages(mdl, UserMode,
                                    method == METHOD_OUT_DIRECT ? IoWriteAccess : IoReadAccess);
            } catch (const ProbeFault&) {
                IoFreeMdl(mdl);
                mdl = nullptr;
                release();
                return STATUS_ACCESS_DENIED;
            }
            irp->MdlAddress = mdl;
        }
    } else {
        sl->Parameters.DeviceIoControl.Type3InputBuffer = in;
        irp->UserBuffer = out;
    }
    const NTSTATUS status = call(IoGetAttachedDevice(file->DeviceObject), irp);
    // Errors return nothing; success and warnings return what the driver says it wrote.
    const bool error = (static_cast<uint32_t>(status) >> 30) == 3;
    ULONG information = error ? 0 : static_cast<ULONG>(irp->IoStatus.Information);
    if (method == METHOD_BUFFERED && !error && out_size) {
        if (information > out_size)
            information = out_size;
        if (information)
            std::memcpy(out, system_buffer, information);
    }
    if (returned)
        *returned = information;
    release();
    return status;
}

NTSTATUS io_close(FILE_OBJECT* file)
{
    check_irql_at_most(PASSIVE_LEVEL, "io_close");
    {
        std::lock_guard<std::mutex> lock(files_mutex());
        auto it = files().find(file);
        if (it == files().end() || !it->second.handle_open)
            return STATUS_INVALID_HANDLE;
        it->second.handle_open = false;
    }
    send_unrefusable(file, IRP_MJ_CLEANUP);
    dereference_file(file);
    return STATUS_SUCCESS;
}

size_t io_close_process_files(Process& process)
{
    size_t closed = 0;
    for (;;) {
        FILE_OBJECT* file = nullptr;
        {
            std::lock_guard<std::mutex> lock(files_mutex());
            for (auto& [f, entry] : files())
                if (entry.owner == &process && entry.handle_open) {
                    file = f;
                    break;
                }
        }
        if (!file)
            return closed;
        ProcessScope scope(process);
        io_close(file);
        ++closed;
    }
}

uint64_t files_live()
{
    std::lock_guard<std::mutex> lock(files_mutex());
    return files().size();
}

DWORD win32_error_from_status(NTSTATUS status)
{
    struct Row
    {
        NTSTATUS status;
        DWORD error;
    };
    static const Row table[] = {
        {STATUS_SUCCESS, 0},
        {STATUS_OBJECT_NAME_NOT_FOUND, 2},     // ERROR_FILE_NOT_FOUND
        {STATUS_ACCESS_DENIED, 5},             // ERROR_ACCESS_DENIED
        {STATUS_INVALID_HANDLE, 6},            // ERROR_INVALID_HANDLE
        {STATUS_INSUFFICIENT_RESOURCES, 1450}, // ERROR_NO_SYSTEM_RESOURCES
        {STATUS_NO_MEMORY, 8},                 // ERROR_NOT_ENOUGH_MEMORY
        {STATUS_INVALID_PARAMETER, 87},        // ERROR_INVALID_PARAMETER
        {STATUS_BUFFER_TOO_SMALL, 122},        // ERROR_INSUFFICIENT_BUFFER
        {STATUS_BUFFER_OVERFLOW, 234},         // ERROR_MORE_DATA
        {STATUS_INVALID_DEVICE_REQUEST, 1},    // ERROR_INVALID_FUNCTION
        {STATUS_NOT_SUPPORTED, 50},            // ERROR_NOT_SUPPORTED
        {STATUS_DEVICE_BUSY, 170},             // ERROR_BUSY
        {STATUS_DEVICE_NOT_READY, 21},         // ERROR_NOT_READY
        {STATUS_NO_SUCH_DEVICE, 433},          // ERROR_NO_SUCH_DEVICE
        {STATUS_DELETE_PENDING, 303},          // ERROR_DELETE_PENDING
        {STATUS_UNSUCCESSFUL, 31},             // ERROR_GEN_FAILURE
    };
    for (const Row& row : table)
        if (row.status == status)
            return row.error;
    return 31; // ERROR_GEN_FAILURE
}

} // namespace kernel

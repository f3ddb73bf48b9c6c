// The bridge from the Win32 layer's device files to the I/O manager.
#include <memory>

#include "platform/kernel/io_manager.h"
#include "platform/win32/device_files.h"
#include "platform/win32/errors.h"
#include "platform/win32/sync.h"

namespace kernel {
namespace {

class KernelDeviceOpen : public win32::DeviceOpen
{
public:
    KernelDeviceOpen(FILE_OBJECT* file, Process* process) : file_(file), process_(process) {}
    ~KernelDeviceOpen() override
    {
        // A close from another thread still runs in the process that opened the handle.
        ProcessScope scope(*process_);
        io_close(file_);
    }

    BOOL device_io_control(DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                           DWORD* returned) override
    {
        ULONG done = 0;
        const NTSTATUS status = io_device_control(file_, code, in, in_size, out, out_size, &done);
        if (returned)
            *returned = done;
        if (NT_SUCCESS(status))
            return TRUE;
        SetLastError(win32_error_from_status(status));
        return FALSE;
    }

private:
    FILE_OBJECT* file_;
    Process* process_;
};

} // namespace

void register_win32_device(const std::string& name)
{
    // A client's events are Win32 events: the driver references them through the Win32 layer.
    set_foreign_event_resolver([](HANDLE handle) -> std::function<void()> {
        std::shared_ptr<win32::EventRef> event = win32::reference_event(handle);
        if (!event)
            return {};
        return [event] { event->set(); };
    });
    win32::register_device(name, [name](DWORD, DWORD* error) -> std::unique_ptr<win32::DeviceOpen> {
        FILE_OBJECT* file = nullptr;
        const NTSTATUS status = io_open(name, &file);
        if (!NT_SUCCESS(status)) {
            *error = win32_error_from_status(status);
            return nullptr;
        }
        return std::make_unique<KernelDeviceOpen>(file, PsGetCurrentProcess());
    });
}

void unregister_win32_device(const std::string& name)
{
    win32::unregister_device(name);
}

} // namespace kernel

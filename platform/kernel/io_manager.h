// The I/O manager's side of user requests: an open of a device by its link name, device-control
// calls and the close, each turned into requests that run on the caller's thread, at passive
// level, in the caller's (simulated) process.
#pragma once

#include <string>

#include "platform/kernel/io.h"

namespace kernel {

// link: "\\.\TalvoDAQ", "\DosDevices\TalvoDAQ" or "TalvoDAQ".
NTSTATUS io_open(const std::string& link, FILE_OBJECT** file);
// METHOD_BUFFERED copies the input into a system buffer and the first `returned` bytes back out;
// METHOD_IN_DIRECT/OUT_DIRECT lock the output buffer behind a descriptor; METHOD_NEITHER passes
// the caller's pointers. `returned` gets the request's information count (0 on an error).
NTSTATUS io_device_control(FILE_OBJECT* file, ULONG code, void* in, ULONG in_size, void* out, ULONG out_size,
                           ULONG* returned);
// Closes the handle: the cleanup request goes at once, the close request once no request on the
// file is under way any more (from the thread that finishes the last one, in its context). The
// handle is unusable afterwards.
NTSTATUS io_close(FILE_OBJECT* file);
// What the end of a process does to its files: each open handle is closed in the process's
// context. Returns how many were closed.
size_t io_close_process_files(Process& process);
// File objects that still exist (an open handle, or a request under way after its close).
uint64_t files_live();

// Win32 error code for a status, as DeviceIoControl and CreateFile report it.
DWORD win32_error_from_status(NTSTATUS status);

// Makes "\\.\name" reachable through CreateFileA/DeviceIoControl/CloseHandle of the Win32
// layer (defined only when the Win32 layer is linked).
void register_win32_device(const std::string& name);
void unregister_win32_device(const std::string& name);

} // namespace kernel

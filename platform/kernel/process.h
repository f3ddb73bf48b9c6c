// Simulated processes: a test plays several client processes in one OS process by attaching its
// threads to them. Each has an identity, a handle table of event objects (what a client passes to
// the driver for signalling), the user memory it has mapped and the views the driver mapped into
// it; the kernel's own handles live in the system process. The system process also stands for the
// hosting process itself (a client that attaches to no simulated process): its user memory is
// whatever the hosting process has mapped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/kernel/nt_types.h"
#include "platform/kernel/sync.h"

namespace kernel {

// A kernel event that processes hold by handle and the driver references; it lives until the
// last handle is closed and the last reference dropped.
struct EventObject
{
    EventObject();
    ~EventObject();
    KEVENT event{};
    std::function<void()> forward; // set for a stand-in of a foreign event
    static uint64_t live();
};

class Process
{
public:
    explicit Process(std::string name);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    uint32_t id() const { return id_; }
    const std::string& name() const { return name_; }

    // User-mode side of events, as a client's CreateEvent/SetEvent/CloseHandle would reach them.
    HANDLE create_event(bool manual_reset, bool initially_set);
    bool reset_event(HANDLE handle);
    // Waits (passive level) for the event; false on time-out or a bad handle.
    bool wait_event(HANDLE handle, uint32_t timeout_ms);
    bool close_handle(HANDLE handle);
    std::shared_ptr<EventObject> lookup_event(HANDLE handle) const;

    // User memory the process has mapped (what a client allocates before it hands a buffer to a
    // driver); a page probe accepts only ranges that lie wholly in it or in a view.
    void map_user(uintptr_t address, size_t length);
    bool unmap_user(uintptr_t address);
    bool user_range_mapped(uintptr_t address, size_t length) const;

    // Views the kernel layer mapped into this process.
    void add_view(uintptr_t address, size_t length);
    bool remove_view(uintptr_t address);
    bool has_view(uintptr_t address) const;
    size_t view_count() const;

private:
    friend Process& system_process();
    struct HostAddressSpace
    {
    };
    Process(std::string name, HostAddressSpace);
    bool host_address_space_ = false;

    uint32_t id_;
    std::string name_;
    mutable std::mutex mutex_;
    uint32_t next_handle_ = 4;
    std::map<uint32_t, std::shared_ptr<EventObject>> handles_;
    std::map<uintptr_t, size_t> user_; // start -> length
    std::multimap<uintptr_t, size_t> views_;
};

// The process that owns kernel handles and runs system threads.
Process& system_process();
Process* PsGetCurrentProcess();
HANDLE PsGetCurrentProcessId();

// Attaches the current thread to a process for the guard's lifetime (nests).
class ProcessScope
{
public:
    explicit ProcessScope(Process& process);
    ~ProcessScope();
    ProcessScope(const ProcessScope&) = delete;
    ProcessScope& operator=(const ProcessScope&) = delete;

private:
    Process* previous_;
};

// Object manager calls the driver makes on event handles.
struct OBJECT_TYPE;
extern OBJECT_TYPE* ExEventObjectType;
inline constexpr ACCESS_MASK EVENT_MODIFY_STATE = 0x0002;
inline constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;

// Kernel-mode callers may name handles of the system process (marked with the top bit); a
// user-mode reference looks only in the current process's table, so a client cannot reach a
// kernel object by guessing a kernel handle value.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, OBJECT_TYPE* type, KPROCESSOR_MODE mode,
                                   void** object, void* handle_information);

// Events that live outside the kernel layer (the Win32 layer's CreateEvent handles): a user-mode
// handle that no simulated process holds is offered to this resolver, which answers how to set
// that event (empty: it names none). The referenced object then forwards KeSetEvent to it.
using ForeignEventResolver = std::function<std::function<void()>(HANDLE handle)>;
void set_foreign_event_resolver(ForeignEventResolver resolver);
// Called by KeSetEvent: passes the set on when the event stands for a foreign one.
void forward_event_set(KEVENT* event);
void ObDereferenceObject(void* object);
uint64_t object_references_live();

} // namespace kernel

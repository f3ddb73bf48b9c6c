#include "platform/kernel/process.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/kernel/irql.h"

namespace kernel {
namespace {

// Constructed minus destroyed EventObjects, so a test can see that every handle and reference was
// released.
std::atomic<uint64_t> live_events{0};
std::atomic<uint32_t> next_process_id{8};
thread_local Process* current_process = nullptr;

// References the driver holds, by the KEVENT address it was handed.
struct ReferenceBook
{
    std::mutex mutex;
    // Per KEVENT address: the shared_ptr that keeps the object alive while the driver uses it, and
    // the number of outstanding references.
    std::map<void*, std::pair<std::shared_ptr<EventObject>, uint64_t>> references;
};
ReferenceBook& reference_book()
{
    static ReferenceBook& book = *new ReferenceBook;
    return book;
}

constexpr uint32_t kernel_handle_bit = 0x80000000u;

struct Foreign
{
    std::mutex mutex;
    ForeignEventResolver resolver;
    std::map<KEVENT*, std::function<void()>> forwards;
};
Foreign& foreign()
{
    static Foreign& f = *new Foreign;
    return f;
}

uint32_t handle_value(HANDLE handle)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

} // namespace

EventObject::EventObject()
{
    live_events.fetch_add(1);
}
EventObject::~EventObject()
{
    if (forward) {
        std::lock_guard<std::mutex> lock(foreign().mutex);
        foreign().forwards.erase(&event);
    }
    live_events.fetch_sub(1);
}

void set_foreign_event_resolver(ForeignEventResolver resolver)
{
    std::lock_guard<std::mutex> lock(foreign().mutex);
    foreign().resolver = std::move(resolver);
}

void forward_event_set(KEVENT* event)
{
    std::function<void()> forward;
    {
        std::lock_guard<std::mutex> lock(foreign().mutex);
        auto it = foreign().forwards.find(event);
        if (it == foreign().forwards.end())
            return;
        forward = it->second;
    }
    // Runs after the mutex is released, so the setter never executes while foreign().mutex is
    // held.
    forward();
}
uint64_t EventObject::live()
{
    return live_events.load();
}

Process::Process(std::string name) : id_(next_process_id.fetch_add(4)), name_(std::move(name)) {}

Process::Process(std::string name, HostAddressSpace) : Process(std::move(name))
{
    host_address_space_ = true;
}

Process::~Process()
{
    if (!views_.empty())
        std::fprintf(stderr, "kernel: process %s ends with %zu views still mapped\n", name_.c_str(),
                     views_.size());
}

HANDLE Process::create_event(bool manual_reset, bool initially_set)
{
    auto object = std::make_shared<EventObject>();
    KeInitializeEvent(&object->event, manual_reset ? NotificationEvent : SynchronizationEvent,
                      initially_set ? TRUE : FALSE);
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t value = next_handle_;
    next_handle_ += 4;
    // Top-bit values mark handles of the system process; values of other processes start at 4 and
    // step by 4, staying below that bit.
    if (this == &system_process())
        value |= kernel_handle_bit;
    handles_[value] = object;
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

std::shared_ptr<EventObject> Process::lookup_event(HANDLE handle) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(handle_value(handle));
    return it == handles_.end() ? nullptr : it->second;
}

bool Process::reset_event(HANDLE handle)
{
    auto object = lookup_event(handle);
    if (!object)
        return false;
    KeClearEvent(&object->event);
    return true;
}

bool Process::wait_event(HANDLE handle, uint32_t timeout_ms)
{
    auto object = lookup_event(handle);
    if (!object)
        return false;
    LARGE_INTEGER timeout;
    // A negative timeout is relative, in 100-nanosecond units: 250 ms becomes -2,500,000.
    timeout.QuadPart = -static_cast<int64_t>(timeout_ms) * 10000;
    return KeWaitForSingleObject(&object->event, UserRequest, UserMode, FALSE, &timeout) == STATUS_SUCCESS;
}

bool Process::close_handle(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_.erase(handle_value(handle)) == 1;
}

void Process::map_user(uintptr_t address, size_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    user_[address] = length;
}

bool Process::unmap_user(uintptr_t address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return user_.erase(address) == 1;
}

bool Process::user_range_mapped(uintptr_t address, size_t length) const
{
    // An empty range, or one whose end wraps past the top of the address space, counts as
    // unmapped.
    if (length == 0 || address + length < address)
        return false;
    if (host_address_space_) {
        // The hosting process's own mappings, as its kernel knows them: msync fails with ENOMEM
        // when any page of the range is not mapped.
        const uintptr_t page = address & ~uintptr_t(4095);
        // The probe starts at the page boundary: address 0x1234 with length 0x10 probes from
        // 0x1000 for 0x244 bytes.
        return msync(reinterpret_cast<void*>(page), address + length - page, MS_ASYNC) == 0;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Adjacent mappings cover a range together, as pages of one address space do.
    std::map<uintptr_t, uintptr_t> ranges; // start -> end
    for (const auto& [start, n] : user_)
        ranges[start] = std::max(ranges[start], start + n);
    for (const auto& [start, n] : views_)
        ranges[start] = std::max(ranges[start], start + n);
    uintptr_t covered = address;
    const uintptr_t end = address + length;
    // Sweeps ranges in start order, extending the covered prefix; a range starting beyond it is a
    // gap. Example: user 0x1000+0x1000 and view 0x2000+0x800 asked for 0x1800..0x2400: covered
    // goes 0x1800, 0x2000, 0x2800 and reaches the end.
    for (const auto& [start, stop] : ranges) {
        if (start > covered)
            break;
        covered = std::max(covered, stop);
        if (covered >= end)
            return true;
    }
    return false;
}

void Process::add_view(uintptr_t address, size_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A multimap, so one address may hold several views; remove_view drops one per call.
    views_.emplace(address, length);
}

bool Process::remove_view(uintptr_t address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(address);
    if (it == views_.end())
        return false;
    views_.erase(it);
    return true;
}

bool Process::has_view(uintptr_t address) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return views_.count(address) == 1;
}

size_t Process::view_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return views_.size();
}

Process& system_process()
{
    static Process system("System", Process::HostAddressSpace{});
    return system;
}

Process* PsGetCurrentProcess()
{
    // A thread outside any ProcessScope acts as the system process.
    return current_process ? current_process : &system_process();
}

HANDLE PsGetCurrentProcessId()
{
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(PsGetCurrentProcess()->id()));
}

ProcessScope::ProcessScope(Process& process) : previous_(current_process)
{
    // The previous attachment is saved and restored by the destructor, which lets scopes nest.
    current_process = &process;
}
ProcessScope::~ProcessScope()
{
    current_process = previous_;
}

struct OBJECT_TYPE
{
    int kind;
};
namespace {
OBJECT_TYPE event_type{1};
}
OBJECT_TYPE* ExEventObjectType = &event_type;

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, OBJECT_TYPE* type, KPROCESSOR_MODE mode,
                                   void** object, void*)
{
    check_irql_at_most(APC_LEVEL, "ObReferenceObjectByHandle");
    *object = nullptr;
    // A null type is accepted; any type other than the event type is refused.
    if (type && type != ExEventObjectType)
        return STATUS_OBJECT_TYPE_MISMATCH;
    const uint32_t value = handle_value(handle);
    std::shared_ptr<EventObject> event;
    if (value & kernel_handle_bit) {
        if (mode == UserMode)
            return STATUS_ACCESS_DENIED;
        event = system_process().lookup_event(handle);
    } else {
        event = PsGetCurrentProcess()->lookup_event(handle);
        if (!event) {
            ForeignEventResolver resolver;
            {
                std::lock_guard<std::mutex> lock(foreign().mutex);
                resolver = foreign().resolver;
            }
            std::function<void()> setter = resolver ? resolver(handle) : std::function<void()>();
            if (setter) {
                event = std::make_shared<EventObject>();
                KeInitializeEvent(&event->event, NotificationEvent, FALSE);
                event->forward = setter;
                std::lock_guard<std::mutex> lock(foreign().mutex);
                foreign().forwards[&event->event] = setter;
            }
        }
    }
    if (!event)
        return STATUS_INVALID_HANDLE;
    ReferenceBook& book = reference_book();
    std::lock_guard<std::mutex> lock(book.mutex);
    // Repeated references to the same object share one entry and raise its count.
    auto& entry = book.references[&event->event];
    entry.first = event;
    entry.second++;
    *object = &event->event;
    return STATUS_SUCCESS;
}

void ObDereferenceObject(void* object)
{
    // Declared before the guard, so the last shared_ptr is destroyed after book.mutex is released,
    // and the EventObject destructor takes foreign().mutex without holding both.
    std::shared_ptr<EventObject> last; // freed outside the lock
    ReferenceBook& book = reference_book();
    std::lock_guard<std::mutex> lock(book.mutex);
    auto it = book.references.find(object);
    if (it == book.references.end()) {
        std::fprintf(stderr, "kernel: ObDereferenceObject of an object without references\n");
        return;
    }
    if (--it->second.second == 0) {
        last = std::move(it->second.first);
        book.references.erase(it);
    }
}

uint64_t object_references_live()
{
    ReferenceBook& book = reference_book();
    std::lock_guard<std::mutex> lock(book.mutex);
    uint64_t total = 0;
    for (auto& [key, entry] : book.references)
        total += entry.second;
    return total;
}

} // namespace kernel

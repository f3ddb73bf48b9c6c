/*
 * Tests of the kernel-shaped layer: interrupt-level checks, pool accounting and injected failures,
 * deferred calls, device stacks and completion, file handles and their close, run-down, registry,
 * events, memory descriptors and probes, shared interrupts and DMA adapters. The fixture clears
 * the breach count and fault injection before each test, and afterwards fails a test that left a
 * breach recorded or the thread above passive level. Tests that break a rule on purpose reset the
 * count themselves. Driver callbacks reach the test through global pointers (stack_trace,
 * file_log) set before the driver loads and cleared after. Live counters are compared against
 * values read first, so leftovers from other tests do not matter.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/pnp.h"
#include "vboard/machine.h"

namespace kernel {
namespace {

// Every test fails when it broke an interrupt-level rule it did not mean to break.
struct KernelTest : ::testing::Test
{
    // Clears both, so a breach or an armed fault left by an earlier test cannot fail this one.
    void SetUp() override
    {
        reset_irql_violations();
        fault::reset();
    }
    void TearDown() override
    {
        // Fault injection is reset first, so an armed fault never outlives the test even when the
        // checks below fail.
        fault::reset();
        // The last message names the call that broke the rule, which makes the failure readable.
        EXPECT_EQ(irql_violation_count(), 0u) << last_irql_violation();
        // Catches a test that raised and never lowered, or one that left a spin lock held.
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    }
};

TEST_F(KernelTest, RulesOfTheInterruptLevelsAreCheckedAboveTheirLimit)
{
    // Each case makes one call that is legal at passive level and must be reported when made above
    // it.
    struct Case
    {
        const char* what;
        std::function<void()> call;
    };
    KEVENT event;
    // Signalled from the start, so the blocking wait at passive level returns at once instead of
    // hanging the test.
    KeInitializeEvent(&event, NotificationEvent, TRUE);
    // Static, so the capture-less lambda below can reach it.
    static uint8_t user_buffer[16];
    const Case cases[] = {
        {"blocking wait", [&] { KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr); }},
        {"paged pool", [] { ExFreePool(ExAllocatePoolWithTag(PagedPool, 8, make_tag("Test"))); }},
        {"probe and lock",
         [] {
             MDL* mdl = IoAllocateMdl(user_buffer, sizeof(user_buffer), FALSE, FALSE, nullptr);
             // A ProbeFault is swallowed: the case only cares whether a breach is counted, not
             // whether the lock succeeds.
             try {
                 MmProbeAndLockPages(mdl, KernelMode, IoReadAccess);
                 MmUnlockPages(mdl);
             } catch (const ProbeFault&) {
             }
             IoFreeMdl(mdl);
         }},
        {"registry",
         [] {
             HANDLE key = nullptr;
             UNICODE_STRING name;
             RtlInitUnicodeString(&name, u"\\REGISTRY\\MACHINE\\NONE");
             OBJECT_ATTRIBUTES attributes;
             InitializeObjectAttributes(&attributes, &name, 0, nullptr, nullptr);
             // The result is ignored; only the level check on the open matters.
             ZwOpenKey(&key, KEY_READ, &attributes);
         }},
    };
    for (const Case& c : cases) {
        // Allowed at passive level.
        reset_irql_violations();
        c.call();
        EXPECT_EQ(irql_violation_count(), 0u) << c.what;
        // A breach above it under a spin lock.
        KSPIN_LOCK lock;
        KeInitializeSpinLock(&lock);
        KIRQL old = 0;
        // Acquiring raises to dispatch level and stores the previous level in old; releasing with
        // old brings the thread back to passive level.
        KeAcquireSpinLock(&lock, &old);
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        c.call();
        KeReleaseSpinLock(&lock, old);
        // Exactly one: the case's call reports once, and acquiring and releasing the lock report
        // nothing.
        EXPECT_EQ(irql_violation_count(), 1u) << c.what;
    }
    // Clears the four breaches just made on purpose, so TearDown sees none.
    reset_irql_violations();
    // A zero time-out only polls: allowed at dispatch level.
    KIRQL old = 0;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // The event is still signalled, so the poll returns success without blocking.
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    // Back to passive level, which TearDown checks.
    KeLowerIrql(old);
}

TEST_F(KernelTest, PoolCountsByTagAndFailsTheArmedAllocation)
{
    // Read first and compared as deltas, since other code may hold blocks under the same tag.
    const PoolCounts before = pool_live(make_tag("Tst1"));
    void* a = ExAllocatePoolWithTag(NonPagedPool, 100, make_tag("Tst1"));
    void* b = ExAllocatePoolWithTag(NonPagedPool, 28, make_tag("Tst1"));
    EXPECT_EQ(pool_live(make_tag("Tst1")).blocks, before.blocks + 2);
    // 100 + 28 = 128: the byte count is the sum of the requested sizes.
    EXPECT_EQ(pool_live(make_tag("Tst1")).bytes, before.bytes + 128);
    ExFreePool(a);
    ExFreePool(b);
    EXPECT_EQ(pool_live(make_tag("Tst1")).blocks, before.blocks);
    // A free of what the pool never handed out (a second free, a stray pointer) is counted, and
    // frees nothing.
    const uint64_t bad = pool_bad_frees();
    uint64_t not_pool = 0;
    // A stack address was never handed out by the pool, so it is counted as a bad free and nothing
    // is released.
    ExFreePool(&not_pool);
    EXPECT_EQ(pool_bad_frees(), bad + 1);

    // Arming with 1 lets one allocation through and fails only the next: first succeeds, second is
    // null, and third succeeds again.
    fault::arm(1);
    void* first = ExAllocatePoolWithTag(NonPagedPool, 8, make_tag("Tst1"));
    void* second = ExAllocatePoolWithTag(NonPagedPool, 8, make_tag("Tst1"));
    void* third = ExAllocatePoolWithTag(NonPagedPool, 8, make_tag("Tst1"));
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    // The failed call is recorded by name, so a test can tell which site the injected failure hit.
    EXPECT_EQ(fault::last_failed_site(), "ExAllocatePoolWithTag");
    // second is null and is not freed; only the two blocks that were handed out go back.
    ExFreePool(first);
    ExFreePool(third);
}

TEST_F(KernelTest, DeferredCallsRunOnceAtDispatchLevelOnTheirOwnThread)
{
    // The counters are atomic because the routine writes them on the deferred-call thread; thread
    // is read only after the flush has returned.
    struct Seen
    {
        std::atomic<int> calls{0};
        std::atomic<int> level{-1};
        std::thread::id thread;
    } seen;
    KDPC dpc;
    KeInitializeDpc(
        &dpc,
        [](KDPC*, void* context, void*, void*) {
            auto* s = static_cast<Seen*>(context);
            s->level = KeGetCurrentIrql();
            s->thread = std::this_thread::get_id();
            s->calls++;
        },
        &seen);
    // Queued with null arguments; the routine finds its Seen through the context given at
    // initialisation.
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    // Returns only once the queued call has run, so the checks below see its effects.
    KeFlushQueuedDpcs();
    EXPECT_EQ(seen.calls.load(), 1);
    EXPECT_EQ(seen.level.load(), DISPATCH_LEVEL);
    // The routine ran on another thread than the one that queued it.
    EXPECT_NE(seen.thread, std::this_thread::get_id());
}

// A stack of three devices of one test driver: completion routines run bottom-up with the
// device that set them, and STATUS_MORE_PROCESSING_REQUIRED stops the walk until the owner
// completes the request again.
struct StackTrace
{
    std::vector<std::string> steps;
};
// Global, because the completion routine is a capture-less lambda passed as a function pointer and
// cannot capture the test's trace.
StackTrace* stack_trace = nullptr;

NTSTATUS forward(DEVICE_OBJECT* device, IRP* irp)
{
    // Each extension holds only a pointer to the device below, which is null for the bottom one.
    auto* lower = *static_cast<DEVICE_OBJECT**>(device->DeviceExtension);
    if (!lower) {
        stack_trace->steps.push_back("bottom completes");
        irp->IoStatus.Status = STATUS_SUCCESS;
        // The test reads 7 back after the owner's final completion, which shows the bottom's
        // information survives the held walk.
        irp->IoStatus.Information = 7;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    }
    // The copy comes first because the completion routine is stored in the next location, and
    // copying afterwards would overwrite it.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(
        irp,
        [](DEVICE_OBJECT* d, IRP*, void* ctx) -> NTSTATUS {
            // The context is non-null only for the top device, so only its routine appends
            // "(held)" and stops the walk.
            stack_trace->steps.push_back(std::string("completion of ") + d->Name + (ctx ? " (held)" : ""));
            return ctx ? STATUS_MORE_PROCESSING_REQUIRED : STATUS_SUCCESS;
        },
        std::strcmp(device->Name, "\\Device\\Top") == 0 ? device : nullptr, TRUE, TRUE, TRUE);
    return IoCallDriver(lower, irp);
}

TEST_F(KernelTest, CompletionRoutinesRunBottomUpAndCanHoldTheRequest)
{
    StackTrace t;
    // Set before any request is sent, because the dispatch and completion routines log through it.
    stack_trace = &t;
    NTSTATUS status;
    DRIVER_OBJECT* driver = load_driver(
        "test",
        [](DRIVER_OBJECT* d, UNICODE_STRING*) {
            d->MajorFunction[IRP_MJ_DEVICE_CONTROL] = forward;
            return STATUS_SUCCESS;
        },
        "\\REGISTRY\\MACHINE\\TEST", &status);
    ASSERT_NE(driver, nullptr);
    DEVICE_OBJECT* devices[3];
    const char16_t* names[] = {u"\\Device\\Bottom", u"\\Device\\Middle", u"\\Device\\Top"};
    for (int i = 0; i < 3; ++i) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, names[i]);
        // The extension is one pointer wide, to hold the device below.
        ASSERT_EQ(IoCreateDevice(driver, sizeof(void*), &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &devices[i]),
                  STATUS_SUCCESS);
        *static_cast<DEVICE_OBJECT**>(devices[i]->DeviceExtension) = i ? devices[i - 1] : nullptr;
        // Each device after the first is attached onto the one below it, which is why the top
        // device's StackSize is 3.
        if (i)
            IoAttachDeviceToDeviceStack(devices[i], devices[i - 1]);
    }
    UNICODE_STRING dup;
    // Differs from an existing name only in case and still collides, so device names compare
    // without regard to case.
    RtlInitUnicodeString(&dup, u"\\device\\MIDDLE");
    DEVICE_OBJECT* clash = nullptr;
    EXPECT_EQ(IoCreateDevice(driver, 0, &dup, FILE_DEVICE_UNKNOWN, 0, FALSE, &clash),
              STATUS_OBJECT_NAME_COLLISION);
    ASSERT_EQ(devices[2]->StackSize, 3);

    // One stack location for each device in the stack.
    IRP* irp = IoAllocateIrp(devices[2]->StackSize, FALSE);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    irp->UserEvent = &done;
    // The next location becomes the current one for the top device once IoCallDriver passes the
    // request down.
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    IoCallDriver(devices[2], irp);
    const std::vector<std::string> held = {"bottom completes", "completion of \\Device\\Middle",
                                           "completion of \\Device\\Top (held)"};
    // The walk runs bottom up and stops at Top, whose routine held the request.
    EXPECT_EQ(t.steps, held);
    // The event stays clear because the held request is not finished.
    EXPECT_EQ(KeReadStateEvent(&done), 0);
    // Completing again resumes the walk above Top; no routine is left, so the request finishes and
    // sets the event.
    IoCompleteRequest(irp, IO_NO_INCREMENT); // the owner finishes it
    EXPECT_EQ(KeReadStateEvent(&done), 1);
    // The information set by the bottom device survives the hold.
    EXPECT_EQ(irp->IoStatus.Information, 7u);
    IoFreeIrp(irp);

    // Goes from the top down: the device attached above is detached before any device is deleted,
    // so none is deleted with another still attached to it.
    for (int i = 2; i >= 0; --i) {
        if (i)
            IoDetachDevice(devices[i - 1]);
        IoDeleteDevice(devices[i]);
    }
    unload_driver(driver);
    stack_trace = nullptr;
}

// A driver that logs the requests it receives and holds each device-control request until the
// test lets it go.
struct FileRequestLog
{
    // Guards majors, which the request thread and the test thread both touch.
    std::mutex mutex;
    std::vector<UCHAR> majors;
    // Set by the driver when a control request arrives; the test waits on it to know the request
    // is under way.
    KEVENT control_entered;
    // The driver blocks on this until the test sets it, which keeps the control request under way.
    KEVENT control_release;
    std::vector<UCHAR> seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Returns a copy taken under the lock, so the caller compares a stable snapshot.
        return majors;
    }
};
FileRequestLog* file_log = nullptr;

NTSTATUS log_request(DEVICE_OBJECT*, IRP* irp)
{
    const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
    {
        std::lock_guard<std::mutex> lock(file_log->mutex);
        file_log->majors.push_back(major);
    }
    // Only device-control requests are held; create, cleanup and close complete at once.
    if (major == IRP_MJ_DEVICE_CONTROL) {
        KeSetEvent(&file_log->control_entered, 0, FALSE);
        KeWaitForSingleObject(&file_log->control_release, Executive, KernelMode, FALSE, nullptr);
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// A handle closed while a request on it is under way (another thread of the process, or the end
// of the process) is cleaned up at once; the close request, after which the driver forgets the
// file, comes only once that request is done.
TEST_F(KernelTest, CloseRequestWaitsForTheRequestsUnderWayOnTheFile)
{
    FileRequestLog log;
    KeInitializeEvent(&log.control_entered, NotificationEvent, FALSE);
    KeInitializeEvent(&log.control_release, NotificationEvent, FALSE);
    file_log = &log;
    NTSTATUS status;
    DRIVER_OBJECT* driver = load_driver(
        "files",
        [](DRIVER_OBJECT* d, UNICODE_STRING*) {
            for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL})
                d->MajorFunction[major] = log_request;
            return STATUS_SUCCESS;
        },
        "\\REGISTRY\\MACHINE\\FILES", &status);
    ASSERT_NE(driver, nullptr);
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, u"\\Device\\FileTest");
    RtlInitUnicodeString(&link, u"\\DosDevices\\FileTest");
    DEVICE_OBJECT* device = nullptr;
    ASSERT_EQ(IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
    ASSERT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_SUCCESS);
    // The live-file count before the open, so the later checks are deltas.
    const uint64_t files = files_live();
    Process process("client");
    FILE_OBJECT* file = nullptr;
    {
        // The open runs in the client's context, so the handle belongs to that process.
        ProcessScope scope(process);
        ASSERT_EQ(io_open("\\\\.\\FileTest", &file), STATUS_SUCCESS);
    }
    // A second thread of the same process sends the control request, which the driver then holds.
    std::thread request([&] {
        ProcessScope scope(process);
        uint32_t word = 0;
        ULONG returned = 0;
        EXPECT_EQ(io_device_control(file, 0x222000, &word, 4, &word, 4, &returned), STATUS_SUCCESS);
    });
    // Waits until the driver holds the request, so the close below finds it under way.
    KeWaitForSingleObject(&log.control_entered, Executive, KernelMode, FALSE, nullptr);
    // The process has exactly one open handle, and it is closed.
    EXPECT_EQ(io_close_process_files(process), 1u);
    // Cleanup arrives at once but no close yet, because the control request is still under way.
    const std::vector<UCHAR> cleaned = {IRP_MJ_CREATE, IRP_MJ_DEVICE_CONTROL, IRP_MJ_CLEANUP};
    EXPECT_EQ(log.seen(), cleaned);
    // The file object lives on while its request is under way, one more than before the open.
    EXPECT_EQ(files_live(), files + 1);
    // The handle is gone: nothing more is sent on it, and it cannot be closed twice.
    uint32_t word = 0;
    ULONG returned = 0;
    EXPECT_EQ(io_device_control(file, 0x222000, &word, 4, &word, 4, &returned), STATUS_INVALID_HANDLE);
    EXPECT_EQ(io_close(file), STATUS_INVALID_HANDLE);
    // Releases the held request; finishing it is what sends the close, from the request thread.
    KeSetEvent(&log.control_release, 0, FALSE);
    request.join();
    const std::vector<UCHAR> closed = {IRP_MJ_CREATE, IRP_MJ_DEVICE_CONTROL, IRP_MJ_CLEANUP, IRP_MJ_CLOSE};
    EXPECT_EQ(log.seen(), closed);
    // Back to the count before the open: the file object is gone.
    EXPECT_EQ(files_live(), files);
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(device);
    unload_driver(driver);
    file_log = nullptr;
}

// A run-down waits for the acquisitions under way, refuses new ones until re-initialised, and
// is over at once when nothing is under way.
TEST_F(KernelTest, RundownWaitsForTheAcquisitionsUnderWayAndRefusesNewOnes)
{
    EX_RUNDOWN_REF ref;
    ExInitializeRundownProtection(&ref);
    // Two acquisitions are under way before the owner starts to wait.
    ASSERT_TRUE(ExAcquireRundownProtection(&ref));
    ASSERT_TRUE(ExAcquireRundownProtection(&ref));
    std::atomic<bool> run_down{false};
    std::thread owner([&] {
        ExWaitForRundownProtectionRelease(&ref);
        run_down.store(true);
    });
    // Refused as soon as the owner has begun (its wait sets the run-down bit first).
    while (ExAcquireRundownProtection(&ref))
        ExReleaseRundownProtection(&ref);
    // Once the spin above ends, the owner's wait has begun. Releasing one of the two original
    // acquisitions leaves one still under way, so the run-down is not over yet.
    ExReleaseRundownProtection(&ref);
    EXPECT_FALSE(run_down.load());
    // The last release lets the owner's wait return.
    ExReleaseRundownProtection(&ref);
    owner.join();
    EXPECT_TRUE(run_down.load());
    // The run-down is over, so acquisitions stay refused.
    EXPECT_FALSE(ExAcquireRundownProtection(&ref));
    ExWaitForRundownProtectionRelease(&ref); // nothing under way: over at once
    // Re-initialising clears the run-down, so acquisitions are granted again.
    ExReInitializeRundownProtection(&ref);
    EXPECT_TRUE(ExAcquireRundownProtection(&ref));
    ExReleaseRundownProtection(&ref);
    {
        // The wait is checked against dispatch level even when nothing is under way and it would
        // return at once; the one breach is expected.
        IrqlScope level(DISPATCH_LEVEL);
        ExWaitForRundownProtectionRelease(&ref);
    }
    EXPECT_EQ(irql_violation_count(), 1u);
    // Cleared so TearDown sees no breach.
    reset_irql_violations();
}

TEST_F(KernelTest, RegistryQueriesGivePartialInformationAndSizes)
{
    // Each value line tests one parse rule. A dword needs one to eight hex digits in either case,
    // and a hex list needs two-digit bytes. A line that breaks a rule is skipped, so its value is
    // missing.
    registry::load_text("[\\REGISTRY\\MACHINE\\SYSTEM\\Test]\n"
                        "\"Four\"=dword:0000abcd\n"
                        "\"Eight\"=hex:01,02,03,04,05,06,07,08\n"
                        "\"Long\"=hex:01,02,03,04,05,06,07,08,09\n"
                        "\"Bad\"=dword:xyz\n"
                        "\"Upper\"=dword:ABCDEF01\n"
                        "\"NineDigits\"=dword:123456789\n"
                        "\"NoDigits\"=dword:\n"
                        "\"WideByte\"=hex:01,234\n");
    UNICODE_STRING path;
    // The case differs from the loaded path, and OBJ_CASE_INSENSITIVE still finds it.
    RtlInitUnicodeString(&path, u"\\Registry\\Machine\\System\\TEST");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE key = nullptr;
    ASSERT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_SUCCESS);
    struct Case
    {
        const char16_t* name;
        NTSTATUS status;
        ULONG length;
    };
    // "four" finds "Four", so value names match without regard to case.
    const Case cases[] = {{u"four", STATUS_SUCCESS, 4},
                          {u"Eight", STATUS_SUCCESS, 8},
                          {u"Long", STATUS_BUFFER_OVERFLOW, 9},
                          {u"Bad", STATUS_OBJECT_NAME_NOT_FOUND, 0},
                          {u"Upper", STATUS_SUCCESS, 4},
                          {u"NineDigits", STATUS_OBJECT_NAME_NOT_FOUND, 0},
                          {u"NoDigits", STATUS_OBJECT_NAME_NOT_FOUND, 0},
                          {u"WideByte", STATUS_OBJECT_NAME_NOT_FOUND, 0},
                          {u"Missing", STATUS_OBJECT_NAME_NOT_FOUND, 0}};
    for (const Case& c : cases) {
        // 20 bytes is the 12-byte partial-information header plus 8 data bytes, so Eight fits and
        // the 9-byte Long overflows.
        alignas(8) uint8_t buffer[20] = {};
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, c.name);
        ULONG result = 0;
        EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof(buffer), &result),
                  c.status);
        // Only checked where a header was written; on overflow the header still carries the full
        // length, which is 9 for Long.
        if (c.length) {
            EXPECT_EQ(reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer)->DataLength, c.length);
        }
    }
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    // No key remains open after the close.
    EXPECT_EQ(registry::open_keys(), 0u);
    // A missing key is created only when its parent exists.
    UNICODE_STRING child, orphan;
    RtlInitUnicodeString(&child, u"\\REGISTRY\\MACHINE\\SYSTEM\\Test\\Child");
    RtlInitUnicodeString(&orphan, u"\\REGISTRY\\MACHINE\\Nowhere\\Child");
    InitializeObjectAttributes(&attributes, &child, 0, nullptr, nullptr);
    // The parent Test exists, so Child is created.
    EXPECT_EQ(ZwCreateKey(&key, KEY_READ, &attributes, 0, nullptr, 0, nullptr), STATUS_SUCCESS);
    ZwClose(key);
    InitializeObjectAttributes(&attributes, &orphan, 0, nullptr, nullptr);
    // Nowhere does not exist, so nothing is created along the path.
    EXPECT_EQ(ZwCreateKey(&key, KEY_READ, &attributes, 0, nullptr, 0, nullptr), STATUS_OBJECT_NAME_NOT_FOUND);
    // Removes the loaded keys, so they do not reach later tests.
    registry::clear();
}

TEST_F(KernelTest, EventHandlesAreReferencedOnlyInTheCallersProcessAndMode)
{
    // A baseline, because other tests may leave events alive.
    const uint64_t live = EventObject::live();
    Process a("a"), b("b");
    HANDLE in_a = a.create_event(true, false);
    // A handle in the system process, that is, a kernel handle.
    HANDLE kernel_handle = system_process().create_event(true, false);
    void* object = nullptr;
    {
        ProcessScope scope(b);
        // b cannot use a's handle, because handles belong to the process that made them.
        EXPECT_NE(ObReferenceObjectByHandle(in_a, EVENT_MODIFY_STATE, ExEventObjectType, UserMode, &object,
                                            nullptr),
                  STATUS_SUCCESS);
    }
    ProcessScope scope(a);
    // A user-mode reference to a kernel handle is refused with access denied.
    EXPECT_EQ(ObReferenceObjectByHandle(kernel_handle, EVENT_MODIFY_STATE, ExEventObjectType, UserMode,
                                        &object, nullptr),
              STATUS_ACCESS_DENIED);
    ASSERT_EQ(
        ObReferenceObjectByHandle(in_a, EVENT_MODIFY_STATE, ExEventObjectType, UserMode, &object, nullptr),
        STATUS_SUCCESS);
    // The process closes its handle; the driver's reference keeps the event alive.
    EXPECT_TRUE(a.close_handle(in_a));
    // Two events are still live: a's, kept by the driver's reference, and the kernel one.
    EXPECT_EQ(EventObject::live(), live + 2);
    KeSetEvent(static_cast<KEVENT*>(object), 0, FALSE);
    ObDereferenceObject(object);
    // Dropping the last reference frees a's event.
    EXPECT_EQ(EventObject::live(), live + 1);
    system_process().close_handle(kernel_handle);
    EXPECT_EQ(EventObject::live(), live);
    // No object reference is left over.
    EXPECT_EQ(object_references_live(), 0u);
}

TEST_F(KernelTest, DescriptorsSpanThePagesTheRangeTouches)
{
    struct Case
    {
        uintptr_t address;
        ULONG length;
        ULONG pages;
    };
    // Worked cases: {1, 4096} starts one byte into a page and ends one byte into the next, so 2
    // pages. {4095, 2} straddles a boundary, so 2. {0, 0} spans none.
    const Case cases[] = {{0, 4096, 1}, {1, 4096, 2}, {0, 1, 1}, {0, 0, 0}, {4095, 2, 2}, {0x1000, 8192, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(ADDRESS_AND_SIZE_TO_SPAN_PAGES(reinterpret_cast<void*>(c.address), c.length), c.pages)
            << c.address << "+" << c.length;
}

// Whether a user-mode probe of [address, address + length) in the current process succeeds; what
// it locked is unlocked again.
bool probe(uintptr_t address, ULONG length)
{
    // The descriptor only records the range; the probe below decides whether it is usable.
    MDL* mdl = IoAllocateMdl(reinterpret_cast<void*>(address), length, FALSE, FALSE, nullptr);
    bool locked = true;
    try {
        // A user-mode probe checks the range against the current process's user mappings.
        MmProbeAndLockPages(mdl, UserMode, IoModifyAccess);
        MmUnlockPages(mdl);
    } catch (const ProbeFault&) {
        // Failure surfaces as a ProbeFault exception, not as a status.
        locked = false;
    }
    IoFreeMdl(mdl);
    return locked;
}

// A probe fails, as on the original, for pages the process never mapped and for a range that
// runs past the 32-bit address space, whatever the process has mapped.
TEST_F(KernelTest, UserProbeAcceptsOnlyPagesTheProcessMapped)
{
    // Static and page-aligned, so map_user can cover exactly the first two whole pages.
    alignas(4096) static uint8_t buffer[3 * 4096];
    const auto base = reinterpret_cast<uintptr_t>(buffer);
    Process client("client");
    client.map_user(base, 2 * 4096); // the third page is not the client's
    // The last two pages below 4 GB: a range ending exactly at the top is accepted, and one
    // running past it is refused.
    client.map_user(0xFFFFE000u, 0x2000);
    client.map_user(0x70000000u, 0x1000); // two mappings side by side cover a range together
    client.map_user(0x70001000u, 0x1000);
    struct Case
    {
        uintptr_t address;
        ULONG length;
        bool locks;
    };
    // Worked cases: base + 4096 for 4097 bytes reaches the unmapped third page. 0x70000800 for
    // 0x1000 spans both side-by-side mappings, while 0x70001800 runs into the unmapped 0x70002000.
    // 0x8000 was never mapped.
    const Case cases[] = {
        {base, 2 * 4096, true},      {base + 100, 100, true},      {base + 4096, 4097, false},
        {0x60000000u, 4096, false},  {0xFFFFF000u, 0x2000, false}, {0xFFFFE000u, 0x2000, true},
        {0x70000800u, 0x1000, true}, {0x70001800u, 0x1000, false}, {0x8000, 16, false},
    };
    {
        ProcessScope scope(client);
        for (const Case& c : cases)
            EXPECT_EQ(probe(c.address, c.length), c.locks) << std::hex << c.address << "+" << c.length;
        // After the unmap, even a 16-byte probe of the first page fails.
        EXPECT_TRUE(client.unmap_user(base));
        EXPECT_FALSE(probe(base, 16));
    }
    // probe unlocks whatever it locked, so no pages remain locked.
    EXPECT_EQ(mapping_live().locked_pages, 0u);

    // Outside any simulated process the caller is the hosting process: its own mappings count.
    void* mapped = mmap(nullptr, 2 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const auto host = reinterpret_cast<uintptr_t>(mapped);
    // Outside any ProcessScope, the host's own mapping of both pages is what the probe checks.
    EXPECT_TRUE(probe(host, 2 * 4096));
    munmap(reinterpret_cast<void*>(host + 4096), 4096);
    EXPECT_TRUE(probe(host, 4096));
    // 4000 + 200 = 4200 runs into the second page, which was just unmapped.
    EXPECT_FALSE(probe(host + 4000, 200));
    // Unmaps the first page, which is all that is left of the mapping.
    munmap(mapped, 4096);
}

TEST_F(KernelTest, SharedLineOffersEachDeliveryToEveryObjectUntilOneClaims)
{
    // One board, whose interrupt line is 20.
    vboard::Machine machine(vboard::MachineDescription::parse("board TOKAQ7 irq=20\n"));
    vboard::Machine::Install guard(machine);
    struct Device
    {
        std::atomic<bool> pending{false};
        std::atomic<int> claimed{0};
        std::atomic<int> offered{0};
        std::atomic<int> level{0};
        uint32_t source;
        vboard::InterruptLines* lines;
    };
    Device d1, d2;
    d1.source = 101;
    d2.source = 102;
    d1.lines = d2.lines = &machine.interrupts();
    // One routine serves both devices; each context says whether that device raised the interrupt.
    auto isr = [](KINTERRUPT*, void* context) -> BOOLEAN {
        auto* d = static_cast<Device*>(context);
        d->offered++;
        d->level = KeGetCurrentIrql();
        // exchange clears the flag as it reads it, so the same delivery is claimed at most once.
        if (!d->pending.exchange(false))
            return FALSE;
        d->claimed++;
        // Dropping this device's source lowers the level-sensitive line, which ends the delivery.
        d->lines->set_level(20, d->source, false);
        return TRUE;
    };
    KINTERRUPT* i1 = nullptr;
    KINTERRUPT* i2 = nullptr;
    ASSERT_EQ(IoConnectInterrupt(&i1, isr, &d1, nullptr, 20, device_irql(20), device_irql(20), LevelSensitive,
                                 TRUE, 1, FALSE),
              STATUS_SUCCESS);
    ASSERT_EQ(IoConnectInterrupt(&i2, isr, &d2, nullptr, 20, device_irql(20), device_irql(20), LevelSensitive,
                                 TRUE, 1, FALSE),
              STATUS_SUCCESS);
    // Only d2 has something pending.
    d2.pending = true;
    // Delivery happens within set_level: by the time it returns, d1 has been offered the interrupt
    // and declined, and d2 has claimed it.
    machine.interrupts().set_level(20, d2.source, true);
    EXPECT_EQ(d1.offered.load(), 1);
    EXPECT_EQ(d1.claimed.load(), 0);
    EXPECT_EQ(d2.claimed.load(), 1);
    // The routine ran at the line's device level.
    EXPECT_EQ(d2.level.load(), device_irql(20));
    // d2 dropped its source, and no other source holds the line.
    EXPECT_FALSE(machine.interrupts().is_asserted(20));
    IoDisconnectInterrupt(i1);
    IoDisconnectInterrupt(i2);
    EXPECT_EQ(interrupts_connected(), 0u);
}

TEST_F(KernelTest, AdapterMapsRunsByContiguityAndRefusesWhatItCannotGrant)
{
    // Four map registers in all, so granting all four leaves none for the next request.
    set_map_register_count(4);
    DEVICE_DESCRIPTION description{};
    description.Master = TRUE;
    description.MaximumLength = 0x800000;
    ULONG registers = 0;
    ADAPTER_OBJECT* adapter = HalGetAdapter(&description, &registers);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(registers, 4u);
    static uint8_t buffer[5 * 4096];
    // 100 + 3 × 4096 = 12388 bytes from a page start, which touches four pages; hence the four
    // registers requested below.
    uint8_t* start = buffer + 100;
    const ULONG length = 3 * 4096;
    MDL* mdl = IoAllocateMdl(start, length, FALSE, FALSE, nullptr);
    {
        Process p("client");
        // The mapping covers the whole static buffer, so the user probe succeeds.
        p.map_user(reinterpret_cast<uintptr_t>(buffer), sizeof buffer);
        ProcessScope scope(p);
        MmProbeAndLockPages(mdl, UserMode, IoModifyAccess);
    }
    KIRQL old = 0;
    // The adapter channel is requested at dispatch level.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    void* base = nullptr;
    EXPECT_EQ(IoAllocateAdapterChannel(
                  adapter, nullptr, 4,
                  [](DEVICE_OBJECT*, IRP*, void* b, void* ctx) {
                      *static_cast<void**>(ctx) = b;
                      // The registers are kept after the callback; the callback also stores their
                      // base for the transfers below.
                      return DeallocateObjectKeepRegisters;
                  },
                  &base),
              STATUS_SUCCESS);
    EXPECT_NE(base, nullptr);
    // With all four held, one more is refused at once with insufficient resources.
    EXPECT_EQ(IoAllocateAdapterChannel(
                  adapter, nullptr, 1,
                  [](DEVICE_OBJECT*, IRP*, void*, void*) { return DeallocateObjectKeepRegisters; }, nullptr),
              STATUS_INSUFFICIENT_RESOURCES);
    KeLowerIrql(old);
    // Runs cover the whole buffer, each physically contiguous, and resolve back to its bytes.
    ULONG covered = 0;
    int runs = 0;
    // Each IoMapTransfer maps what is physically contiguous from at and shrinks run to that; the
    // loop repeats until the whole length is covered.
    for (uint8_t* at = start; covered < length; ++runs) {
        ULONG run = length - covered;
        const PHYSICAL_ADDRESS bus = IoMapTransfer(adapter, mdl, base, at, &run, TRUE);
        ASSERT_GT(run, 0u);
        // The bus address translates back to the very host byte at.
        EXPECT_EQ(locked_page_host(static_cast<uint32_t>(bus.QuadPart)), at);
        covered += run;
        at += run;
    }
    // More than one run, so the buffer's locked pages were not all physically contiguous.
    EXPECT_GT(runs, 1);
    IoFreeMapRegisters(adapter, base, 4);
    EXPECT_EQ(map_registers_in_use(), 0u);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    free_adapter(adapter);
    // Puts the count back to 64 for the tests that follow.
    set_map_register_count(64);
}

TEST_F(KernelTest, LockedPagesOfMachineRamKeepTheirRealAddresses)
{
    vboard::PhysicalMemory& memory = vboard::Machine::instance().memory();
    // Three pages of machine RAM at a known physical address.
    const vboard::DmaBlock block = memory.allocate_dma(3 * PAGE_SIZE);
    ASSERT_NE(block.host, nullptr);
    const uint64_t locked_before = mapping_live().locked_pages;
    // Two descriptors over overlapping parts of one surface, as two translations of it are.
    MDL* first = IoAllocateMdl(block.host + 100, 2 * PAGE_SIZE, FALSE, FALSE, nullptr);
    MDL* second = IoAllocateMdl(block.host + PAGE_SIZE, PAGE_SIZE, FALSE, FALSE, nullptr);
    {
        Process p("client");
        p.map_user(reinterpret_cast<uintptr_t>(block.host), 3 * PAGE_SIZE);
        ProcessScope scope(p);
        MmProbeAndLockPages(first, UserMode, IoModifyAccess);
        MmProbeAndLockPages(second, UserMode, IoModifyAccess);
    }
    for (ULONG i = 0; i < 3; ++i)
        EXPECT_EQ(MmGetMdlPfnArray(first)[i], (block.phys >> PAGE_SHIFT) + i) << i;
    EXPECT_EQ(MmGetMdlPfnArray(second)[0], (block.phys >> PAGE_SHIFT) + 1);
    EXPECT_EQ(mapping_live().locked_pages, locked_before + 4);
    MmUnlockPages(first);
    // The page the other descriptor still holds stays locked and reachable.
    EXPECT_EQ(mapping_live().locked_pages, locked_before + 1);
    EXPECT_EQ(locked_page_host(block.phys + PAGE_SIZE + 8), block.host + PAGE_SIZE + 8);
    // The first page is no longer locked, so it has no host address.
    EXPECT_EQ(locked_page_host(block.phys + 8), nullptr);
    MmUnlockPages(second);
    EXPECT_EQ(mapping_live().locked_pages, locked_before);
    IoFreeMdl(first);
    IoFreeMdl(second);
    // The block is freed only after both descriptors are unlocked.
    memory.free_dma(block.phys);
}

// A view into a process is recorded only when one is made, and the memory behind a view is not
// given back while the process still has it: that would leave the process reading and writing
// pages that belong to someone else.
TEST_F(KernelTest, UserViewsOfContiguousMemoryAreCountedUntilUnmappedAndOutliveNoFree)
{
    PHYSICAL_ADDRESS below_4gb;
    // The highest physical address the block may use, which keeps it below 4 GB.
    below_4gb.QuadPart = 0xFFFFFFFFLL;
    void* block = MmAllocateContiguousMemory(2 * PAGE_SIZE, below_4gb);
    ASSERT_NE(block, nullptr);
    Process client("client");
    ProcessScope scope(client);
    const uint64_t views = mapping_live().user_views;

    // An empty descriptor: mapping it gives null and records no view.
    MDL* nothing = IoAllocateMdl(nullptr, 0, FALSE, FALSE, nullptr);
    ASSERT_NE(nothing, nullptr);
    MmBuildMdlForNonPagedPool(nothing);
    EXPECT_EQ(
        MmMapLockedPagesSpecifyCache(nothing, UserMode, MmNonCached, nullptr, FALSE, NormalPagePriority),
        nullptr);
    IoFreeMdl(nothing);
    EXPECT_EQ(mapping_live().user_views, views);
    EXPECT_EQ(client.view_count(), 0u);

    MDL* mdl = IoAllocateMdl(block, 2 * PAGE_SIZE, FALSE, FALSE, nullptr);
    MmBuildMdlForNonPagedPool(mdl);
    void* view = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmNonCached, nullptr, FALSE, NormalPagePriority);
    ASSERT_NE(view, nullptr);
    // Mapping into user mode records one view, and the unmap removes it.
    EXPECT_EQ(mapping_live().user_views, views + 1);
    MmUnmapLockedPages(view, mdl);
    EXPECT_EQ(mapping_live().user_views, views);
    EXPECT_EQ(client.view_count(), 0u);
    // Mapping, unmapping and the first free of nothing raised no breach.
    EXPECT_EQ(irql_violation_count(), 0u);

    view = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmNonCached, nullptr, FALSE, NormalPagePriority);
    // Freeing while a view is still mapped is reported as a breach that names
    // MmFreeContiguousMemory.
    MmFreeContiguousMemory(block);
    EXPECT_EQ(irql_violation_count(), 1u);
    EXPECT_NE(last_irql_violation().find("MmFreeContiguousMemory"), std::string::npos);
    MmUnmapLockedPages(view, mdl);
    IoFreeMdl(mdl);
    // Clears the expected breach, so TearDown sees none.
    reset_irql_violations();
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

TEST(Registry, LoadsFromAFileAndSkipsMalformedLines)
{
    // A file in the test's temporary directory.
    const std::string path = ::testing::TempDir() + "kernel_registry.txt";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // CR-LF line endings, a comment line, a HKEY_LOCAL_MACHINE root, one malformed line and a
    // string with an escaped quote.
    std::fputs("; comment\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Talvo Technologies\\TalvoDAQ\\Device0]\r\n"
               "\"SDRAMSize\"=dword:01000000\r\nnot a value line\r\n\"Name\"=\"a\\\"b\"\r\n",
               f);
    std::fclose(f);
    // Load succeeds despite the malformed line, which is skipped.
    ASSERT_TRUE(registry::load_file(path));
    UNICODE_STRING key_path;
    // The HKEY_LOCAL_MACHINE root in the file is reached as \REGISTRY\MACHINE.
    RtlInitUnicodeString(&key_path, u"\\REGISTRY\\MACHINE\\SOFTWARE\\Talvo Technologies\\TalvoDAQ\\Device0");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &key_path, 0, nullptr, nullptr);
    HANDLE key = nullptr;
    ASSERT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_SUCCESS);
    alignas(8) uint8_t buffer[20];
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"SDRAMSize");
    ULONG length = 0;
    ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof(buffer), &length),
              STATUS_SUCCESS);
    uint32_t value = 0;
    // memcpy, because the data need not be aligned for a 32-bit read.
    std::memcpy(&value, reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer)->Data, 4);
    EXPECT_EQ(value, 0x01000000u);
    RtlInitUnicodeString(&name, u"Name");
    ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof(buffer), &length),
              STATUS_SUCCESS);
    // The escaped quote is stored unescaped, and the data ends in a terminator that STREQ can stop
    // at.
    EXPECT_STREQ(
        reinterpret_cast<const char*>(reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer)->Data),
        "a\"b");
    ZwClose(key);
    // A file that does not exist gives false.
    EXPECT_FALSE(registry::load_file(path + ".missing"));
    registry::clear();
    // Removes the temporary file.
    std::remove(path.c_str());
}

} // namespace
} // namespace kernel

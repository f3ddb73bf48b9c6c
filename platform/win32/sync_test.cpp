/*
 * Tests the process's waits, events, semaphores, mutexes, handle table, threads, critical sections
 * and interlocked operations, the sharing of named mutexes between processes, and the kernel's
 * view of an event. Events owns a set of unnamed events so each test closes them whatever its
 * outcome. Timeout tests change the process clock's rate with process_clock::ScopedRate, so a long
 * wait in process time passes in a short wall time. The cross-process tests fork a child with
 * Child and step it through single bytes on two pipes, and each one builds a ScratchEnvironment
 * before any named object is made.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "platform/win32/testing/scratch_environment.h"
#include "platform/win32/windows.h"

namespace {

using namespace std::chrono_literals;

// Owns `n` unnamed events, all unsignalled, auto-reset unless `manual` is TRUE. The destructor
// closes them even when an ASSERT leaves the test early.
struct Events
{
    explicit Events(int n, BOOL manual = FALSE)
    {
        for (int i = 0; i < n; ++i)
            handles.push_back(CreateEventA(nullptr, manual, FALSE, nullptr));
    }
    ~Events()
    {
        for (HANDLE h : handles)
            CloseHandle(h);
    }
    std::vector<HANDLE> handles;
};

// Events 3 and 1 are set. Wait-any returns index 1, the lowest, and resets only that auto-reset
// event, so the next wait returns 3 and the one after that times out.
TEST(Waits, WaitAnyReportsLowestSignalledIndexAndConsumesOnlyThatAutoResetEvent)
{
    Events e(4);
    SetEvent(e.handles[3]);
    SetEvent(e.handles[1]);
    EXPECT_EQ(WaitForMultipleObjects(4, e.handles.data(), FALSE, 0), WAIT_OBJECT_0 + 1);
    // Event 1 was reset by the wait; event 3 still holds its signal.
    EXPECT_EQ(WaitForMultipleObjects(4, e.handles.data(), FALSE, 0), WAIT_OBJECT_0 + 3);
    EXPECT_EQ(WaitForMultipleObjects(4, e.handles.data(), FALSE, 0), WAIT_TIMEOUT);
}

TEST(Waits, ManualResetEventStaysSignalledUntilReset)
{
    Events e(1, TRUE);
    SetEvent(e.handles[0]);
    EXPECT_EQ(WaitForSingleObject(e.handles[0], 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e.handles[0], 0), WAIT_OBJECT_0);
    ResetEvent(e.handles[0]);
    EXPECT_EQ(WaitForSingleObject(e.handles[0], 0), WAIT_TIMEOUT);
}

TEST(Waits, WaitAllNeedsEveryObjectAndTakesNothingUntilThen)
{
    Events e(2);
    // A count of 1 with a maximum of 5: one wait can take it, a second cannot.
    HANDLE sem = CreateSemaphoreA(nullptr, 1, 5, nullptr);
    HANDLE three[] = {e.handles[0], sem, e.handles[1]};
    SetEvent(e.handles[0]);
    // Event 1 is still unset, so the wait-all fails. The next comment holds because a failed
    // wait-all leaves event 0 set and the count at 1.
    EXPECT_EQ(WaitForMultipleObjects(3, three, TRUE, 0), WAIT_TIMEOUT);
    // The failed wait-all took neither the event nor the count.
    SetEvent(e.handles[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, three, TRUE, 0), WAIT_OBJECT_0);
    // The successful wait-all took every object: both auto-reset events are cleared and the count
    // is 0. Even a wait-any now times out.
    EXPECT_EQ(WaitForMultipleObjects(3, three, FALSE, 0), WAIT_TIMEOUT);
    CloseHandle(sem);
}

// Ten minutes of process time pass in 60 ms of wall time; a tenth of them in wall time is
// more than a loaded machine keeps a thread waiting, and a wait on wall time would take them all.
TEST(Waits, TimeOutFollowsTheProcessClockNotWallTime)
{
    process_clock::ScopedRate fast(10000.0);
    Events e(1);
    auto process_start = process_clock::now();
    auto wall_start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(e.handles[0], 600000), WAIT_TIMEOUT);
    // At least the full 600000 ms of process time passed, so the wait did not return early.
    EXPECT_GE(process_clock::now() - process_start, 600000ms);
    EXPECT_LT(std::chrono::steady_clock::now() - wall_start, 60s);
}

TEST(Waits, WaitInProgressFollowsARateChange)
{
    Events e(1);
    // 0xDEAD cannot be a result of the wait, so a result never written would show up as a
    // mismatch.
    std::atomic<DWORD> result{0xDEAD};
    std::thread waiter([&] { result = WaitForSingleObject(e.handles[0], 60000); });
    // The waiter is set for a minute of process time; speeding the clock up must end it early.
    {
        process_clock::ScopedRate fast(1e6);
        // The join happens while `fast` is still in scope, so the waiter's remaining time runs at
        // the raised rate.
        waiter.join();
    }
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
}

TEST(Waits, SignalFromAnotherThreadEndsAnUnlimitedWait)
{
    Events e(3);
    // The setter may run before or after the wait begins. Either way the wait returns index 2,
    // because an auto-reset event keeps its signal until a wait takes it.
    std::thread setter([&] { SetEvent(e.handles[2]); });
    EXPECT_EQ(WaitForMultipleObjects(3, e.handles.data(), FALSE, INFINITE), WAIT_OBJECT_0 + 2);
    setter.join();
}

TEST(Waits, BadArgumentsFailWithTheirErrors)
{
    Events e(1);
    HANDLE closed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(closed);
    struct Case
    {
        const char* what;
        std::vector<HANDLE> handles;
        DWORD error;
    } cases[] = {
        {"closed handle", {closed}, ERROR_INVALID_HANDLE},
        {"null handle", {nullptr}, ERROR_INVALID_HANDLE},
        {"made-up handle", {reinterpret_cast<HANDLE>(0x123456)}, ERROR_INVALID_HANDLE},
        {"no handles", {}, ERROR_INVALID_PARAMETER},
        {"too many", std::vector<HANDLE>(MAXIMUM_WAIT_OBJECTS + 1, e.handles[0]), ERROR_INVALID_PARAMETER},
    };
    for (auto& c : cases) {
        // Clearing the last error first makes sure the error checked comes from this wait.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(c.handles.size()), c.handles.data(), FALSE, 0),
                  WAIT_FAILED)
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

TEST(Semaphores, CountNeverPassesTheMaximum)
{
    // Count 1, maximum 2. Releasing 1 reports previous = 1 and brings the count to 2. A further
    // release would pass the maximum and fails with ERROR_TOO_MANY_POSTS. Two waits take both
    // counts, and a third times out.
    HANDLE s = CreateSemaphoreA(nullptr, 1, 2, nullptr);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    CloseHandle(s);
    // An initial count of 3 above the maximum of 2 is refused before any object is made.
    EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Mutexes, OwnerReentersAndOnlyTheOwnerReleases)
{
    // An unnamed mutex with an initial owner: the creator owns it once. The wait below takes it a
    // second time.
    HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); // recursion 2
    std::thread other([&] {
        // Another thread cannot take the owned mutex, and it cannot release it either
        // (ERROR_NOT_OWNER).
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
        EXPECT_FALSE(ReleaseMutex(m));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    });
    other.join();
    // The first release only lowers the recursion to 1. The mutex stays owned until the second
    // release, after which a third thread can take and release it.
    EXPECT_TRUE(ReleaseMutex(m));
    std::thread still_owned([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT); });
    still_owned.join();
    EXPECT_TRUE(ReleaseMutex(m));
    std::thread free_now([&] {
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(m));
    });
    free_now.join();
    CloseHandle(m);
}

TEST(Handles, CloseHandleWorksOnEveryKindOnceAndTheCountReturnsToItsStart)
{
    win32::testing::ScratchEnvironment env;
    size_t before = win32::open_handle_count();
    // The thread returns at once. Its handle stays open until it is closed below.
    HANDLE thread = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
    std::vector<HANDLE> handles = {
        CreateEventA(nullptr, FALSE, FALSE, nullptr),
        CreateSemaphoreA(nullptr, 0, 1, nullptr),
        CreateMutexA(nullptr, FALSE, nullptr),
        CreateMutexA(nullptr, FALSE, "qmb-test-close-kinds"),
        thread,
        CreateFileA((env.root() + "/file.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
    };
    for (HANDLE h : handles)
        ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    // Exactly six new entries: one for each handle of each kind.
    EXPECT_EQ(win32::open_handle_count(), before + handles.size());
    for (HANDLE h : handles)
        EXPECT_TRUE(CloseHandle(h));
    for (HANDLE h : handles) {
        // A second close of each handle fails with ERROR_INVALID_HANDLE, so no value was handed
        // out again in between.
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(win32::open_handle_count(), before);
    // Handles travel in 32-bit words of driver records.
    for (HANDLE h : handles)
        EXPECT_LT(reinterpret_cast<uintptr_t>(h), uintptr_t{1} << 31);
    // A new object does not answer to a closed handle's value.
    HANDLE fresh = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    for (HANDLE h : handles)
        EXPECT_NE(h, fresh);
    CloseHandle(fresh);
}

TEST(Threads, HandleIsSignalledAtTheEndWithTheExitCodeAndIdsAreDistinct)
{
    // Static, so the capture-less thread function can store its id where the test reads it.
    static std::atomic<DWORD> seen_id{0};
    HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            seen_id = GetCurrentThreadId();
            // The thread blocks on the manual-reset start event passed as its parameter, so the
            // test sees it still running.
            WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);
            return 42;
        },
        start, 0, &id);
    ASSERT_NE(t, nullptr);
    DWORD code = 0;
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    // STILL_ACTIVE (259) is the exit code reported while the thread runs.
    EXPECT_EQ(code, STILL_ACTIVE);
    SetEvent(start);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0); // stays signalled
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    // The id that CreateThread reported matches GetCurrentThreadId inside the thread.
    EXPECT_EQ(seen_id.load(), id);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_NE(id, 0u);
    CloseHandle(t);
    CloseHandle(start);
}

// A thread whose handle is signalled no longer counts as running: a client that waited for its
// threads to end finds the count back where it was, round after round.
TEST(Threads, EndedThreadIsNoLongerCountedOnceItsHandleIsSignalled)
{
    // Over 500 rounds of four threads, each round adds how far running_thread_count sits above its
    // start after the wait-all. Any thread still counted once its handle is signalled leaves a
    // nonzero sum.
    const size_t before = win32::running_thread_count();
    size_t counted_after_end = 0;
    for (int round = 0; round < 500; ++round) {
        HANDLE threads[4];
        for (HANDLE& t : threads) {
            t = CreateThread(
                nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
            ASSERT_NE(t, nullptr);
        }
        ASSERT_EQ(WaitForMultipleObjects(4, threads, TRUE, INFINITE), WAIT_OBJECT_0);
        counted_after_end += win32::running_thread_count() - before;
        for (HANDLE t : threads)
            CloseHandle(t);
    }
    EXPECT_EQ(counted_after_end, 0u) << "threads still counted after their handles were signalled";
}

TEST(Threads, LastErrorBelongsToEachThread)
{
    SetLastError(1234);
    std::thread other([] {
        // A new thread starts with last error 0, and its SetLastError(99) does not change this
        // thread's 1234.
        EXPECT_EQ(GetLastError(), 0u);
        SetLastError(99);
    });
    other.join();
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST(Threads, AnExceptionEndsOnlyItsThread)
{
    // Cleared first, so the "boom" found below can only come from this thread.
    win32::debug_output::clear();
    unsigned id = 0;
    // The function throws. The thread ends with exit code 0xE0000001, the exception text goes to
    // debug output, and the test process keeps running.
    uintptr_t t = _beginthreadex(
        nullptr, 0, [](void*) -> unsigned { throw std::runtime_error("boom"); }, nullptr, 0, &id);
    ASSERT_NE(t, 0u);
    HANDLE h = reinterpret_cast<HANDLE>(t);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 0xE0000001u);
    EXPECT_TRUE(win32::debug_output::contains("boom"));
    CloseHandle(h);
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResume)
{
    static std::atomic<int> ran{0};
    HANDLE t = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { return static_cast<DWORD>(++ran); }, nullptr, CREATE_SUSPENDED,
        nullptr);
    // The suspended thread has not run after 20 ms, so `ran` is still 0.
    EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
    EXPECT_EQ(ran.load(), 0);
    // ResumeThread returns the suspend count before the call, 1. The thread then returns the
    // incremented `ran`, 1.
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(ran.load(), 1);
    CloseHandle(t);
}

TEST(CriticalSections, OwnerReentersAndOthersWait)
{
    CRITICAL_SECTION cs;
    // Entered twice by this thread. Other threads' TryEnter fails until both entries are left, the
    // same recursion rule the mutex test checks.
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    std::thread other([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); });
    other.join();
    LeaveCriticalSection(&cs);
    std::thread still([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); });
    still.join();
    LeaveCriticalSection(&cs);
    std::thread free_now([&] {
        EXPECT_TRUE(TryEnterCriticalSection(&cs));
        LeaveCriticalSection(&cs);
    });
    free_now.join();
    DeleteCriticalSection(&cs);
}

TEST(Interlocked, OperationsReturnWhatTheOriginalReturns)
{
    // Increment and Decrement return the new value, 6 then 5. ExchangeAdd and Exchange return the
    // old value, 5 then 15, leaving v at 15 and then 1. CompareExchange returns the old value, 1,
    // and writes 7 only when the comparand 1 matches.
    LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 5);
    EXPECT_EQ(InterlockedExchange(&v, 1), 15);
    EXPECT_EQ(InterlockedCompareExchange(&v, 7, 2), 1); // no match: unchanged
    EXPECT_EQ(InterlockedCompareExchange(&v, 7, 1), 1);
    EXPECT_EQ(v, 7);
}

// --- named mutexes across processes -------------------------------------------------------

// Runs `body` in a child process and returns once it has reached `ready` (a byte on a pipe).
struct Child
{
    pid_t pid = -1;
    int to_child = -1;
    int from_child = -1;
    // Makes two pipes: `down` carries bytes from parent to child, and `up` from child to parent.
    // The child closes the ends it does not use and runs `body` with its read and write ends. The
    // parent keeps the other two ends.
    template <class Body> explicit Child(Body body)
    {
        int down[2], up[2];
        std::fflush(nullptr); // the child must not repeat what this process has buffered
        EXPECT_EQ(::pipe(down), 0);
        EXPECT_EQ(::pipe(up), 0);
        pid = ::fork();
        if (pid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            // _exit ends the child with the body's code without running exit handlers or
            // destructors of the state copied from the parent.
            int code = body(down[0], up[1]);
            ::_exit(code);
        }
        ::close(down[0]);
        ::close(up[1]);
        to_child = down[1];
        from_child = up[0];
    }
    // Returns 0 when the pipe closes or the read fails, for example when the child died before
    // writing. The tests treat this as a failure because they expect 'y'.
    char wait_for_message()
    {
        char c = 0;
        return ::read(from_child, &c, 1) == 1 ? c : 0;
    }
    void tell(char c) { EXPECT_EQ(::write(to_child, &c, 1), 1); }
    // Waits for the child, closes the parent's pipe ends, and returns -1 when the child did not
    // exit normally.
    int finish()
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(to_child);
        ::close(from_child);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST(NamedMutexes, SecondCreateInThisProcessAnswersAlreadyExists)
{
    win32::testing::ScratchEnvironment env;
    HANDLE a = CreateMutexA(nullptr, FALSE, "QMBBoard010203");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE b = CreateMutexA(nullptr, FALSE, "QMBBoard010203");
    ASSERT_NE(b, nullptr);
    // The second create finds this process's own entry in the names table and answers
    // ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(b);
    CloseHandle(a);
    // With every handle closed the name is free again.
    HANDLE c = CreateMutexA(nullptr, FALSE, "QMBBoard010203");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(c);
}

TEST(NamedMutexes, NameHeldByAnotherProcessExistsUntilThatProcessDies)
{
    win32::testing::ScratchEnvironment env;
    Child child([](int in, int out) {
        HANDLE h = CreateMutexA(nullptr, FALSE, "QMBBoard000900");
        char ok = h && GetLastError() == ERROR_SUCCESS ? 'y' : 'n';
        (void)::write(out, &ok, 1);
        char c;
        (void)::read(in, &c, 1); // hold the name until told; then die without closing it
        return 0;
    });
    ASSERT_EQ(child.wait_for_message(), 'y');
    // The child's read lock on byte 0 keeps this process from taking the write lock, so
    // NameLock::open reports that the name exists elsewhere.
    HANDLE h = CreateMutexA(nullptr, FALSE, "QMBBoard000900");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(h);
    child.tell('x');
    EXPECT_EQ(child.finish(), 0);
    // The child has exited, so the kernel has dropped its lock and the name is new again.
    h = CreateMutexA(nullptr, FALSE, "QMBBoard000900");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(h);
}

TEST(NamedMutexes, OwnershipReachesAcrossProcessesAndDiesWithItsOwner)
{
    win32::testing::ScratchEnvironment env;
    // At rate 100, the 200 ms wait below lasts about 2 ms of wall time, and the 10000 ms wait
    // about 100 ms.
    process_clock::ScopedRate fast(100.0);
    Child child([](int in, int out) {
        HANDLE h = CreateMutexA(nullptr, FALSE, "dspman32XlateMutex");
        char ok = h && WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0 ? 'y' : 'n';
        (void)::write(out, &ok, 1);
        char c;
        (void)::read(in, &c, 1);
        return 0; // ends while owning it
    });
    ASSERT_EQ(child.wait_for_message(), 'y');
    HANDLE h = CreateMutexA(nullptr, FALSE, "dspman32XlateMutex");
    ASSERT_NE(h, nullptr);
    // The child holds the write lock on byte 1, so try_own fails and the wait times out.
    EXPECT_EQ(WaitForSingleObject(h, 200), WAIT_TIMEOUT);
    child.tell('x');
    EXPECT_EQ(child.finish(), 0);
    // The named mutex is polled. Once the child's death frees byte 1, try_own succeeds and the
    // wait returns WAIT_OBJECT_0 rather than an abandoned result.
    EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(h));
    CloseHandle(h);
}

TEST(KernelView, ReferencedEventCanBeSetAndOnlyEventsAreReferenced)
{
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE s = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    // reference_event gives a reference only for an event handle. It returns null for the
    // semaphore and for a null handle, and it leaves the last error as it found it.
    auto ref = win32::reference_event(e);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(win32::reference_event(s), nullptr);
    EXPECT_EQ(win32::reference_event(nullptr), nullptr);
    ref->set();
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    CloseHandle(e);
    // The reference shares ownership of the event, so setting it after CloseHandle still reaches a
    // live object.
    ref->set(); // the object outlives the handle while referenced
    CloseHandle(s);
}

} // namespace

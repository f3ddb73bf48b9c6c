/*
 * Exercises the thread class through small subclasses, each forcing one behaviour. These cover a
 * single start and post, fatal self-waits and autofree waits, exceptions in the body and in
 * cleanup, destroying a running thread, and a start raced by waitfor through the step hook. A
 * FatalRecorder replaces the process ending with a counter so that fatal paths return, except in
 * the death test, which checks the real exit. The command semaphore and critical section checks
 * are repeated here as well.
 */
#include <atomic>
#include <functional>
#include <semaphore>
#include <thread>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"
#include "sdk/threads/command_semaphore.h"
#include "sdk/threads/critical_section.h"
#include "sdk/threads/fatal.h"
#include "sdk/threads/thread.h"

namespace {

using namespace qmb::threads;
using namespace std::chrono_literals;

// Records fatal endings instead of ending the process.
struct FatalRecorder
{
    // Static because the captureless lambda installed below must reach them; a plain function
    // pointer cannot carry captures.
    static inline std::atomic<uint32_t> last_code{0};
    static inline std::atomic<int> count{0};
    FatalRecorder()
    {
        // Reset for each recorder so that counts and boxes from an earlier test do not leak in.
        last_code = 0;
        count = 0;
        win32::message_boxes::clear();
        previous_ = set_fatal_ending([](uint32_t code) {
            last_code = code;
            ++count;
        });
    }
    ~FatalRecorder() { set_fatal_ending(previous_); }

private:
    FatalEnding previous_;
};

class Counting : public Thread
{
public:
    explicit Counting(bool autofree = false) : Thread(autofree) {}
    // The body reads this subclass's own counters, so the thread is stopped here, before those
    // members go; the base destructor would stop it too late.
    ~Counting() override
    {
        signal();
        waitfor();
    }
    std::atomic<int> bodies{0};
    std::atomic<int> posts_seen{0};

protected:
    void execute() override
    {
        ++bodies;
        // Blocks until the first post; the drain loop then counts any further posts, so posts_seen
        // equals the number of posts that signal made.
        relax_semaphore().wait(INFINITE);
        ++posts_seen;
        while (relax_semaphore().wait(0))
            ++posts_seen;
    }
};

TEST(Thread, StartTwiceMakesOneThreadAndSignalTwicePostsOnce)
{
    Counting t;
    t.start();
    // running_ is already 1, so this second start makes no thread.
    t.start();
    t.signal();
    t.signal();
    t.waitfor();
    EXPECT_EQ(t.bodies.load(), 1);
    // signalled_ is exchanged before posting, so two signals give a single post.
    EXPECT_EQ(t.posts_seen.load(), 1);
    EXPECT_TRUE(t.finished());
    EXPECT_NE(t.thread_id(), 0u);
}

class WaitsForItself : public Thread
{
public:
    WaitsForItself() : Thread(false) {}
    // The body's own waitfor has already set the freed flag, so this call returns at once and only
    // one fatal box appears.
    ~WaitsForItself() override { waitfor(); }

protected:
    void execute() override { waitfor(); }
};

TEST(Thread, WaitingForItselfIsFatalWithItsCodeAndText)
{
    FatalRecorder recorder;
    {
        WaitsForItself t;
        t.start();
        // Waiting for finished keeps the object alive until the body and its finishing step have
        // run.
        while (!t.finished())
            Sleep(1);
    }
    EXPECT_EQ(FatalRecorder::count.load(), 1);
    EXPECT_EQ(FatalRecorder::last_code.load(), 0xC002Fu);
    auto boxes = win32::message_boxes::shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Fatal [c002f]: Can not waitfor() on myself");
    EXPECT_EQ(boxes[0].caption, "Internal error");
    EXPECT_EQ(boxes[0].type & MB_ICONERROR, MB_ICONERROR);
}

TEST(ThreadDeathTest, WaitingForItselfEndsTheProcessWithTheCode)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // threadsafe style re-runs the test binary for the death test. The expected status is 0xC002F
    // & 0xFF = 0x2F, because only the low eight bits of the exit code reach the parent.
    EXPECT_EXIT(
        {
            auto* t = new WaitsForItself;
            t->start();
            Sleep(INFINITE);
        },
        ::testing::ExitedWithCode(0xC002F & 0xFF), "Fatal \\[c002f\\]: Can not waitfor\\(\\) on myself");
}

class Gated : public Thread
{
public:
    Gated(HANDLE gate, std::atomic<int>* deleted) : Thread(true), gate_(gate), deleted_(deleted) {}
    ~Gated() override { ++*deleted_; }

protected:
    // The gate holds the body back until the test has called waitfor, so the object still exists
    // when waitfor checks it.
    void execute() override { WaitForSingleObject(gate_, INFINITE); }

private:
    HANDLE gate_;
    std::atomic<int>* deleted_;
};

TEST(Thread, WaitingForAnAutofreeThreadIsFatalAndTheThreadFreesItself)
{
    FatalRecorder recorder;
    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> deleted{0};
    auto* t = new Gated(gate, &deleted);
    t->start();
    t->waitfor();
    EXPECT_EQ(FatalRecorder::last_code.load(), 0xC0030u);
    ASSERT_EQ(win32::message_boxes::shown().size(), 1u);
    EXPECT_EQ(win32::message_boxes::shown()[0].text,
              "Fatal [c0030]: Can not waitfor() on an autofree thread");
    SetEvent(gate);
    // The destructor's counter shows that the thread deleted itself once the gate opened.
    while (deleted.load() == 0)
        Sleep(1);
    CloseHandle(gate);
}

class Throws : public Thread
{
public:
    Throws() : Thread(false) {}
    ~Throws() override { waitfor(); }
    std::atomic<int> cleanups{0};

protected:
    // The entry logs this Error to debug output, and finish still runs cleanup, whose own Error is
    // dropped without a message.
    void execute() override { throw Error("encoder ring lost"); }
    void cleanup() override
    {
        ++cleanups;
        throw Error("cleanup failed too");
    }
};

TEST(Thread, AnExceptionEndsTheThreadAfterItsCleanupAndNothingElse)
{
    win32::debug_output::clear();
    Throws t;
    t.start();
    t.waitfor();
    EXPECT_TRUE(t.finished());
    EXPECT_EQ(t.cleanups.load(), 1);
    EXPECT_TRUE(win32::debug_output::contains("encoder ring lost"));
}

// A body that polls its stop flag, as the streamer does, in a subclass that does not stop its
// thread itself. Once the base destructor runs, the body touches nothing of the subclass.
std::atomic<int> poller_in_body{0};
std::atomic<int> poller_ended{0};

class Poller : public Thread
{
public:
    Poller() : Thread(false) {}

protected:
    void execute() override
    {
        ++poller_in_body;
        // relax returns true once signalled; the post from signal wakes it before the 1000 ms
        // slice ends.
        while (!relax(1000)) {
        }
        ++poller_ended;
    }
};

TEST(Thread, DestroyingARunningThreadStopsItFirst)
{
    // Counted from zero on every run: with counts left from an earlier repetition the object would
    // be destroyed before its body was dispatched, racing the destructor's vtable change.
    poller_in_body = 0;
    poller_ended = 0;
    // Comparing handle counts before and after shows that the base destructor closed the thread's
    // handle.
    size_t handles = win32::open_handle_count();
    {
        // Poller has no destructor of its own, so the base destructor signals and waits for the
        // running body.
        Poller t;
        t.start();
        while (poller_in_body.load() == 0)
            Sleep(1);
    }
    // A count of 1 means the body left through relax before the destructor returned.
    EXPECT_EQ(poller_ended.load(), 1);
    EXPECT_EQ(win32::open_handle_count(), handles);
}

// A thread whose start and waitfor are raced from two threads, held at the steps a test names.
class Raced : public Thread
{
public:
    using Thread::Step;
    Raced() : Thread(false)
    {
        // The hook is a plain function pointer, so it reaches the per-object callbacks through the
        // Thread reference instead of captures.
        set_step_hook([](Thread& t, Step step) {
            auto& self = static_cast<Raced&>(t);
            if (self.at[int(step)])
                self.at[int(step)]();
        });
    }
    ~Raced() override
    {
        signal();
        waitfor();
    }
    // Indexed by Step's value: start_flag_set, waitfor_entered, waitfor_waiting.
    std::function<void()> at[3];

protected:
    // Runs until signalled, so that its end is in the test's hands.
    void execute() override { relax_semaphore().wait(INFINITE); }
};

TEST(Thread, WaitforCalledWhileStartMakesTheThreadWaitsForThatThread)
{
    Raced t;
    std::counting_semaphore<4> entered{0}, decided{0};
    std::atomic<int> finished_when_returned{-1};
    std::thread waiter;
    // start has set its flag and not yet stored the handle: waitfor comes in right there.
    t.at[int(Raced::Step::start_flag_set)] = [&] {
        // Runs on the test thread while start holds the handle lock. It launches the waiter and
        // blocks until the waiter's waitfor has claimed the object, so that waitfor then blocks on
        // the lock until start stores the handle.
        waiter = std::thread([&] {
            t.waitfor();
            finished_when_returned = t.finished();
            decided.release();
        });
        entered.acquire();
    };
    // Runs on the waiter thread after it has set the freed flag and before it takes the handle
    // lock.
    t.at[int(Raced::Step::waitfor_entered)] = [&] { entered.release(); };
    // Released only when waitfor found a handle; if it found none, the release after its return
    // serves instead.
    t.at[int(Raced::Step::waitfor_waiting)] = [&] { decided.release(); };
    t.start();
    // waitfor is now waiting for the thread, or it has returned without it; only then may the
    // thread end.
    decided.acquire();
    // Ends the body; waitfor must return only after finish has set the finished flag.
    t.signal();
    waiter.join();
    EXPECT_EQ(finished_when_returned.load(), 1) << "waitfor returned while the thread still ran";
}

TEST(Thread, StartAfterWaitforStartsNothing)
{
    size_t handles = win32::open_handle_count();
    {
        Raced t;
        // On a never-started object waitfor sets the freed flag, finds no handle and returns, so
        // the start below does nothing.
        t.waitfor();
        t.start();
        EXPECT_FALSE(t.running());
        EXPECT_EQ(t.thread_id(), 0u);
    }
    EXPECT_EQ(win32::open_handle_count(), handles);
}

// Same checks as the command semaphore test file, built into this binary as well.
TEST(CommandSemaphore, SerialisesTakesAndTimesOutOnTheProcessClock)
{
    process_clock::ScopedRate fast(200.0);
    ASSERT_EQ(command_semaphore(3, CommandSemaphoreOp::create), 0);
    EXPECT_EQ(command_semaphore(3, CommandSemaphoreOp::take, 1000), 0);
    int result = 1;
    DWORD waited = 0;
    std::thread other([&] {
        DWORD start = timeGetTime();
        result = command_semaphore(3, CommandSemaphoreOp::take, 1000);
        waited = timeGetTime() - start;
    });
    other.join();
    EXPECT_EQ(result, -9022);
    EXPECT_GE(waited, 1000u);
    EXPECT_EQ(command_semaphore(3, CommandSemaphoreOp::give), 0);
    std::thread after_give([&] { result = command_semaphore(3, CommandSemaphoreOp::take, 1000); });
    after_give.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(command_semaphore(3, CommandSemaphoreOp::give), 0);
    EXPECT_EQ(command_semaphore(3, CommandSemaphoreOp::destroy), 0);
}

TEST(CommandSemaphore, SlotWithoutSemaphoreRefusesTakes)
{
    struct Case
    {
        int slot;
        CommandSemaphoreOp op;
        int expected;
    } cases[] = {
        {5, CommandSemaphoreOp::take, -9005},  {5, CommandSemaphoreOp::give, 0},
        {5, CommandSemaphoreOp::destroy, 0},   {9, CommandSemaphoreOp::create, -9000},
        {-1, CommandSemaphoreOp::take, -9000},
    };
    for (auto& c : cases)
        EXPECT_EQ(command_semaphore(c.slot, c.op, 10), c.expected) << c.slot << " " << static_cast<int>(c.op);
}

TEST(CommandSemaphore, DestroyEndsATakeThatWaitsWithoutLimit)
{
    process_clock::ScopedRate fast(50.0);
    ASSERT_EQ(command_semaphore(4, CommandSemaphoreOp::create), 0);
    ASSERT_EQ(command_semaphore(4, CommandSemaphoreOp::take, -1), 0);
    std::atomic<int> result{1};
    std::thread waiter([&] { result = command_semaphore(4, CommandSemaphoreOp::take, -1); });
    Sleep(200);
    EXPECT_EQ(result.load(), 1); // still waiting
    EXPECT_EQ(command_semaphore(4, CommandSemaphoreOp::destroy), 0);
    waiter.join();
    EXPECT_EQ(result.load(), -9005);
}

TEST(CriticalSectionGuard, LeavesAtTheEndOfItsScope)
{
    CriticalSection section;
    {
        CriticalSectionGuard outer(section);
        CriticalSectionGuard inner(section); // the owner enters again
    }
    std::atomic<bool> entered{false};
    std::thread other([&] {
        CriticalSectionGuard g(section);
        entered = true;
    });
    other.join();
    EXPECT_TRUE(entered.load());
}

} // namespace

/*
 * Deferred procedure calls run on one worker thread, started by the first insert, which drains a
 * FIFO queue at dispatch level. A KDPC's atomic Inserted flag marks it queued, so a second insert
 * adds no entry. The flag is cleared when the worker takes the call, not when the call finishes.
 * Flush waits on a counter of calls taken and a running flag. The queue is a function-local static
 * whose destructor stops and joins the worker.
 */
#include "platform/kernel/dpc.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/kernel/irql.h"

namespace kernel {
namespace {

class DpcQueue
{
public:
    ~DpcQueue()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    bool insert(KDPC* dpc, void* argument1, void* argument2)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The exchange claims the entry under the queue lock, and a KDPC already queued returns
        // false before its arguments are touched.
        if (std::atomic_ref<int32_t>(dpc->Inserted).exchange(1) != 0)
            return false;
        dpc->SystemArgument1 = argument1;
        dpc->SystemArgument2 = argument2;
        queue_.push_back(dpc);
        // The worker is created on first use, under the lock, so only one is started.
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        wake_.notify_all();
        return true;
    }

    bool remove(KDPC* dpc)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (*it == dpc) {
                queue_.erase(it);
                std::atomic_ref<int32_t>(dpc->Inserted).store(0);
                return true;
            }
        }
        return false;
    }

    void flush()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The target counts calls already taken plus those queued now, so flush waits for
        // everything queued before it and not for later inserts. For example, 5 taken and 2 queued
        // waits until 7 have started and none is running.
        const uint64_t target = queued_total_ + queue_.size();
        idle_.wait(lock, [&] { return started_total_ >= target && !running_; });
    }

private:
    void run()
    {
        IrqlScope level(DISPATCH_LEVEL);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // When stopping, the worker still drains the queue and returns only once it is empty.
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty() && stopping_)
                return;
            KDPC* dpc = queue_.front();
            queue_.pop_front();
            queued_total_++;
            started_total_++;
            running_ = true;
            // The call may be queued again from the moment it is taken off the queue.
            std::atomic_ref<int32_t>(dpc->Inserted).store(0);
            PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
            void* context = dpc->DeferredContext;
            void* a1 = dpc->SystemArgument1;
            void* a2 = dpc->SystemArgument2;
            // Unlocking lets the routine insert or remove DPCs, including its own, without
            // deadlocking on the queue.
            lock.unlock();
            try {
                routine(dpc, context, a1, a2);
            } catch (...) {
                // An exception is reported instead of being allowed to end the worker thread.
                report_irql_violation("an exception left a deferred procedure call");
            }
            lock.lock();
            running_ = false;
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<KDPC*> queue_;
    std::thread thread_;
    bool stopping_ = false;
    bool running_ = false;
    uint64_t queued_total_ = 0;
    uint64_t started_total_ = 0;
};

DpcQueue& dpc_queue()
{
    static DpcQueue queue;
    return queue;
}

} // namespace

void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE routine, void* context)
{
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
    dpc->SystemArgument1 = nullptr;
    dpc->SystemArgument2 = nullptr;
    std::atomic_ref<int32_t>(dpc->Inserted).store(0);
}

BOOLEAN KeInsertQueueDpc(KDPC* dpc, void* argument1, void* argument2)
{
    // A call already queued keeps its own arguments.
    return dpc_queue().insert(dpc, argument1, argument2) ? TRUE : FALSE;
}

BOOLEAN KeRemoveQueueDpc(KDPC* dpc)
{
    return dpc_queue().remove(dpc) ? TRUE : FALSE;
}

void KeFlushQueuedDpcs()
{
    check_irql_at_most(PASSIVE_LEVEL, "KeFlushQueuedDpcs");
    dpc_queue().flush();
}

} // namespace kernel

// Calls that must come back, for the tests of calls made from inside callbacks: one that does not
// return within its time is a deadlock. The process cannot go on then (the stuck thread holds the
// locks under test, and a cleanup would wait for it), so the run ends at once with the call's name
// instead of hanging until the test's time-out.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <utility>

namespace qmb::test_support {

inline constexpr std::chrono::milliseconds kDeadlockLimit{30'000};

[[noreturn]] inline void end_run_on_deadlock(const char* what, std::chrono::milliseconds limit)
{
    std::fprintf(stderr, "\n%s: no return within %lld ms, a deadlock; the run ends here\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
}

// Waits for `done` (polled every millisecond) up to `limit`.
inline void must_happen(const char* what, const std::function<bool()>& done,
                        std::chrono::milliseconds limit = kDeadlockLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            end_run_on_deadlock(what, limit);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// `call()` on a thread of its own; its result once it returned within `limit`.
template <class Call>
auto must_return(const char* what, Call&& call, std::chrono::milliseconds limit = kDeadlockLimit)
{
    using Result = decltype(call());
    std::packaged_task<Result()> task(std::forward<Call>(call));
    std::future<Result> result = task.get_future();
    std::thread runner(std::move(task));
    if (result.wait_for(limit) != std::future_status::ready)
        end_run_on_deadlock(what, limit);
    runner.join();
    return result.get();
}

} // namespace qmb::test_support

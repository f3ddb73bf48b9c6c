/*
 * Tracks, per line, which sources hold it high and which handlers are connected, all under one
 * mutex. set_level and connect change that state under the lock and then call deliver with it
 * released, since deliver takes the same mutex and runs handlers unlocked. Only one thread
 * delivers on a line at a time; it keeps calling every handler while any source is high, for up to
 * storm_limit rounds, and disconnect waits on idle_ until that delivery is over.
 */
#include "vboard/interrupts.h"

namespace vboard {

void InterruptLines::set_level(unsigned line, uint32_t source_id, bool asserted)
{
    {
        std::lock_guard lock(mutex_);
        Line& l = lines_[line];
        if (asserted)
            l.high_sources.insert(source_id);
        else
            l.high_sources.erase(source_id);
        // Deasserting never calls handlers; with no handlers the level is only recorded, and
        // connect delivers it later.
        if (!asserted || l.handlers.empty())
            return;
    }
    deliver(line);
}

bool InterruptLines::is_asserted(unsigned line) const
{
    std::lock_guard lock(mutex_);
    auto it = lines_.find(line);
    return it != lines_.end() && !it->second.high_sources.empty();
}

uint64_t InterruptLines::connect(unsigned line, std::function<void()> handler)
{
    uint64_t id;
    bool high;
    {
        std::lock_guard lock(mutex_);
        id = next_connection_++;
        Line& l = lines_[line];
        l.handlers.emplace(id, std::move(handler));
        high = !l.high_sources.empty();
    }
    if (high)
        deliver(line);
    return id;
}

void InterruptLines::disconnect(uint64_t connection)
{
    std::unique_lock lock(mutex_);
    for (auto& entry : lines_) {
        Line& l = entry.second;
        if (l.handlers.erase(connection) == 0)
            continue;
        // After disconnect returns the handler is not running and will not run again, unless it
        // is this very thread that is running it (a handler may disconnect itself).
        idle_.wait(lock, [&] { return !l.delivering || l.delivering_thread == std::this_thread::get_id(); });
        return;
    }
}

void InterruptLines::deliver(unsigned line)
{
    std::unique_lock lock(mutex_);
    Line& l = lines_[line];
    // A nested set_level from a handler, or another thread, returns here; the delivering loop
    // rechecks the level after each round.
    if (l.delivering) {
        // The thread that is delivering sees the line still high and calls again.
        return;
    }
    l.delivering = true;
    l.delivering_thread = std::this_thread::get_id();
    unsigned rounds = 0;
    while (!l.high_sources.empty() && !l.handlers.empty()) {
        // After 1000 rounds the line is left high and counted as a storm; the next assertion
        // starts a new delivery.
        if (rounds == storm_limit) {
            ++l.storms;
            break;
        }
        // Copied each round so handlers may connect or disconnect while the lock is dropped.
        std::vector<std::function<void()>> calls;
        for (const auto& [id, handler] : l.handlers)
            calls.push_back(handler);
        ++l.deliveries;
        ++rounds;
        lock.unlock();
        for (auto& call : calls)
            call();
        lock.lock();
    }
    l.delivering = false;
    // Wakes disconnect calls waiting for this line.
    idle_.notify_all();
}

uint64_t InterruptLines::deliveries(unsigned line) const
{
    std::lock_guard lock(mutex_);
    auto it = lines_.find(line);
    return it == lines_.end() ? 0 : it->second.deliveries;
}

uint64_t InterruptLines::storms(unsigned line) const
{
    std::lock_guard lock(mutex_);
    auto it = lines_.find(line);
    return it == lines_.end() ? 0 : it->second.storms;
}

} // namespace vboard

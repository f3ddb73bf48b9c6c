// Shared, level-triggered interrupt lines. Each source (a board function) drives its own level;
// a line is asserted while any source holds it high. Consumers (the kernel layer's interrupt
// objects) connect a handler that is called on the asserting thread while the line stays
// asserted: once when it rises, again after each return while it is still high, as a level-
// triggered controller re-delivers. A line nobody services would storm; after storm_limit
// back-to-back deliveries the line is left pending (counted) until the next level change.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vboard {

class InterruptLines
{
public:
    static constexpr unsigned storm_limit = 1000;

    void set_level(unsigned line, uint32_t source_id, bool asserted);
    bool is_asserted(unsigned line) const;

    // Returns an id for disconnect. Connecting to an asserted line delivers at once. After
    // disconnect returns, the handler is not running on another thread and is not called again.
    uint64_t connect(unsigned line, std::function<void()> handler);
    void disconnect(uint64_t connection);

    uint64_t deliveries(unsigned line) const;
    uint64_t storms(unsigned line) const;

private:
    void deliver(unsigned line);

    struct Line
    {
        std::set<uint32_t> high_sources;
        std::map<uint64_t, std::function<void()>> handlers;
        bool delivering = false;
        std::thread::id delivering_thread;
        uint64_t deliveries = 0;
        uint64_t storms = 0;
    };
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::map<unsigned, Line> lines_; // std::map: references stay valid as lines are added
    uint64_t next_connection_ = 1;
};

} // namespace vboard

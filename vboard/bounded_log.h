// A log of what a board did that keeps its last `capacity` entries and counts them all. The
// virtual board runs inside a client's process for as long as the client does, through any number
// of bring-ups, commands and packets: a log that kept every entry would be memory that grows
// without end while staying reachable (so no leak checker sees it). Tests read the entries as the
// witness of what the host asked for; a test that wants what happened since a moment takes the
// count then and asks for the entries since it.
//
// Synchronised: the board's threads write while tests read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace vboard {

template <class Entry> class BoundedLog
{
public:
    explicit BoundedLog(size_t capacity) : capacity_(capacity ? capacity : 1) {}

    void push(Entry entry)
    {
        std::lock_guard lock(mutex_);
        if (ring_.size() < capacity_)
            ring_.push_back(std::move(entry));
        else
            ring_[size_t(total_ % capacity_)] = std::move(entry);
        ++total_;
    }

    // The entries kept, oldest first.
    std::vector<Entry> entries() const { return since(0); }
    // The kept entries from number `first` on (entries count from 0 in the order they came).
    std::vector<Entry> since(uint64_t first) const
    {
        std::lock_guard lock(mutex_);
        const uint64_t oldest = total_ - ring_.size();
        std::vector<Entry> out;
        for (uint64_t n = first > oldest ? first : oldest; n < total_; ++n)
            out.push_back(ring_[size_t(n % capacity_)]);
        return out;
    }
    // Every entry ever pushed, kept or not.
    uint64_t total() const
    {
        std::lock_guard lock(mutex_);
        return total_;
    }
    size_t capacity() const { return capacity_; }
    void clear()
    {
        std::lock_guard lock(mutex_);
        ring_.clear();
        total_ = 0;
    }

private:
    mutable std::mutex mutex_;
    const size_t capacity_;
    std::vector<Entry> ring_;
    uint64_t total_ = 0;
};

} // namespace vboard

/*
 * Maps 32-bit tokens to objects: the low 12 bits hold a slot index that starts at 1, and the high
 * 20 bits hold that slot's generation. insert takes a freed index from free_ first and otherwise
 * appends to entries_. remove clears the slot, bumps its generation and pushes the index onto
 * free_, so any earlier token for that slot stops matching. Every member takes mutex_.
 */
#include "driver/daq/handle_table.h"

namespace daq {
namespace {

constexpr uint32_t kIndexBits = 12; // 4096 entries
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;

} // namespace

uint32_t HandleTable::insert(void* object, uint32_t tag)
{
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        // Appending stops at 4095 entries, so the largest index, 4095, still fits under
        // kIndexMask, and 0 tells the caller the table is full.
        if (entries_.size() >= kCapacity - 1)
            return 0;
        entries_.emplace_back();
        index = static_cast<uint32_t>(entries_.size()); // from 1: token 0 stays invalid
    }
    Entry& e = entries_[index - 1];
    e.object = object;
    e.tag = tag;
    ++live_;
    // Example: a fresh entry has generation 1, so index 3 gives (1 << 12) | 3 = 0x1003.
    return (e.generation << kIndexBits) | index;
}

void* HandleTable::lookup(uint32_t token, uint32_t tag) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t index = token & kIndexMask;
    if (index == 0 || index > entries_.size())
        return nullptr;
    const Entry& e = entries_[index - 1];
    // A null object marks a freed slot, so a token for it is refused even while the index is in
    // range.
    if (!e.object || e.tag != tag || e.generation != (token >> kIndexBits))
        return nullptr;
    return e.object;
}

bool HandleTable::remove(uint32_t token)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t index = token & kIndexMask;
    if (index == 0 || index > entries_.size())
        return false;
    Entry& e = entries_[index - 1];
    if (!e.object || e.generation != (token >> kIndexBits))
        return false;
    e.object = nullptr;
    e.tag = 0;
    // Generations use the 20 high bits and never come back to 0.
    e.generation = (e.generation + 1) & 0xFFFFF;
    // 0xFFFFF + 1 masks to 0 and is lifted to 1, so a generation of 0 is never stored.
    if (e.generation == 0)
        e.generation = 1;
    free_.push_back(index);
    --live_;
    return true;
}

uint32_t HandleTable::token_of(const void* object) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Linear scan; it returns the token of the first slot holding the pointer, built as insert
    // builds it.
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].object == object)
            return (entries_[i].generation << kIndexBits) | static_cast<uint32_t>(i + 1);
    return 0;
}

size_t HandleTable::live() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return live_;
}

HandleTable& handle_table()
{
    // Allocated once and never deleted, so the table stays usable during static destruction.
    static HandleTable& table = *new HandleTable;
    return table;
}

} // namespace daq

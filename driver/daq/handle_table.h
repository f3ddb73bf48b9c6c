// Handles that user mode receives are 32-bit tokens, never addresses: an index into this table
// and a generation that changes each time the entry is reused. A token is checked on every use
// (index in range, generation equal, tag of the kind expected) and only then resolved to the
// object, so a stale, forged or foreign-kind value is refused without being followed.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace daq {

class HandleTable
{
public:
    // 0 when the table is full. Token 0 is never handed out.
    uint32_t insert(void* object, uint32_t tag);
    void* lookup(uint32_t token, uint32_t tag) const;
    bool remove(uint32_t token);
    // The token an object was given (0 when it has none).
    uint32_t token_of(const void* object) const;
    size_t live() const;

    static constexpr uint32_t kCapacity = 4096;

private:
    struct Entry
    {
        void* object = nullptr;
        uint32_t tag = 0;
        uint32_t generation = 1;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<uint32_t> free_;
    size_t live_ = 0;
};

// The driver's one table of user-visible handles.
HandleTable& handle_table();

} // namespace daq

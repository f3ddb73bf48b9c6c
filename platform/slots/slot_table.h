// A fixed table of opens named by 32-bit tokens, as the PCI access and PLX libraries hand them to
// their callers: the low byte is the slot + 1 (so no token is 0), the bits above it the slot's
// generation, which every release moves on. A stale token (its open was closed, the slot maybe
// reused) and a made-up one find nothing, so a second close or a use after close does no harm.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

template <class Open, unsigned Count> class SlotTable
{
    static_assert(Count > 0 && Count < 256, "the slot number has one byte of the token");

public:
    // A free slot's open, fresh, with its token in `*token`; null (token 0) when all are taken.
    Open* take(uint32_t* token)
    {
        for (unsigned i = 0; i < Count; ++i) {
            Slot& s = slots_[i];
            if (s.in_use)
                continue;
            s.in_use = true;
            *token = token_of(i, s.generation);
            return &s.open;
        }
        *token = 0;
        return nullptr;
    }

    // The open a token names, or null.
    Open* find(uint32_t token)
    {
        const unsigned i = (token & 0xFF) - 1;
        if (token == 0 || i >= Count)
            return nullptr;
        Slot& s = slots_[i];
        return s.in_use && token_of(i, s.generation) == token ? &s.open : nullptr;
    }

    // Frees the slot of the open a token names (the caller has released what the open held): its
    // open is reset and its next token differs from every earlier one until the generation wraps.
    void release(uint32_t token)
    {
        Open* open = find(token);
        if (!open)
            return;
        Slot& s = slots_[(token & 0xFF) - 1];
        s.open = Open{};
        s.in_use = false;
        ++s.generation;
    }

    // The sum of `per_open` over the opens in use.
    template <class F> size_t sum(F&& per_open) const
    {
        size_t n = 0;
        for (const Slot& s : slots_)
            if (s.in_use)
                n += per_open(s.open);
        return n;
    }

private:
    struct Slot
    {
        uint32_t generation = 0;
        bool in_use = false;
        Open open{};
    };

    static uint32_t token_of(unsigned slot, uint32_t generation) { return generation << 8 | (slot + 1); }

    Slot slots_[Count];
};

} // namespace platform

/*
 * Keeps each live context owned in a map keyed by its own address, which is the handle FRAMIX_Open
 * gives out. Every lookup and change holds the mutex, and a handle that is not in the map is
 * answered with null and never dereferenced.
 */
#include "framix/context_registry.h"

#include <mutex>
#include <unordered_map>

#include "framix/avcodec_stream.h"
#include "framix/m4core_path.h"

namespace framix {
namespace {

struct Registry
{
    std::mutex lock;
    std::unordered_map<const void*, std::unique_ptr<DecoderContext>> live;
};

Registry& registry()
{
    static Registry r;
    return r;
}

} // namespace

DecoderContext* register_context(std::unique_ptr<DecoderContext> context)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    DecoderContext* raw = context.get();
    r.live.emplace(raw, std::move(context));
    return raw;
}

DecoderContext* find_context(const void* handle)
{
    if (!handle)
        return nullptr;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.live.find(handle);
    return it == r.live.end() ? nullptr : it->second.get();
}

std::unique_ptr<DecoderContext> unregister_context(const void* handle)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.live.find(handle);
    if (it == r.live.end())
        return nullptr;
    // Ownership moves out before the erase, so the caller destroys the context after the lock is
    // released.
    auto context = std::move(it->second);
    r.live.erase(it);
    return context;
}

} // namespace framix

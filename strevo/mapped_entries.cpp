#include "strevo/mapped_entries.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace qmb::store {

namespace {

// The file's first step holds 512 entries (16 KB): a short recording's index stays small and
// has few pages to give back. The second step goes to 8192 entries (256 KB) and each one after
// doubles the room, up to a million entries (32 MB) at a time, so a dead writer's file holds at
// most about as many zeros as entries and a long recording grows its index a few dozen times.
constexpr uint32_t kFirstRoom = 512;
constexpr uint32_t kSecondRoom = 8192;
constexpr uint32_t kLargestStep = 1u << 20;
// The view covers two million entries before it must move.
constexpr uint64_t kFirstView = 64u << 20;
// A page's worth of entries: the least the file grows by.
constexpr uint32_t kPageEntries = 128;
// Pages made writable ahead of the entries, per call.
constexpr uint32_t kPopulateRun = 8192;

// The links' place in an encoded entry: bytes 16-23, the next link at 20. Entries start on a
// multiple of 8, so each link word is aligned for a single store.
constexpr size_t kLinksAt = 16;
constexpr size_t kLinksSize = 8;
constexpr size_t kAfterLinks = kEntrySize - kLinksAt - kLinksSize;
constexpr size_t kNextAt = 20;
static_assert(kCreatedEntriesOffset % 8 == 0 && kEntrySize % 8 == 0 && kLinksAt % 8 == 0);

} // namespace

bool MappedEntries::reserve(uint32_t count)
{
    if (count <= populated_)
        return true;
    if (count > room_ && !grow(count))
        return false;
    populate(count);
    return true;
}

bool MappedEntries::grow(uint32_t count)
{
    uint64_t room = std::max<uint64_t>(room_, kFirstRoom);
    while (room < count)
        room = room < kSecondRoom ? kSecondRoom : room + std::min<uint64_t>(room, kLargestStep);
    room = std::min<uint64_t>(room, 0xFFFFFFFFu);
    // A disk too full for the whole step may still hold the page the entry needs.
    const uint64_t least =
        std::min<uint64_t>((uint64_t{count} + kPageEntries - 1) / kPageEntries * kPageEntries, room);
    for (const uint64_t r : {room, least}) {
        const uint64_t size = entries_at_ + r * kEntrySize;
        if (file_.grow(size)) {
            room_ = static_cast<uint32_t>(r);
            map(size);
            return true;
        }
    }
    return false;
}

void MappedEntries::map(uint64_t size)
{
    if (!mappable_ || size <= view_size_)
        return;
    // Pages of the view past the end of the file are never touched: the stores stay within the
    // room the file has grown to.
    const uint64_t view = std::max(size, std::max<uint64_t>(kFirstView, 2 * uint64_t{view_size_}));
    void* at = view_ == nullptr
                   ? ::mmap(nullptr, view, PROT_READ | PROT_WRITE, MAP_SHARED, file_.descriptor(), 0)
                   : ::mremap(view_, view_size_, view, MREMAP_MAYMOVE);
    if (at == MAP_FAILED) {
        // No (larger) view: the rest goes out in positional writes.
        unmap();
        mappable_ = false;
        return;
    }
    view_ = static_cast<uint8_t*>(at);
    view_size_ = view;
}

void MappedEntries::populate(uint32_t count)
{
    const uint32_t upto = std::min<uint32_t>(
        room_, std::max<uint32_t>(count, static_cast<uint32_t>(std::min<uint64_t>(
                                             uint64_t{populated_} + kPopulateRun, room_))));
    if (view_ != nullptr) {
        const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
        const uint64_t from = (entries_at_ + uint64_t{populated_} * kEntrySize) / page * page;
        const uint64_t to = entries_at_ + uint64_t{upto} * kEntrySize;
        // Only saves the faults: where the kernel cannot, the stores fault the pages in.
        ::madvise(view_ + from, to - from, MADV_POPULATE_WRITE);
    }
    populated_ = upto;
}

bool MappedEntries::put(uint32_t number, const IndexEntry& entry)
{
    uint8_t bytes[kEntrySize];
    entry.encode(bytes);
    const uint64_t at = entries_at_ + uint64_t{number} * kEntrySize;
    if (!in_view(at, kEntrySize)) {
        // Positional writes land in this order.
        return file_.write_at(at, bytes, kLinksAt) == kLinksAt &&
               file_.write_at(at + kLinksAt + kLinksSize, bytes + kLinksAt + kLinksSize, kAfterLinks) ==
                   kAfterLinks &&
               file_.write_at(at + kLinksAt, bytes + kLinksAt, kLinksSize) == kLinksSize;
    }
    std::memcpy(view_ + at, bytes, kLinksAt);
    std::memcpy(view_ + at + kLinksAt + kLinksSize, bytes + kLinksAt + kLinksSize, kAfterLinks);
    // The links go last, in one store that a reader in another process sees only after the rest.
    uint64_t links;
    std::memcpy(&links, bytes + kLinksAt, sizeof links);
    std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(view_ + at + kLinksAt))
        .store(links, std::memory_order_release);
    return true;
}

bool MappedEntries::link_next(uint32_t number, uint32_t next)
{
    uint8_t bytes[4];
    put32(bytes, next);
    const uint64_t at = entries_at_ + uint64_t{number} * kEntrySize + kNextAt;
    if (!in_view(at, sizeof bytes))
        return file_.write_at(at, bytes, sizeof bytes) == sizeof bytes;
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(view_ + at))
        .store(word, std::memory_order_release);
    return true;
}

bool MappedEntries::in_view(uint64_t offset, size_t size) const
{
    return view_ != nullptr && offset + size <= entries_at_ + uint64_t{room_} * kEntrySize;
}

bool MappedEntries::finish(uint32_t count)
{
    unmap();
    room_ = populated_ = 0;
    return file_.truncate(entries_at_ + uint64_t{count} * kEntrySize);
}

void MappedEntries::unmap()
{
    if (view_ != nullptr)
        ::munmap(view_, view_size_);
    view_ = nullptr;
    view_size_ = 0;
}

} // namespace qmb::store

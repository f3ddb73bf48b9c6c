// The entries of an index file while its recording is written, stored through a shared mapping of
// the file. A store into the mapping is in the system's file cache the moment it is made, where
// every reader of the file sees it and where it outlives the writer's death, as a flushed write
// would put it, but without a system call per packet.
//
// The file grows ahead of the entries a step at a time, each step's disk blocks claimed at once,
// so a full disk or a size limit shows as a refused growth and never as a fault on a store. The
// zeros past the last entry are no valid entry to any reader of the format (an entry needs a
// link that is not 0), so a writer that dies leaves its entries followed by zeros, and a reader
// that takes entries until one is invalid takes exactly the stored ones. finish() cuts the file
// back to the entries.
//
// Page tables cost more than the entries on some machines (a virtual machine's shadow page
// tables, where each page mapped or unmapped costs tens of microseconds): the view is mapped
// once, far larger than the file, so the file grows under it without moving it; the pages ahead
// of the entries are made writable a run at a time in one call rather than one fault per page;
// and a long recording's room is made writable whole, so that its teardown at the close flushes
// once rather than page by page.
//
// Where the file cannot be mapped, each entry goes out in a positional write instead: slower,
// the same bytes in the same order.
#pragma once

#include "strevo/file_io.h"
#include "strevo/store_format.h"

#include <cstddef>
#include <cstdint>

namespace qmb::store {

class MappedEntries
{
public:
    // `file` is the index file, open for reading and writing; entry 0 lies at `entries_at`.
    MappedEntries(File& file, uint64_t entries_at) : file_(file), entries_at_(entries_at) {}
    ~MappedEntries() { unmap(); }
    MappedEntries(const MappedEntries&) = delete;
    MappedEntries& operator=(const MappedEntries&) = delete;

    // Room for `count` entries; false when the file cannot grow.
    bool reserve(uint32_t count);
    // Stores a new entry at its number (within the room reserved), its links last: a reader
    // that meets it half-stored finds no valid entry there.
    bool put(uint32_t number, const IndexEntry& entry);
    // Sets the next link of an entry already stored.
    bool link_next(uint32_t number, uint32_t next);
    // Unmaps and cuts the file to its header, channel records and `count` entries.
    bool finish(uint32_t count);

private:
    // Whether the bytes lie in the view and within the file.
    bool in_view(uint64_t offset, size_t size) const;
    bool grow(uint32_t count);
    void map(uint64_t size);
    void populate(uint32_t count);
    void unmap();

    File& file_;
    const uint64_t entries_at_;
    uint32_t room_ = 0;       // entries the file has room for
    uint32_t populated_ = 0;  // entries whose pages are mapped writable already
    uint8_t* view_ = nullptr; // the file from offset 0, or null: positional writes
    size_t view_size_ = 0;    // at least the file's size
    bool mappable_ = true;
};

} // namespace qmb::store

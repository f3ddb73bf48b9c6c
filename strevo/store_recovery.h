// Indexes made in memory for recordings whose index file cannot be taken as it stands: one never
// closed (the writer died or is still writing), one short, empty or damaged, or none at all.
// The data file is the truth: an entry is taken only where its packet says the same, and every
// packet whose bytes are whole in the data file is found, whatever lies between.
#pragma once

#include "strevo/file_io.h"
#include "strevo/packet_index.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace qmb::store {

// The packets' part of a data file: from the data start to its size.
struct DataExtent
{
    const File& file;
    uint64_t start;
    uint64_t size;
};

// Takes the index file's entries in order while each one stands where the previous one ended,
// agrees with the packet header at its place and carries the sequence its writer counts, logs
// how many it took, then scans the data file past the last of them. `descriptions` null: the
// index's records are unreadable, and no entry is taken from it.
std::unique_ptr<MemoryIndex> rebuild_index(const std::string& data_path, const DataExtent& data,
                                           const File& index, uint64_t entries_at, uint64_t index_size,
                                           const std::array<ChannelIndexRecord, kChannels>* descriptions);

// The whole data file scanned: a recording without its index file.
std::unique_ptr<MemoryIndex> scan_index(const DataExtent& data);

} // namespace qmb::store

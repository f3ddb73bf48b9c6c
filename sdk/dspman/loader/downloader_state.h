// The downloader's process-wide state, kept in one object so that tests can start from a
// clean slate: the registries of handles, shared groups and symbol tables, and the pending
// detail text of the last failed operation.
#pragma once

#include "sdk/dspman/loader/DSPDownLoader.h"
#include "sdk/dspman/loader/image_layout.h"
#include "sdk/dspman/loader/object_module.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qmb::loader {

inline constexpr size_t kPendingTextMax = 200;
inline constexpr size_t kUnresolvedListMax = 100;

struct SharedGroup
{
    std::map<std::string, uint32_t> placed; // shared section name -> placed address
    int image_order = -1;                   // unknown until the first object is opened
    int objects = 0;
};

struct DownloaderHandle
{
    std::unique_ptr<ObjectModule> object;
    int image_order = 0;
    uint64_t group = 0;
    std::set<std::string> group_placed; // shared names the group had placed when this object was opened
    std::string unresolved;
    uint32_t unresolved_count = 0;
    bool packed = false;
    bool transpose_code = true;
    bool relocated = false;
    CategoryTotals totals;
    std::array<int64_t, kCategoryCount> offsets{};
    uint32_t locked_text_position = 0;
};

struct SymbolTableEntry
{
    uint32_t value = 0;
    const std::string* section = nullptr; // null when the symbol is not in a section
    const std::string* name = nullptr;
    int kind = 0;
    int binding = 0;
};

struct SymbolTableData
{
    std::set<std::string> strings; // every name once; entries point at these
    std::vector<SymbolTableEntry> entries;
    std::vector<uint32_t> by_name;    // indexes into entries
    std::vector<uint32_t> by_address; // one per distinct value
};

class DownloaderState
{
public:
    std::map<uint64_t, std::unique_ptr<DownloaderHandle>> handles;
    std::map<uint64_t, SharedGroup> groups;
    std::map<uint64_t, std::unique_ptr<SymbolTableData>> symbol_tables;
    std::string pending;
    uint64_t next_token = 1;
    // Where GetModuleInfo writes its debug lines (stderr when QMB_DEBUG is set, by default).
    std::function<void(const char*)> debug;

    void set_pending(const std::string& text) { pending = text.substr(0, kPendingTextMax); }

    // The process's state: the downloader keeps one per process.
    static DownloaderState& process();
    // Drops every handle, group and table and the pending text (tests).
    static void reset();
};

// Tests and the image loader's tests reach the object behind a handle (chunk size hook) and
// the group of a handle (to open a second object into it).
ObjectModule* object_of(DwnLdr_Handle handle);
DwnLdr_Group group_of(DwnLdr_Handle handle);

} // namespace qmb::loader

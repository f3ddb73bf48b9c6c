// Section descriptions, the walk over image sections by memory category, and symbol tables.
#include "sdk/dspman/loader/DSPDownLoader.h"
#include "sdk/dspman/loader/downloader_calls.h"
#include "sdk/dspman/loader/downloader_state.h"
#include "sdk/dspman/loader/load_error.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace qmb::loader;

namespace {

// Copies a record's fields into the C description; name and contents point into the record, so
// they stay valid only while that record does.
DwnLdr_SectionInfo describe(const SectionRecord& s)
{
    DwnLdr_SectionInfo d{};
    d.name = s.name.c_str();
    d.contents = s.contents;
    d.size = s.size;
    d.alignment = s.alignment;
    // A contents_order of 0 is reported as big_endian 1, and any other value as 0.
    d.big_endian = s.contents_order == 0 ? 1 : 0;
    d.initialized = s.initialized;
    d.code = s.code;
    d.attribute = s.attribute;
    d.memory_kind = s.memory_kind;
    d.address = s.address;
    return d;
}

// Null for entries that were given no section, such as absolute symbols.
const char* section_name(const SymbolTableEntry& e)
{
    return e.section ? e.section->c_str() : nullptr;
}

} // namespace

extern "C" {

// Takes the first non-table record with the given name; a null name or no match gives NotFound.
// Loading the record's class runs inside guarded, so a load failure returns its status and detail
// text instead of a description.
int DwnLdr_section_info(DwnLdr_Handle handle, const char* name, DwnLdr_SectionInfo* info)
{
    state().pending.clear();
    DownloaderHandle* h = find_handle(handle);
    if (!h)
        return DwnLdr_InvalidHandle;
    if (!name)
        return DwnLdr_NotFound;
    return guarded([&] {
        for (SectionRecord& s : h->object->records()) {
            if (s.is_table || s.name != name)
                continue;
            // Never class 5: its reference lists are applied only by the relocation.
            h->object->load_class(s.object_class);
            if (info)
                *info = describe(s);
            return int(DwnLdr_NoError);
        }
        return int(DwnLdr_NotFound);
    });
}

// Walks the records once per memory category, so callbacks come grouped by category and in record
// order within one; only image classes are reported, a null callback does nothing, and nothing is
// loaded first.
int DwnLdr_traverse_sections(DwnLdr_Handle handle, DwnLdr_SectionFunction function, void* user_data)
{
    state().pending.clear();
    DownloaderHandle* h = find_handle(handle);
    if (!h)
        return DwnLdr_InvalidHandle;
    if (!function)
        return DwnLdr_NoError;
    for (int category = 0; category < kCategoryCount; ++category)
        for (const SectionRecord& s : h->object->records()) {
            if (!is_image_class(s.object_class) || section_category(s) != category)
                continue;
            const DwnLdr_SectionInfo d = describe(s);
            function(&d, user_data);
        }
    return DwnLdr_NoError;
}

// Builds a standalone table from the symbols of classes 1 to 8, holding its own copies of every
// name, indexes it by name and by address, and registers it under a fresh token.
int DwnLdr_symbol_table_open(DwnLdr_Handle handle, DwnLdr_SymbolTable* table)
{
    state().pending.clear();
    DownloaderHandle* h = find_handle(handle);
    if (!h)
        return DwnLdr_InvalidHandle;
    if (!table)
        return DwnLdr_UnexpectedError;
    *table = nullptr;
    return guarded([&] {
        auto data = std::make_unique<SymbolTableData>();
        ObjectModule& object = *h->object;
        // A repeated string returns the set's existing copy; std::set nodes never move, so these
        // pointers survive later inserts and the move of data into the registry.
        auto intern = [&](const std::string& s) { return &*data->strings.insert(s).first; };
        for (unsigned c = 1; c <= 8; ++c) {
            const std::vector<Symbol>* symbols = object.symbols(c);
            if (!symbols)
                continue;
            for (const Symbol& s : *symbols) {
                SymbolTableEntry e;
                e.name = intern(s.name);
                e.binding = s.binding;
                // The throw drops data before it is registered, so no partial table is kept.
                if (s.type == kOther)
                    throw LoadError(kStatusUnexpected, "Symbol table: symbol of unsupported type");
                if (s.type == kAbsolute) {
                    e.kind = 1;
                    e.value = s.value;
                } else if (s.type == kInSection) {
                    // Uses the record's current address, so a relocation made before opening shows
                    // up in the values; the table does not follow later relocations.
                    const SectionRecord& r = object.records()[static_cast<size_t>(s.section)];
                    e.kind = 2;
                    e.value = r.address + s.offset;
                    e.section = intern(r.name);
                }
                // A symbol of any other type is still added, with kind 0 and value 0.
                data->entries.push_back(e);
            }
        }
        const auto& entries = data->entries;
        data->by_name.resize(entries.size());
        for (uint32_t i = 0; i < entries.size(); ++i)
            data->by_name[i] = i;
        data->by_address = data->by_name;
        // Equal names (locals of different classes) resolve to a global one first, then to
        // the first in class order, so a lookup by name is deterministic.
        std::stable_sort(data->by_name.begin(), data->by_name.end(), [&](uint32_t a, uint32_t b) {
            const int order = std::strcmp(entries[a].name->c_str(), entries[b].name->c_str());
            if (order != 0)
                return order < 0;
            // On equal names a global entry (nonzero binding) sorts before a local one;
            // stable_sort keeps class order among the rest.
            return (entries[a].binding != 0) > (entries[b].binding != 0);
        });
        std::stable_sort(data->by_address.begin(), data->by_address.end(),
                         [&](uint32_t a, uint32_t b) { return entries[a].value < entries[b].value; });
        // Keeps one entry per distinct value: the shortest name wins, and among equally short
        // names the earlier stays. _main and _helper_fn at 0x1040 leave only _main.
        std::vector<uint32_t> reduced;
        for (uint32_t i : data->by_address) {
            if (!reduced.empty() && entries[reduced.back()].value == entries[i].value) {
                if (entries[i].name->size() < entries[reduced.back()].name->size())
                    reduced.back() = i;
                continue;
            }
            reduced.push_back(i);
        }
        data->by_address = std::move(reduced);
        // next_token starts at 1 and only grows, so a registered token is never null.
        const uint64_t id = state().next_token++;
        state().symbol_tables[id] = std::move(data);
        *table = to_token<DwnLdr_SymbolTableTag>(id);
        return int(DwnLdr_NoError);
    });
}

// lower_bound finds the first entry not below the name; because equal names are ordered global
// first, a match is the global symbol when one exists. A null name counts as undefined.
int DwnLdr_symbol_by_name(DwnLdr_SymbolTable table, const char* name, const char** section, uint32_t* value)
{
    state().pending.clear();
    SymbolTableData* t = find_table(table);
    if (!t)
        return DwnLdr_InvalidHandle;
    if (!name)
        return DwnLdr_SymbolIsUndefined;
    auto it = std::lower_bound(t->by_name.begin(), t->by_name.end(), name, [&](uint32_t i, const char* key) {
        return std::strcmp(t->entries[i].name->c_str(), key) < 0;
    });
    if (it == t->by_name.end() || *t->entries[*it].name != name)
        return DwnLdr_SymbolIsUndefined;
    const SymbolTableEntry& e = t->entries[*it];
    if (section)
        *section = section_name(e);
    if (value)
        *value = e.value;
    return DwnLdr_NoError;
}

// upper_bound finds the first entry whose value exceeds the address, and the one before it holds
// the largest value not above it. With one symbol at 0x5000, 0x5001 finds that symbol, while
// 0x4FFF stops at begin and is undefined.
int DwnLdr_symbol_by_address(DwnLdr_SymbolTable table, uint32_t address, const char** section,
                             const char** name, uint32_t* value)
{
    state().pending.clear();
    SymbolTableData* t = find_table(table);
    if (!t)
        return DwnLdr_InvalidHandle;
    const auto& index = t->by_address;
    // The nearest symbol at or below the address; below every symbol there is none, also
    // when the table holds a single symbol.
    auto above = std::upper_bound(index.begin(), index.end(), address,
                                  [&](uint32_t a, uint32_t i) { return a < t->entries[i].value; });
    if (above == index.begin())
        return DwnLdr_SymbolIsUndefined;
    const SymbolTableEntry& e = t->entries[*(above - 1)];
    if (section)
        *section = section_name(e);
    if (name)
        *name = e.name->c_str();
    if (value)
        *value = e.value;
    return DwnLdr_NoError;
}

int DwnLdr_traverse_symbols(DwnLdr_SymbolTable table, int order, DwnLdr_SymbolFunction function,
                            void* user_data)
{
    state().pending.clear();
    SymbolTableData* t = find_table(table);
    if (!t)
        return DwnLdr_InvalidHandle;
    // The order is checked before the callback, so an invalid order fails even when the callback
    // is null.
    if (order != DwnLdr_ByAddress && order != DwnLdr_ByName)
        return DwnLdr_UnexpectedError;
    if (!function)
        return DwnLdr_NoError;
    for (uint32_t i : order == DwnLdr_ByAddress ? t->by_address : t->by_name) {
        const SymbolTableEntry& e = t->entries[i];
        function(section_name(e), e.name->c_str(), e.value, e.kind, e.binding, user_data);
    }
    return DwnLdr_NoError;
}

// Erasing frees the table's strings, so any name or section pointer this table handed out is
// invalid after close; a second close finds no entry and returns InvalidHandle.
int DwnLdr_symbol_table_close(DwnLdr_SymbolTable table)
{
    state().pending.clear();
    auto it = state().symbol_tables.find(from_token(table));
    if (it == state().symbol_tables.end())
        return DwnLdr_InvalidHandle;
    state().symbol_tables.erase(it);
    return DwnLdr_NoError;
}

} // extern "C"

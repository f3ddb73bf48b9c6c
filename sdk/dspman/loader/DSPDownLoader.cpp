/*
 * Implements the C download-loader API. Object modules opened from a file or from memory become
 * handles in one process-wide state, and each handle joins a group whose non-private sections,
 * shared by name, are placed only once. The order of calls is open, optionally memory_needs,
 * relocate, then copy. Relocation lays out the sections, sets the download parameters and patches
 * every reference. Copying refuses an unrelocated handle; it writes sections into the caller's
 * buffer, transposing code and rewriting tables where needed. Most entry points first clear the
 * pending error text, which DwnLdr_error_text prefers to the status table, and run work that can
 * throw inside guarded.
 */
#include "sdk/dspman/loader/DSPDownLoader.h"

#include "sdk/dspman/loader/code_transpose.h"
#include "sdk/dspman/loader/downloader_calls.h"
#include "sdk/dspman/loader/downloader_state.h"
#include "sdk/dspman/loader/load_error.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace qmb::loader;

namespace qmb::loader {

// A function-local static, built on first use: every handle, group, symbol table and the pending
// error text of the process live in this one instance.
DownloaderState& DownloaderState::process()
{
    static DownloaderState state;
    return state;
}

// Empties the four tables but leaves next_token alone, so ids handed out after a reset do not
// repeat earlier ones.
void DownloaderState::reset()
{
    DownloaderState& s = process();
    s.handles.clear();
    s.groups.clear();
    s.symbol_tables.clear();
    s.pending.clear();
}

namespace {

// Indexed directly by status value; DwnLdr_error_text checks the index only against this array's
// length, so entries must stay in status order.
constexpr const char* kStatusText[] = {
    "no error",
    "unexpected error",
    "reading object failed",
    "insufficient memory",
    "not a boot segment",
    "inconsistent object",
    "unknown object version",
    "not found",
    "unresolved symbols",
    "symbol is undefined",
    "symbol is not in initialized data",
    "SDRAM too small",
    "improper alignment",
    "symbol not a download parameter",
    "node number too large",
    "number of nodes too large",
    "invalid handle",
    "objects do not all have the same endianness",
    "uncached data requires image packing",
};

// Only a non-private section whose name was in the group's placed set when this handle was opened
// counts. group_placed is a snapshot, so placements made later by other members do not show here.
bool already_shared(const DownloaderHandle& h, const SectionRecord& s)
{
    return s.is_private == 0 && h.group_placed.count(s.name) != 0;
}

// Removes one member; when the count reaches zero the group and its placed addresses are erased.
// An unknown id does nothing.
void release_group(uint64_t id)
{
    auto it = state().groups.find(id);
    if (it != state().groups.end() && --it->second.objects <= 0)
        state().groups.erase(it);
}

// Sets the first undefined symbol with this name, searching classes 8 down to 4, to an absolute
// value. A match not marked as a download parameter ends the search with an error instead of
// looking further. A second call with the same name finds the symbol already absolute and returns
// DwnLdr_SymbolIsUndefined.
int resolve_symbol(DownloaderHandle& h, const std::string& name, uint32_t value)
{
    for (unsigned c = 8; c >= 4; --c) {
        std::vector<Symbol>* symbols = h.object->symbols(c);
        if (!symbols)
            continue;
        for (Symbol& s : *symbols) {
            if (s.type != kUndefined || s.name != name)
                continue;
            if (!s.download_parameter)
                return DwnLdr_SymbolNotDownloadParameter;
            s.type = kAbsolute;
            s.value = value;
            return DwnLdr_NoError;
        }
    }
    return DwnLdr_SymbolIsUndefined;
}

// Packing turns on only if the object has ___Rdo_unpack as an undefined download parameter, which
// this sets to 1. Once on, it stays on for the handle, and later calls find the symbol already
// resolved.
void update_packed(DownloaderHandle& h)
{
    if (!h.packed && resolve_symbol(h, "___Rdo_unpack", 1) == DwnLdr_NoError)
        h.packed = true;
}

// Sums size and alignment per category over the image sections this handle places itself, leaving
// out shared sections already placed in its group. When category_totals refuses the shapes, the
// invalid-object error is raised.
CategoryTotals image_totals(DownloaderHandle& h)
{
    std::vector<SectionShape> shapes;
    for (const SectionRecord& s : h.object->records())
        if (is_image_class(s.object_class) && !already_shared(h, s))
            shapes.push_back({s.size, static_cast<uint32_t>(s.alignment), section_category(s)});
    CategoryTotals totals;
    if (!category_totals(shapes, totals))
        raise_invalid();
    return totals;
}

// The image variable a name designates: a defined symbol of nonzero binding, searched
// from class 8 down to class 1; null when there is none.
Symbol* find_variable(DownloaderHandle& h, const char* name)
{
    // Unsigned counter that ends after class 1; the first match wins, so a variable in a higher
    // class hides one of the same name lower down.
    for (unsigned c = 8; c >= 1; --c) {
        std::vector<Symbol>* symbols = h.object->symbols(c);
        if (!symbols)
            continue;
        for (Symbol& s : *symbols)
            if (s.binding != 0 && s.name == name)
                return &s;
    }
    return nullptr;
}

// The location of a variable's 32-bit word, or null when it is not in initialized data.
uint8_t* variable_location(DownloaderHandle& h, const Symbol& s, const SectionRecord** section)
{
    if (s.type != kInSection)
        return nullptr;
    SectionRecord& r = h.object->records()[static_cast<size_t>(s.section)];
    // Code sections and sections without contents never count as initialized data.
    if (r.code || !r.has_contents())
        return nullptr;
    // Brings the class's contents in before they are addressed; contents can still be null
    // afterwards, which the next test catches.
    h.object->load_class(r.object_class);
    // The word must lie inside the section.
    if (!r.contents || uint64_t(s.offset) + 4 > r.size)
        return nullptr;
    *section = &r;
    return r.contents + s.offset;
}

// Runs `use(word, section)` on the 32-bit word of the image variable a name designates.
template <typename F> int with_variable(DwnLdr_Handle handle, const char* name, F&& use)
{
    // Clears old error text first, so DwnLdr_error_text never shows a message left by an earlier
    // call.
    state().pending.clear();
    DownloaderHandle* h = find_handle(handle);
    if (!h)
        return DwnLdr_InvalidHandle;
    return guarded([&] {
        // A null name is handled like an unknown one.
        Symbol* s = name ? find_variable(*h, name) : nullptr;
        if (!s)
            return int(DwnLdr_SymbolIsUndefined);
        const SectionRecord* r = nullptr;
        uint8_t* at = variable_location(*h, *s, &r);
        if (!at)
            return int(DwnLdr_SymbolNotInInitializedData);
        // The section goes to use so it can pick the byte order of the four bytes.
        use(at, *r);
        return int(DwnLdr_NoError);
    });
}

// A null value pointer still runs the lookup, so the call can test whether a variable exists in
// initialized data. Byte order follows the section: bytes 01 02 03 04 read as 0x04030201
// little-endian and as 0x01020304 big-endian.
int read_variable(DwnLdr_Handle handle, const char* name, uint32_t* value)
{
    return with_variable(handle, name, [&](const uint8_t* at, const SectionRecord& r) {
        if (value)
            *value = r.little_endian_contents() ? load_le32(at) : load_be32(at);
    });
}

// Stores a resolved value at a reference's patch site: through the scatter description when the
// reference has one (index 0 or more), otherwise as a whole word in the section's byte order.
void write_patch(ObjectModule& object, const Reference& ref, uint32_t value)
{
    SectionRecord& s = object.records()[static_cast<size_t>(ref.patch_section)];
    uint8_t* at = s.contents + ref.patch_offset;
    if (ref.scatter >= 0)
        scatter_write(at, object.scatter(ref.scatter), value);
    else if (s.little_endian_contents())
        store_le32(at, value);
    else
        store_be32(at, value);
}

// Every unresolved reference is counted, but the name list grows only until a join would pass
// kUnresolvedListMax. Then it is cut to that length and ends in "...", and later names are only
// counted. A name referenced twice is listed twice.
void note_unresolved(DownloaderHandle& h, const std::string& name)
{
    ++h.unresolved_count;
    std::string& list = h.unresolved;
    if (list.size() > kUnresolvedListMax) // already cut, "..." shows it
        return;
    std::string next = list.empty() ? name : list + ", " + name;
    if (next.size() > kUnresolvedListMax)
        next = next.substr(0, kUnresolvedListMax) + "...";
    list = next;
}

// Symbol references take the symbol's absolute value, or its section's placed address plus offset,
// and then the addend. Marker and definition references take their target's placed address. Any
// other kind is skipped, and an unresolved symbol is noted and its site left unpatched.
void apply_references(DownloaderHandle& h, std::span<const Reference> refs)
{
    ObjectModule& object = *h.object;
    // Uses section addresses set by relocate, so every section must be placed before references
    // are applied.
    auto placed = [&](int32_t section, uint32_t offset) {
        return object.records()[static_cast<size_t>(section)].address + offset;
    };
    for (const Reference& r : refs) {
        uint32_t value = 0;
        switch (r.kind) {
        case kSymRef: {
            const Symbol& s = (*object.symbols(r.symbol.object_class))[r.symbol.index];
            if (s.type == kAbsolute) {
                value = s.value;
            } else if (s.type == kInSection) {
                value = placed(s.section, s.offset);
            } else {
                note_unresolved(h, s.name);
                continue;
            }
            // Example: a symbol at offset 8 in a section placed at 0x1000, with addend 4, patches
            // 0x100C.
            value += r.addend;
            break;
        }
        case kMrkrRef:
        case kFromDefRef:
        case kDefDefRef:
            value = placed(r.target_section, r.target_offset);
            break;
        default:
            continue;
        }
        write_patch(object, r, value);
    }
}

// One download parameter that relocate offers by name.
struct Parameter
{
    const char* name;
    uint32_t value;
};

// Places every image section in the memory starting at begin, sets the download parameters, then
// patches references. The alignment and SDRAM checks return before the handle changes. Failures
// after placement, the node-count error or a thrown unresolved-symbol error, keep the new
// addresses.
int relocate(DownloaderHandle& h, uint64_t handle_id, uint32_t host_type, const uint32_t* mmio_bases,
             uint32_t node_number, uint32_t nodes, uint32_t clock, uint32_t begin, uint32_t memory_length,
             uint32_t cache_mode)
{
    ObjectModule& object = *h.object;
    // Settles packed first; it decides locked_text_position below and the offsets copy_image uses
    // later.
    update_packed(h);
    const CategoryTotals totals = image_totals(h);
    Layout layout = compute_layout(totals, begin, memory_length);
    // A refused layout leaves the handle as the last good relocation left it.
    if (begin % totals.alignment[kText] != 0)
        return DwnLdr_ImproperAlignment;
    // A layout whose stack does not lie above its heap is reported as too little SDRAM.
    if (!stack_above_heap(layout))
        return DwnLdr_SdramTooSmall;
    // Offsets are kept relative to begin because the copy destination starts at begin; begin
    // 0x1000 with a category base of 0x1400 stores 0x400.
    h.totals = totals;
    for (int c = 0; c < kCategoryCount; ++c)
        h.offsets[c] = layout.base[c] - begin;

    // at() throws when the handle's id or its group is missing; the group's placed map collects
    // non-private addresses for members opened later.
    SharedGroup& group = state().groups.at(state().handles.at(handle_id)->group);
    // Each category fills upward from its base. A section starts at its cursor rounded up to its
    // alignment: cursor 0x1006 with alignment 8 gives 0x1008, and the cursor moves to 0x1008 plus
    // the size.
    std::array<int64_t, kCategoryCount> cursor = layout.base;
    for (SectionRecord& s : object.records()) {
        if (!is_image_class(s.object_class))
            continue;
        // A shared section placed by an earlier member takes that address and uses no space here.
        if (already_shared(h, s)) {
            s.address = group.placed[s.name];
            continue;
        }
        const Category c = section_category(s);
        const int64_t at = roundup(cursor[c], s.alignment);
        cursor[c] = at + s.size;
        s.address = static_cast<uint32_t>(at);
        // Only non-private sections enter the group map, so later members skip them.
        if (s.is_private == 0)
            group.placed[s.name] = s.address;
    }
    // From here on the handle counts as relocated, whatever the rest of this call returns.
    h.relocated = true;
    // A negative index means there is no segment-list section, and its parameter is 0.
    const int32_t segments = object.segment_list_section();
    const uint32_t segment_list = segments >= 0 ? object.records()[static_cast<size_t>(segments)].address : 0;

    // By default section locking is on and memory is cacheable up to the stack start. No-lock mode
    // ends cacheable memory at begin and zeroes both locked sizes. No-section-lock mode only turns
    // locking off.
    uint32_t section_lock = 1;
    int64_t cacheable_limit = layout.stack_begin;
    if (cache_mode == DwnLdr_CacheNoLock) {
        cacheable_limit = begin;
        layout.locked_data_size = 0;
        layout.locked_text_size = 0;
    } else if (cache_mode == DwnLdr_CacheNoSectionLock) {
        section_lock = 0;
    }
    const auto& size = totals.size;
    const auto& base = layout.base;
    // Parameters are 32-bit, so 64-bit layout values keep only their low 32 bits.
    const auto u32 = [](int64_t v) { return static_cast<uint32_t>(v); };
    // Text rounded up to data's alignment, then data, give the first ibase. For example, begin 0,
    // text 0x1234, data alignment 0x10 and data 0x100 give 0x1240 + 0x100 = 0x1340. The
    // locked-data and uncached-data ibases then follow, each after the one before.
    const int64_t lt_ibase = begin + roundup(size[kText], totals.alignment[kData]) + size[kData];
    // The caller has already checked node_number against the node count; null bases give 0.
    const uint32_t mmio_node = mmio_bases ? mmio_bases[node_number] : 0;
    const Parameter parameters[] = {
        {"__begin_stack_init", u32(layout.stack_begin)},
        {"__begin_heap_init", u32(layout.heap_begin)},
        {"__MMIO_base_init", mmio_node},
        {"__host_type_init", host_type},
        {"__clock_freq_init", clock},
        {"__segment_list_init", segment_list},
        {"__node_number_init", node_number},
        {"__number_of_nodes_init", nodes},
        {"__do_section_lock", section_lock},
        {"__locked_data_size", u32(layout.locked_data_size)},
        {"__locked_text_size", u32(layout.locked_text_size)},
        {"__cacheable_limit", u32(cacheable_limit)},
        {"__begin_mem", begin},
        {"__end_mem", u32(layout.end)},
        {"__locked_data_addr", u32(base[kLockedData])},
        {"__locked_text_addr", u32(base[kLockedText])},
        {"___Rzud_len", u32(size[kUncachedBss])},
        {"___Rud_len", u32(size[kUncachedData])},
        {"___Rzld_len", u32(size[kLockedBss])},
        {"___Rld_len", u32(size[kLockedData])},
        {"___Rlt_len", u32(size[kLockedText])},
        {"___Rzc_len", u32(size[kBss])},
        {"___Rzud_mbase", u32(base[kUncachedBss])},
        {"___Rud_mbase", u32(base[kUncachedData])},
        {"___Rzld_mbase", u32(base[kLockedBss])},
        {"___Rld_mbase", u32(base[kLockedData])},
        {"___Rlt_mbase", u32(base[kLockedText])},
        {"___Rzc_mbase", u32(base[kBss])},
        {"___Rlt_ibase", u32(lt_ibase)},
        {"___Rld_ibase", u32(lt_ibase + size[kLockedText])},
        {"___Rud_ibase", u32(lt_ibase + size[kLockedText] + size[kLockedData])},
    };
    // The results are ignored: a name the object lacks, has already resolved or does not mark as a
    // download parameter is passed over.
    for (const Parameter& p : parameters)
        resolve_symbol(h, p.name, p.value);
    // Packed images report locked text at its ibase, unpacked ones at its offset from begin.
    h.locked_text_position = h.packed ? u32(lt_ibase) : u32(base[kLockedText] - begin);

    int result = DwnLdr_NoError;
    // Resolves __MMIO_base0_init, 1, 2 and so on until one fails, giving each node its base and 0
    // past the last node. Stopping at i with 0 < i < nodes means the object has too few slots:
    // slots 0 and 1 with 3 nodes stop at 2 and fail. Stopping at 0 is accepted.
    for (uint32_t i = 0;; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "__MMIO_base%u_init", i);
        const uint32_t value = i < nodes && mmio_bases ? mmio_bases[i] : 0;
        if (resolve_symbol(h, name, value) != DwnLdr_NoError) {
            if (i < nodes && i > 0)
                result = DwnLdr_NumberOfNodesTooLarge;
            break;
        }
    }
    // Offers __<name>_base and __<name>_length for every image section; this runs before the
    // node-count error is returned.
    for (const SectionRecord& s : object.records()) {
        if (!is_image_class(s.object_class))
            continue;
        resolve_symbol(h, "__" + s.name + "_base", s.address);
        resolve_symbol(h, "__" + s.name + "_length", s.size);
    }
    if (result == DwnLdr_NumberOfNodesTooLarge)
        return result;

    // Cleared on each relocation, so a retry reports only the names still missing.
    h.unresolved.clear();
    h.unresolved_count = 0;
    // References arrive in batches per section, and each batch is applied as it comes.
    object.stream_references(
        [&](const SectionRecord&, std::span<const Reference> refs) { apply_references(h, refs); });
    // Thrown only after every reference has been handled, so all resolvable sites are already
    // patched; two misses read "Unresolved symbols a, b".
    if (h.unresolved_count > 0)
        throw LoadError(kStatusUnresolved, std::string("Unresolved symbol") +
                                               (h.unresolved_count > 1 ? "s " : " ") + h.unresolved);
    return DwnLdr_NoError;
}

// A class-7 table in the form the DSP program reads: every link as a target address and
// every word in the image's byte order. Written into the destination; the loaded table
// keeps the file's form, so a second copy gives the same bytes.
void copy_image_table(ObjectModule& object, const SectionRecord& s, uint8_t* out, bool image_little_endian)
{
    // Starts from a plain copy, so bytes not rewritten below, such as bytes 8 and 9 of a name
    // reference, keep the file's form; an unknown table kind returns after this copy.
    std::memcpy(out, s.contents, s.size);
    const FieldOrder in = object.field_order();
    // Built from the negation of image_little_endian.
    const FieldOrder target{!image_little_endian};
    // A zero section-copy link stays 0, and a section-record link becomes that record's placed
    // address. Any other link becomes its entry offset plus the placed address of the table
    // section chosen by the link's top byte.
    auto address_of = [&](uint32_t ref, unsigned kind) -> uint32_t {
        if (ref == 0 && kind == kSctr)
            return 0;
        const uint32_t offset = object.entry_offset(ref, kind);
        if (kind == kSectionRecords)
            return object.records()[offset / kRecordSize].address;
        return object.records()[static_cast<size_t>(object.table_section(kind, ref >> 24))].address + offset;
    };
    const uint32_t entry = kEntrySize[s.table_kind];
    // Only whole entries are converted; a trailing partial entry keeps the copied bytes.
    for (uint32_t at = 0; at + entry <= s.size; at += entry) {
        const uint8_t* e = s.contents + at;
        uint8_t* o = out + at;
        switch (s.table_kind) {
        case kSctr:
            target.put32(o, address_of(in.u32(e), kSctrSrc));
            target.put32(o + 4, address_of(in.u32(e + 4), kSctrDest));
            break;
        case kSctrSrc:
            target.put32(o, in.u32(e));
            break;
        case kNameRef:
            target.put32(o, address_of(in.u32(e), kString));
            target.put32(o + 4, in.u32(e + 4));
            target.put16(o + 10, in.u16(e + 10));
            break;
        case kSectionOffsetRef: {
            target.put32(o, address_of(in.u32(e), kSctr));
            // The section's placed address plus the stored offset gives an absolute target; the
            // word before it is written as zero.
            const uint32_t section = address_of(in.u32(e + 4), kSectionRecords);
            target.put32(o + 4, 0);
            target.put32(o + 8, section + in.u32(e + 8));
            target.put32(o + 12, address_of(in.u32(e + 12), kNameRef));
            target.put32(o + 16, in.u32(e + 16));
            target.put32(o + 20, in.u32(e + 20));
            break;
        }
        default:
            return;
        }
    }
}

// Writes the image into destination, indexed from begin. Each category sits at its offset, and
// sections within it follow the order and alignment relocation used, so each lands at its placed
// address minus begin.
int copy_image(DownloaderHandle& h, uint8_t* destination)
{
    ObjectModule& object = *h.object;
    // Offsets and placed addresses come from the relocation; without one there is no image.
    if (!h.relocated)
        throw LoadError(kStatusUnexpected, "Image copied before it was relocated");
    // Code the DSP cannot fetch must not be copied as if it were fine.
    if (h.transpose_code)
        for (const SectionRecord& s : object.records())
            if (is_image_class(s.object_class) && s.code && s.has_contents() && s.size % kTransposeBlock != 0)
                raise_invalid();
    // Packed images take packed_offsets of the totals and skip all three bss categories, writing
    // nothing for them.
    const std::array<int64_t, kCategoryCount> offsets = h.packed ? packed_offsets(h.totals) : h.offsets;
    std::array<int64_t, kCategoryCount> cursor{};
    for (const SectionRecord& s : object.records()) {
        // Shared sections belong to the member that placed them; this copy leaves those bytes
        // alone.
        if (!is_image_class(s.object_class) || already_shared(h, s))
            continue;
        const Category c = section_category(s);
        if (h.packed && (c == kBss || c == kLockedBss || c == kUncachedBss))
            continue;
        const int64_t position = roundup(cursor[c], s.alignment);
        cursor[c] = position + s.size;
        uint8_t* out = destination + offsets[c] + position;
        // Sections without contents become zeros. Code is transposed when transposing is on,
        // class-first tables are rewritten, and everything else is copied as is.
        if (!s.has_contents() || !s.contents)
            std::memset(out, 0, s.size);
        else if (s.code && h.transpose_code)
            transpose_code(s.contents, out, s.size);
        else if (s.is_table && s.object_class == kFirstImageClass)
            copy_image_table(object, s, out, h.image_order == 1);
        else
            std::memcpy(out, s.contents, s.size);
    }
    return DwnLdr_NoError;
}

// Reads an object into a new handle that joins the given group, or a new group when the token
// gives id 0. The group's member count goes up first and back down on every failure, which erases
// a group this call created.
int open_object(std::unique_ptr<ObjectStream> stream, DwnLdr_Group group_token, DwnLdr_Handle* out)
{
    DownloaderState& st = state();
    uint64_t group_id = from_token(group_token);
    if (group_id != 0) {
        auto it = st.groups.find(group_id);
        if (it == st.groups.end())
            return DwnLdr_InvalidHandle;
        ++it->second.objects;
    } else {
        // Groups and handles draw ids from one counter, so no id names both.
        group_id = st.next_token++;
        st.groups[group_id].objects = 1;
    }
    auto handle = std::make_unique<DownloaderHandle>();
    handle->group = group_id;
    // The snapshot already_shared consults later.
    for (const auto& [name, address] : st.groups[group_id].placed)
        handle->group_placed.insert(name);
    const int status = guarded([&] {
        try {
            handle->object = ObjectModule::read(std::move(stream), kDefaultChunkBytes);
        } catch (const LoadError& e) {
            // Read errors are thrown again with a prefix naming the failed step.
            throw LoadError(kStatusReadingFailed, std::string("Reading object file failed: ") + e.what());
        }
        return int(DwnLdr_NoError);
    });
    if (status != DwnLdr_NoError) {
        release_group(group_id);
        return status;
    }
    handle->image_order = handle->object->image_order();
    SharedGroup& group = st.groups[group_id];
    // A negative group order is replaced by the first member read.
    if (group.image_order < 0)
        group.image_order = handle->image_order;
    const uint8_t kind = handle->object->module_kind();
    int result = DwnLdr_NoError;
    // Module kinds other than 1 and 2 are refused.
    if (kind != 1 && kind != 2)
        result = DwnLdr_NotABootSegment;
    else if (handle->image_order != group.image_order)
        result = DwnLdr_MixedEndianness;
    if (result != DwnLdr_NoError) {
        // The handle is freed, so the caller must not be left holding it.
        release_group(group_id);
        return result;
    }
    // An id is taken only once every check has passed.
    const uint64_t id = st.next_token++;
    st.handles[id] = std::move(handle);
    *out = to_token<DwnLdr_ObjectTag>(id);
    return DwnLdr_NoError;
}

} // namespace

// Non-owning pointer; null for an unknown handle. It stays valid until the handle is closed or the
// state is reset.
ObjectModule* object_of(DwnLdr_Handle handle)
{
    DownloaderHandle* h = find_handle(handle);
    return h ? h->object.get() : nullptr;
}

// The returned token can be passed to the open calls so another object joins this group.
DwnLdr_Group group_of(DwnLdr_Handle handle)
{
    DownloaderHandle* h = find_handle(handle);
    return h ? to_token<DwnLdr_GroupTag>(h->group) : nullptr;
}

} // namespace qmb::loader

extern "C" {

// The output handle is nulled before anything can fail, so on error the caller never holds a stale
// value.
int DwnLdr_open_file(const char* path, DwnLdr_Group group, DwnLdr_Handle* handle)
{
    state().pending.clear();
    if (!handle)
        return DwnLdr_UnexpectedError;
    *handle = nullptr;
    std::unique_ptr<FileStream> stream = path ? FileStream::open(path) : nullptr;
    if (!stream)
        return DwnLdr_ReadingObjectFailed;
    return open_object(std::move(stream), group, handle);
}

int DwnLdr_open_memory(const void* image, uint32_t length, DwnLdr_Group group, DwnLdr_Handle* handle)
{
    state().pending.clear();
    if (!handle)
        return DwnLdr_UnexpectedError;
    *handle = nullptr;
    // A null image with zero length is allowed and reads as an empty stream.
    if (!image && length != 0)
        return DwnLdr_ReadingObjectFailed;
    return open_object(std::make_unique<MemoryStream>(image, length), group, handle);
}

// Usable before relocation. It settles packing as relocate does and writes the alignment even when
// later steps fail. A negative byte count is reported as DwnLdr_UncachedNeedsPacking.
int DwnLdr_memory_needs(DwnLdr_Handle handle, uint32_t* size, uint32_t* alignment)
{
    state().pending.clear();
    DownloaderHandle* h = find_handle(handle);
    if (!h)
        return DwnLdr_InvalidHandle;
    return guarded([&] {
        update_packed(*h);
        const CategoryTotals t = image_totals(*h);
        if (alignment)
            *alignment = static_cast<uint32_t>(t.alignment[kText]);
        const int64_t bytes = memory_needs_bytes(t, h->packed);
        if (bytes < 0)
            return int(DwnLdr_UncachedNeedsPacking);
        // A size that 32 bits cannot report is raised as an invalid object.
        if (bytes > UINT32_MAX)
            raise_invalid();
        if (size)
            *size = static_cast<uint32_t>(bytes);
        return int(DwnLdr_NoError);
    });
}

// The node number is checked before the handle, so node 2 of 2 fails with
// DwnLdr_NodeNumberTooLarge even on a bad handle.
int DwnLdr_relocate_image(DwnLdr_Handle handle, uint32_t host_type, const uint32_t* mmio_bases,
                          uint32_t node_number, uint32_t number_of_nodes, uint32_t clock_frequency,
                          uint32_t begin, uint32_t memory_length, uint32_t cache_mode)
{
    state().pending.clear();
    if (node_number >= number_of_nodes)
        return DwnLdr_NodeNumberTooLarge;
    DownloaderHandle* h = find_handle(handle);
    if (!h)
        return DwnLdr_InvalidHandle;
    return guarded([&] {
        return relocate(*h, from_token(handle), host_type, mmio_bases, node_number, number_of_nodes,
                        clock_frequency, begin, memory_length, cache_mode);
    });
}

// One-node form: mmio_base becomes entry 0 of a one-entry list, node 0 of 1.
int DwnLdr_relocate_single(DwnLdr_Handle handle, uint32_t host_type, uint32_t mmio_base,
                           uint32_t clock_frequency, uint32_t begin, uint32_t memory_length,
                           uint32_t cache_mode)
{
    const uint32_t bases[1] = {mmio_base};
    return DwnLdr_relocate_image(handle, host_type, bases, 0, 1, clock_frequency, begin, memory_length,
                                 cache_mode);
}

// Checks the handle before the destination.
int DwnLdr_copy_image(DwnLdr_Handle handle, void* destination)
{
    state().pending.clear();
    DownloaderHandle* h = find_handle(handle);
    if (!h)
        return DwnLdr_InvalidHandle;
    if (!destination)
        return DwnLdr_UnexpectedError;
    return guarded([&] { return copy_image(*h, static_cast<uint8_t*>(destination)); });
}

// Lets the caller set a download parameter by hand; the rules of resolve_symbol apply, including
// the class 8 to 4 search.
int DwnLdr_resolve_symbol(DwnLdr_Handle handle, const char* name, uint32_t value)
{
    state().pending.clear();
    DownloaderHandle* h = find_handle(handle);
    if (!h)
        return DwnLdr_InvalidHandle;
    if (!name)
        return DwnLdr_SymbolIsUndefined;
    return guarded([&] { return resolve_symbol(*h, name, value); });
}

// Same read as DwnLdr_get_symbol_value.
int DwnLdr_symbol_value(DwnLdr_Handle handle, const char* name, uint32_t* value)
{
    return read_variable(handle, name, value);
}

int DwnLdr_get_symbol_value(DwnLdr_Handle handle, const char* name, uint32_t* value)
{
    return read_variable(handle, name, value);
}

// Writes into the loaded contents, so images copied afterwards carry the new value.
int DwnLdr_set_symbol_value(DwnLdr_Handle handle, const char* name, uint32_t value)
{
    return with_variable(handle, name, [&](uint8_t* at, const SectionRecord& r) {
        r.little_endian_contents() ? store_le32(at, value) : store_be32(at, value);
    });
}

// Unlike most calls, it leaves pending error text in place.
int DwnLdr_image_endian(DwnLdr_Handle handle, int* byte_order)
{
    DownloaderHandle* h = find_handle(handle);
    if (!h)
        return DwnLdr_InvalidHandle;
    if (byte_order)
        *byte_order = h->image_order;
    return DwnLdr_NoError;
}

// The group is released only after the handle is gone; the last member erases the group.
int DwnLdr_close(DwnLdr_Handle handle)
{
    state().pending.clear();
    auto it = state().handles.find(from_token(handle));
    if (it == state().handles.end())
        return DwnLdr_InvalidHandle;
    const uint64_t group = it->second->group;
    state().handles.erase(it);
    release_group(group);
    return DwnLdr_NoError;
}

// Pending text, when set, is returned in place of the status argument's text.
const char* DwnLdr_error_text(int status)
{
    if (!state().pending.empty())
        return state().pending.c_str();
    if (status < 0 || status >= static_cast<int>(std::size(kStatusText)))
        return "Unknown error";
    return kStatusText[status];
}

// An unknown handle is ignored; only later copies are affected.
void DwnLdr_no_code_transpose(DwnLdr_Handle handle)
{
    state().pending.clear();
    if (DownloaderHandle* h = find_handle(handle))
        h->transpose_code = false;
}

// Reports the totals and position stored by the last relocation that passed the layout checks.
int DwnLdr_code_sizes(DwnLdr_Handle handle, uint32_t* text_size, uint32_t* locked_text_size,
                      uint32_t* locked_text_position)
{
    state().pending.clear();
    DownloaderHandle* h = find_handle(handle);
    if (!h)
        return DwnLdr_InvalidHandle;
    if (text_size)
        *text_size = static_cast<uint32_t>(h->totals.size[kText]);
    if (locked_text_size)
        *locked_text_size = static_cast<uint32_t>(h->totals.size[kLockedText]);
    if (locked_text_position)
        *locked_text_position = h->locked_text_position;
    return DwnLdr_NoError;
}

// Debug lines go to the installed callback if there is one, otherwise to stderr only when
// QMB_DEBUG is set.
int GetModuleInfo(const char* path, int* module_kind, int* image_byte_order)
{
    return qmb::loader::GetModuleInfo(path, module_kind, image_byte_order, [](const char* line) {
        if (state().debug)
            state().debug(line);
        else if (std::getenv("QMB_DEBUG"))
            std::fputs(line, stderr);
    });
}

} // extern "C"

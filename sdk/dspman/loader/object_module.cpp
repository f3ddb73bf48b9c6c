/*
 * Opens a DSP object module from an ObjectStream and checks it before any of it is used. read()
 * takes the header, then the section records and their names, then loads each class's contents as
 * one span of the file (load_raw) and links classes 6 to 8 (link). Linking decodes symbol tables,
 * resolves scatters into a shared cache and checks every packed reference the tables hold. A
 * packed reference carries a class in its top byte and a byte offset below; entry_offset checks
 * each one against its table and loads that class on demand. The reference lists of class 5 are
 * never kept whole: stream_references reads them in whole-entry chunks during a relocation.
 */
#include "sdk/dspman/loader/object_module.h"

#include "sdk/dspman/loader/load_error.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace qmb::loader {
namespace {

// Fills the two %d of text with the file's version and then kFormatVersion; snprintf cuts the
// message to 127 characters.
std::string format_version_error(const char* text, int32_t version)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, text, static_cast<int>(version), static_cast<int>(kFormatVersion));
    return buffer;
}

// Kinds linked when a class is linked, in this order: masks before the scatters that
// list them, symbols before the tables that name them.
constexpr unsigned kLinkOrder[] = {kSctrSrc, kSctr, kSym, kNameRef, kSectionOffset, kSectionOffsetRef};

} // namespace

// Returns a zeroed buffer of size bytes and turns an allocation failure into a LoadError with
// kStatusNoMemory and the byte count, so callers get the same error type as for a malformed file.
std::vector<uint8_t> ObjectModule::allocate(uint64_t size)
{
    try {
        return std::vector<uint8_t>(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        char buffer[80];
        std::snprintf(buffer, sizeof buffer, "Memory overflow: failed on %llu bytes",
                      static_cast<unsigned long long>(size));
        throw LoadError(kStatusNoMemory, buffer);
    }
}

// The order of steps matters: read_header leaves the stream just past the header, where
// read_records continues without a seek, and the records must exist before any class is loaded or
// any section reference is checked. Each table slot starts at -1 so that "no table" differs from
// record 0.
std::unique_ptr<ObjectModule> ObjectModule::read(std::unique_ptr<ObjectStream> stream, uint32_t chunk_bytes)
{
    std::unique_ptr<ObjectModule> module(new ObjectModule);
    module->stream_ = std::move(stream);
    module->chunk_bytes_ = chunk_bytes;
    for (auto& row : module->tables_)
        row.fill(-1);
    // A negative length is a stream failure and is treated like a malformed file.
    module->file_length_ = module->stream_->length();
    if (module->file_length_ < 0)
        raise_invalid();
    module->read_header();
    module->read_records();
    // Class 9, the record table, is only marked loaded, while classes 6 to 8 read their contents
    // here.
    for (unsigned c : {6u, 7u, 8u, 9u})
        module->load_raw(c);
    // A zero header reference means none and leaves the index at -1. Any other value must name a
    // record in the record table, e.g. (9 << 24) | (2 * kRecordSize) gives record 2.
    const uint32_t home = module->order_.u32(&module->header_[hdr::home_section]);
    if (home != 0)
        module->home_section_ = module->section_reference(home);
    const uint32_t segments = module->order_.u32(&module->header_[hdr::segment_list]);
    if (segments != 0)
        module->segment_list_section_ = module->section_reference(segments);
    // Links classes 6, 7 and 8 in turn. Class 9 can hold no records, since read_records rejects
    // them, so it stays at state 1.
    for (unsigned c : {6u, 7u, 8u})
        module->load_class(c);
    // Reference lists live only in class 5 (checked with the records), so there is nothing
    // to apply at open: every patch waits for the relocation and its placed addresses.
    return module;
}

// The old-generation tag is a raw byte compare, so it is tested before the field order is known.
void ObjectModule::read_header()
{
    if (stream_->seek(0, ObjectStream::Whence::start) != 0 ||
        stream_->read(header_.data(), kHeaderSize) != kHeaderSize)
        raise_invalid();
    if (std::memcmp(header_.data(), kOldGenerationTag, sizeof kOldGenerationTag) == 0)
        throw LoadError(kStatusInconsistent, "Old generation object format (SDK 1.0 and lower)");
    // A field order byte of 1 selects little-endian fields, and every other value selects
    // big-endian.
    order_.big_endian = header_[hdr::field_order] != 1;
    if (order_.u32(&header_[hdr::magic]) != kMagic)
        throw LoadError(kStatusInconsistent, "Wrong magic number detected");
    const auto version = static_cast<int32_t>(order_.u32(&header_[hdr::version]));
    // Only exactly kFormatVersion is accepted; older and newer versions get different messages.
    if (version < kFormatVersion)
        throw LoadError(
            kStatusInconsistent,
            format_version_error("Old version encountered in object module: %d iso. %d", version));
    if (version > kFormatVersion)
        throw LoadError(
            kStatusInconsistent,
            format_version_error("Unknown version encountered in object module: %d iso. %d", version));
}

// The record table follows the header directly: count fixed-size records, then names_size bytes of
// NUL-terminated names packed in record order.
void ObjectModule::read_records()
{
    const uint64_t count = order_.u32(&header_[hdr::record_count]);
    const uint64_t names_size = order_.u32(&header_[hdr::names_size]);
    // Both inputs are 32-bit, so this 64-bit sum cannot overflow.
    const uint64_t table_bytes = count * kRecordSize + names_size;
    // The records and names must be in the file: this bounds the allocation by the file size.
    if (kHeaderSize + table_bytes > static_cast<uint64_t>(file_length_))
        raise_invalid();
    std::vector<uint8_t> bytes = allocate(table_bytes);
    if (stream_->read(bytes.data(), bytes.size()) != bytes.size())
        raise_invalid();
    const uint8_t* names = bytes.data() + count * kRecordSize;
    uint64_t name_position = 0;
    records_.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* r = bytes.data() + i * kRecordSize;
        SectionRecord s;
        const uint32_t name_length = order_.u32(r + rec::name_length);
        // Each name takes name_length bytes including its NUL, packed back to back. For names "a"
        // and "bc" the lengths are 2 and 3 and name_position goes 0, 2, 5. A zero length, a name
        // running past the name area or a missing final NUL rejects the file.
        if (name_length == 0 || name_position + name_length > names_size ||
            names[name_position + name_length - 1] != 0)
            raise_invalid();
        // s.name is a std::string, so the name is copied out before bytes is freed at the end of
        // this method.
        s.name = reinterpret_cast<const char*>(names + name_position);
        name_position += name_length;
        s.file_offset = order_.u32(r + rec::file_offset);
        s.size = order_.u32(r + rec::size);
        s.alignment = static_cast<int16_t>(order_.u16(r + rec::alignment));
        s.contents_order = r[rec::contents_order];
        s.initialized = r[rec::initialized];
        s.object_class = r[rec::object_class];
        s.is_table = r[rec::is_table];
        s.code = r[rec::code];
        s.memory_kind = r[rec::memory_kind];
        s.is_private = r[rec::is_private];
        s.attribute = r[rec::attribute];
        s.table_kind = r[rec::table_kind];
        s.address = order_.u32(r + rec::address);
        // Class 9 is the record table itself, which no record may claim.
        if (s.object_class >= kRecordClass || s.memory_kind > 2 || s.alignment < 1)
            raise_invalid();
        // Contents are checked against the file when their class is read, not here: a table
        // that nothing asks for (a debug symbol table cut off at the end) does not stop a load.
        if (s.is_table) {
            // A table must be of a known kind other than the record table and must have contents.
            // It must also be the only one of its kind in its class and hold whole entries: with
            // 12-byte entries, a size of 30 fails.
            const unsigned kind = s.table_kind;
            if (kind >= kTableKindCount || kind == kSectionRecords || !s.has_contents() ||
                tables_[kind][s.object_class] != -1 || s.size % kEntrySize[kind] != 0)
                raise_invalid();
            // Reference lists are applied once, by the relocation's streamed walk over
            // class 5; anywhere else they would be applied at open with unplaced addresses.
            if (is_reference_list(kind) != (s.object_class == kReferenceClass))
                raise_invalid();
            // The record index is kept as int32_t so that -1 can mark an absent table.
            tables_[kind][s.object_class] = static_cast<int32_t>(i);
        }
        records_.push_back(std::move(s));
    }
}

// Reads every contents-bearing record of one class with one seek and one read, spanning the lowest
// offset to the highest end, then points each record's contents into that span. Records at 100 (20
// bytes) and 300 (8 bytes) give begin 100, end 308, a 208-byte span and contents at span+0 and
// span+200; the bytes between them are read too.
void ObjectModule::load_raw(unsigned object_class)
{
    // A class that is already loaded returns at once. With no records at all nothing is marked, so
    // every class of an empty file stays at state 0.
    if (state_[object_class] != 0 || records_.empty())
        return;
    // The record class and class 5 get no span: records are already parsed, and reference lists
    // are streamed.
    if (object_class == kRecordClass || object_class == kReferenceClass) {
        state_[object_class] = 1;
        return;
    }
    uint64_t begin = UINT64_MAX;
    uint64_t end = 0;
    for (const SectionRecord& s : records_) {
        if (s.object_class != object_class || !s.has_contents())
            continue;
        begin = std::min<uint64_t>(begin, s.file_offset);
        end = std::max<uint64_t>(end, uint64_t(s.file_offset) + s.size);
    }
    // A class whose records have no contents counts as loaded, with no span.
    if (begin == UINT64_MAX) {
        state_[object_class] = 1;
        return;
    }
    // Checked before the allocation, so a record's size cannot ask for more than the file holds.
    if (end > static_cast<uint64_t>(file_length_))
        raise_invalid();
    std::vector<uint8_t>& span = spans_[object_class];
    span = allocate(end - begin);
    // The seek is explicit because other loads and streaming move the shared stream position.
    if (stream_->seek(static_cast<int64_t>(begin), ObjectStream::Whence::start) !=
            static_cast<int64_t>(begin) ||
        stream_->read(span.data(), span.size()) != span.size())
        raise_invalid();
    // These pointers stay valid while span is not reassigned, which the state check at the top
    // prevents once the class is marked.
    for (SectionRecord& s : records_)
        if (s.object_class == object_class && s.has_contents())
            s.contents = span.data() + (s.file_offset - begin);
    // Only a class that was read whole counts as loaded; a failed read is raised again
    // by the next use instead of leaving tables without contents.
    state_[object_class] = 1;
}

// Class states are 0 untouched, 1 contents loaded and 2 linked. Linking runs once, when the class
// first reaches state 1; if link throws, the class stays at 1 and the next call links it again.
// Class 5 and out-of-range classes return unchanged.
void ObjectModule::load_class(unsigned object_class)
{
    if (object_class >= kClassCount || object_class == kReferenceClass)
        return;
    load_raw(object_class);
    if (state_[object_class] == 1 && object_class != kRecordClass) {
        link(object_class);
        state_[object_class] = 2;
    }
}

// Returns null both for an out-of-range class and for a class without a Sym table. Otherwise the
// vector is linked before it is returned, and its address is stable because symbols_ is a fixed
// array.
std::vector<Symbol>* ObjectModule::symbols(unsigned object_class)
{
    if (object_class >= kClassCount || tables_[kSym][object_class] < 0)
        return nullptr;
    load_class(object_class);
    return &symbols_[object_class];
}

// Precondition: the table exists, so its index is not -1. Callers first run entry_offset or
// load_class, which load the class so that contents is set.
std::span<const uint8_t> ObjectModule::table_bytes(unsigned kind, unsigned object_class) const
{
    const SectionRecord& s = records_[static_cast<size_t>(tables_[kind][object_class])];
    return {s.contents, s.size};
}

// Splits a packed reference into a class in the top 8 bits and a byte offset in the low 24, so
// 0x07000018 is offset 24 in class 7. The offset must start an entry of table (kind, class) and
// the whole entry must fit: with 16-byte entries and a 40-byte table, 16 passes, 32 fails (it ends
// at 48) and 20 fails (unaligned).
uint32_t ObjectModule::entry_offset(uint32_t ref, unsigned kind)
{
    const unsigned object_class = ref >> 24;
    const uint32_t offset = ref & 0xFFFFFF;
    if (object_class >= kClassCount)
        raise_invalid();
    // Section references point into the record table and are bounded by the record count, since
    // that table has no record of its own.
    if (kind == kSectionRecords) {
        if (object_class != kRecordClass || offset % kRecordSize != 0 ||
            offset / kRecordSize >= records_.size())
            raise_invalid();
        return offset;
    }
    if (object_class == kReferenceClass || tables_[kind][object_class] < 0)
        raise_invalid();
    // Loading here makes the contents ready for callers that read the entry next through
    // table_bytes.
    load_raw(object_class);
    const uint32_t size = records_[static_cast<size_t>(tables_[kind][object_class])].size;
    const uint32_t entry = kEntrySize[kind];
    if (offset % entry != 0 || uint64_t(offset) + entry > size)
        raise_invalid();
    return offset;
}

// Turns a checked record-table offset into a record index by dividing by the record size.
int32_t ObjectModule::section_reference(uint32_t ref)
{
    return static_cast<int32_t>(entry_offset(ref, kSectionRecords) / kRecordSize);
}

// Reads the string that starts at the checked offset. The NUL search stops at the end of its
// table, so an unterminated last string is rejected rather than read past.
std::string ObjectModule::string_reference(uint32_t ref)
{
    const uint32_t offset = entry_offset(ref, kString);
    const auto bytes = table_bytes(kString, ref >> 24);
    const auto* nul =
        static_cast<const uint8_t*>(std::memchr(bytes.data() + offset, 0, bytes.size() - offset));
    if (!nul)
        raise_invalid();
    return std::string(reinterpret_cast<const char*>(bytes.data() + offset),
                       static_cast<size_t>(nul - (bytes.data() + offset)));
}

// Loads and links the symbol's class so that symbols(object_class)[index] exists when the
// reference is used. The index is the entry offset divided by the Sym entry size.
SymbolId ObjectModule::symbol_reference(uint32_t ref)
{
    const uint32_t offset = entry_offset(ref, kSym);
    const unsigned object_class = ref >> 24;
    load_class(object_class);
    return {static_cast<uint8_t>(object_class), offset / kEntrySize[kSym]};
}

int32_t ObjectModule::scatter_reference(uint32_t ref)
{
    // The format has no encoding for "no scatter"; 0 means none, as for the header's references.
    if (ref == 0)
        return -1;
    return resolve_scatter(ref);
}

// Turns a packed Sctr reference into an index in scatters_. Each distinct reference is decoded
// once and cached in scatter_ids_, so repeated references share one Scatter. The entry holds two
// packed references: a mask list in SctrSrc and a pair list in SctrDest.
int32_t ObjectModule::resolve_scatter(uint32_t ref)
{
    if (auto it = scatter_ids_.find(ref); it != scatter_ids_.end())
        return it->second;
    const uint32_t offset = entry_offset(ref, kSctr);
    const uint8_t* entry = table_bytes(kSctr, ref >> 24).data() + offset;
    const uint32_t masks_ref = order_.u32(entry);
    const uint32_t pairs_ref = order_.u32(entry + 4);
    const uint32_t mask_offset = entry_offset(masks_ref, kSctrSrc);
    const auto masks = table_bytes(kSctrSrc, masks_ref >> 24);
    Scatter scatter;
    uint32_t cover = 0;
    // Masks are read until their OR covers all 32 bits, one lane per mask, so 0x0000FFFF then
    // 0xFFFF0000 gives two lanes. A zero mask adds a lane without progress, so the loop ends only
    // at full cover or at the table bound.
    for (uint32_t at = mask_offset; cover != 0xFFFFFFFF; at += 4) {
        // The mask list must reach the all-ones cover inside its table.
        if (uint64_t(at) + 4 > masks.size())
            raise_invalid();
        const uint32_t mask = order_.u32(masks.data() + at);
        cover |= mask;
        scatter.lanes.push_back({mask, 0, 0});
    }
    // Each lane takes two signed bytes from the pair list, offset and then shift, so n lanes need
    // 2n bytes from pair_offset.
    const uint32_t pair_offset = entry_offset(pairs_ref, kSctrDest);
    const auto pairs = table_bytes(kSctrDest, pairs_ref >> 24);
    if (uint64_t(pair_offset) + 2 * scatter.lanes.size() > pairs.size())
        raise_invalid();
    for (size_t i = 0; i < scatter.lanes.size(); ++i) {
        scatter.lanes[i].offset = static_cast<int8_t>(pairs[pair_offset + 2 * i]);
        scatter.lanes[i].shift = static_cast<int8_t>(pairs[pair_offset + 2 * i + 1]);
    }
    // The new scatter's index is its position in scatters_, which only grows.
    const auto id = static_cast<int32_t>(scatters_.size());
    scatters_.push_back(std::move(scatter));
    scatter_ids_.emplace(ref, id);
    return id;
}

// Checks that a patch lands inside a loaded section that has contents and is not in class 5. A
// plain word needs 4 bytes at offset. A scattered patch needs offset plus each lane's offset
// inside the section: offset 10 with lane offsets -2 and 3 in a 12-byte section touches 8 and 13,
// and 13 fails.
void ObjectModule::check_patch(int32_t section, uint32_t offset, int32_t scatter)
{
    // A section of -1 is rejected here, such as a missing home section for a FromDef entry.
    if (section < 0)
        raise_invalid();
    SectionRecord& s = records_[static_cast<size_t>(section)];
    if (s.object_class == kReferenceClass || !s.has_contents())
        raise_invalid();
    load_raw(s.object_class);
    if (!s.contents)
        raise_invalid();
    if (scatter < 0) {
        if (uint64_t(offset) + 4 > s.size)
            raise_invalid();
        return;
    }
    for (const ScatterLane& lane : scatters_[static_cast<size_t>(scatter)].lanes) {
        const int64_t at = int64_t(offset) + lane.offset;
        if (at < 0 || at >= int64_t(s.size))
            raise_invalid();
    }
}

// Only the patch location is bounded. A target offset is a value (placed address + offset,
// like a pointer to the end of an array or past a section into the next one) and is never
// read or written at, so a target beyond its section is a valid object.
Reference ObjectModule::decode_reference(unsigned kind, const uint8_t* e)
{
    // Every kind starts with a scatter reference word and the remaining words depend on the kind.
    // SymRef entries also load the symbol's class through symbol_reference.
    Reference r;
    r.kind = static_cast<uint8_t>(kind);
    r.scatter = scatter_reference(order_.u32(e));
    switch (kind) {
    case kSymRef:
        r.patch_section = section_reference(order_.u32(e + 4));
        r.patch_offset = order_.u32(e + 8);
        r.symbol = symbol_reference(order_.u32(e + 12));
        r.addend = order_.u32(e + 16);
        break;
    case kMrkrRef:
        r.patch_section = section_reference(order_.u32(e + 4));
        r.patch_offset = order_.u32(e + 8);
        r.target_section = section_reference(order_.u32(e + 12));
        r.target_offset = order_.u32(e + 16);
        break;
    // FromDef always patches the home section and leaves a missing home section to check_patch.
    case kFromDefRef:
        r.patch_section = home_section_;
        r.patch_offset = order_.u32(e + 4);
        r.target_section = section_reference(order_.u32(e + 8));
        r.target_offset = order_.u32(e + 12);
        break;
    // DefDef uses the home section as both patch and target, so a missing home section is rejected
    // before either is set.
    case kDefDefRef:
        if (home_section_ < 0)
            raise_invalid();
        r.patch_section = home_section_;
        r.patch_offset = order_.u32(e + 4);
        r.target_section = home_section_;
        r.target_offset = order_.u32(e + 8);
        break;
    default:
        raise_invalid();
    }
    check_patch(r.patch_section, r.patch_offset, r.scatter);
    return r;
}

// Validates and decodes every table of class c in kLinkOrder. Mask tables get no pass of their
// own; their entries are read when a scatter names them. Sctr entries are resolved into the
// scatter cache in table order, Sym entries become the Symbol vector, and the name and
// section-offset tables only have their references checked. The header's symbol references that
// name this class are checked last.
void ObjectModule::link(unsigned c)
{
    // Cleared first so that a link which threw part way and is run again does not append
    // duplicates.
    symbols_[c].clear();
    for (unsigned kind : kLinkOrder) {
        if (tables_[kind][c] < 0)
            continue;
        const auto bytes = table_bytes(kind, c);
        const uint32_t entry = kEntrySize[kind];
        for (uint32_t at = 0; at < bytes.size(); at += entry) {
            const uint8_t* e = bytes.data() + at;
            switch (kind) {
            case kSctr:
                // The entry's own packed reference is c in the top byte and its byte offset below,
                // so later references to this scatter hit the cache.
                resolve_scatter(c << 24 | at);
                break;
            case kSym: {
                Symbol s;
                s.name = string_reference(order_.u32(e + sym::name));
                s.binding = e[sym::binding];
                s.type = e[sym::type];
                // The word at word8 depends on the type: a flag for undefined symbols, a 32-bit
                // value for absolute ones, and a section reference for in-section ones. Any type
                // not listed here is rejected.
                if (s.type == kUndefined) {
                    s.download_parameter = e[sym::word8] != 0;
                } else if (s.type == kAbsolute) {
                    s.value = order_.u32(e + sym::word8);
                } else if (s.type == kInSection) {
                    // Its offset may lie past the section, as a reference's target may; reading
                    // the variable checks that its word is inside.
                    s.section = section_reference(order_.u32(e + sym::word8));
                    s.offset = order_.u32(e + sym::word12);
                } else if (s.type != kOther) {
                    raise_invalid();
                }
                symbols_[c].push_back(std::move(s));
                break;
            }
            case kNameRef:
                string_reference(order_.u32(e));
                break;
            case kSectionOffset:
                section_reference(order_.u32(e));
                break;
            case kSectionOffsetRef:
                // Checks a scatter word, a section reference at +4 and, at +12, a reference that
                // must hit a NameRef entry; the word at +8 is not checked here.
                scatter_reference(order_.u32(e));
                section_reference(order_.u32(e + 4));
                entry_offset(order_.u32(e + 12), kNameRef);
                break;
            default:
                break;
            }
        }
    }
    // Only header references whose class byte is c are checked here, so each one is checked by the
    // link of its own class.
    check_header_symbol(hdr::symbol_ref, c);
    check_header_symbol(hdr::symbol_ref2, c);
}

// A zero field means none; any other value must hit a whole Sym entry.
void ObjectModule::check_header_symbol(size_t field, unsigned object_class)
{
    const uint32_t ref = order_.u32(&header_[field]);
    if (ref != 0 && (ref >> 24) == object_class)
        entry_offset(ref, kSym);
}

// Walks the class-5 tables in record order and reads each one in chunks of whole entries. Every
// entry of a chunk is decoded and the chunk is handed to apply before the next is read, so at most
// one chunk of raw bytes is held. last_chunks_ records each chunk's byte count.
void ObjectModule::stream_references(const ReferenceSink& apply)
{
    last_chunks_.clear();
    for (const SectionRecord& s : records_) {
        if (s.object_class != kReferenceClass || !s.is_table)
            continue;
        const uint32_t entry = kEntrySize[s.table_kind];
        // A buffer smaller than one entry still streams one entry at a time.
        const uint32_t chunk = std::max(entry, chunk_bytes_ / entry * entry);
        // The buffer is never larger than the table, so a small table does not allocate a full
        // chunk.
        std::vector<uint8_t> buffer = allocate(std::min(chunk, s.size));
        std::vector<Reference> decoded;
        for (uint32_t done = 0; done < s.size;) {
            // The last chunk takes the remainder. read_records made every size a multiple of the
            // entry size, so each chunk holds whole entries; 10800 bytes at 9996 per chunk end
            // with 804.
            const uint32_t n = std::min(chunk, s.size - done);
            // Seek every chunk: linking may have loaded another class from the same stream.
            const int64_t at = int64_t(s.file_offset) + done;
            if (stream_->seek(at, ObjectStream::Whence::start) != at || stream_->read(buffer.data(), n) != n)
                raise_invalid();
            // decoded is reused across chunks, so the span apply receives is valid only during
            // that call.
            decoded.clear();
            for (uint32_t i = 0; i < n; i += entry)
                decoded.push_back(decode_reference(s.table_kind, buffer.data() + i));
            apply(s, decoded);
            last_chunks_.push_back(n);
            done += n;
        }
    }
}

// Reads only the fixed-size header at path, without checking magic or version, and copies the
// module kind and image order bytes into the non-null outputs, sign-extended from int8_t. A null
// path returns 0 with no debug line. Open, read and short-read failures each send one line to
// debug and return 0, and success returns 1.
int GetModuleInfo(const char* path, int* module_kind, int* image_order,
                  const std::function<void(const char*)>& debug)
{
    if (!path)
        return 0;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        debug("GetModuleInfo:CreateFile:FAIL\n");
        return 0;
    }
    uint8_t header[kHeaderSize];
    const size_t got = std::fread(header, 1, sizeof header, file);
    const bool failed = std::ferror(file) != 0;
    // The file is closed before the result is examined, so every later return has already released
    // it.
    std::fclose(file);
    if (failed) {
        debug("GetModuleInfo:ReadFile:FAIL\n");
        return 0;
    }
    // A file shorter than the header fails here even though ferror reported nothing.
    if (got < sizeof header) {
        debug("GetModuleInfo:ReadFile:sizeof(Obj_Module_Rec):FAIL\n");
        return 0;
    }
    if (module_kind)
        *module_kind = static_cast<int8_t>(header[hdr::module_kind]);
    if (image_order)
        *image_order = static_cast<int8_t>(header[hdr::image_order]);
    return 1;
}

} // namespace qmb::loader

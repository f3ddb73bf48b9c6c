/*
 * Serializes an ObjectBuilder's description into one byte vector: a 152-byte header, one 32-byte
 * record per section or table, the records' NUL-terminated names, then every contents block. The
 * add_ methods only append Field lists to tables keyed by (kind, class) and return packed
 * references taken from a table's byte size before the append. build orders the records by class,
 * highest first, and only then turns section ids into references, so section fields stay symbolic
 * until then. Field byte order follows build's big_endian argument, except raw fields, which are
 * always written low byte first.
 */
#include "vboard/images/object_builder.h"

#include <algorithm>
#include <cstdio>

namespace qmb::objgen {
namespace {

// The records start right after the header, and the header code fills up to exactly this size.
constexpr size_t kHeader = 152;
// Section references in build are the record index times this size.
constexpr size_t kRecord = 32;

// Indexed by table kind in table_name, so valid kinds are 0 to 12.
constexpr const char* kKindName[13] = {"Sctr",   "Sctr_Src",    "Sym",       "Sect",    "K4",
                                       "String", "K6",          "Sctr_Dest", "Sym_Ref", "Mrkr_Ref",
                                       "K10",    "FromDef_Ref", "DefDef_Ref"};

// Appends to out, with big choosing the field byte order: for 0x11223344, u32 writes 11 22 33 44
// when big and 44 33 22 11 otherwise.
struct Writer
{
    bool big;
    std::vector<uint8_t>& out;
    void u8(uint32_t v) { out.push_back(uint8_t(v)); }
    void u16(uint32_t v)
    {
        if (big) {
            u8(v >> 8);
            u8(v);
        } else {
            u8(v);
            u8(v >> 8);
        }
    }
    void u32(uint32_t v)
    {
        if (big) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    }
    // raw16 and raw32 ignore big and always write the low byte first, so raw fields read the same
    // in both byte orders.
    void raw16(uint32_t v)
    {
        u8(v);
        u8(v >> 8);
    }
    void raw32(uint32_t v)
    {
        raw16(v & 0xFFFF);
        raw16(v >> 16);
    }
};

// One linear congruential step, wrapping modulo 2^32; the caller writes the result with u8, so
// each filler byte is bits 8 to 15 of the new state, and a fixed seed gives the same bytes on
// every build.
uint32_t next_filler(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Must match what build writes for each type: a section field becomes a 4-byte u32 reference, so
// it counts 4 like u32 and raw32.
size_t field_bytes(Field::Type t)
{
    switch (t) {
    case Field::u8:
        return 1;
    case Field::u16:
    case Field::raw16:
        return 2;
    default:
        return 4;
    }
}

} // namespace

// The returned id is the section's index in sections_, which build also uses as its entry index
// because sections are listed first there.
int ObjectBuilder::add_section(NewSection section)
{
    // Non-empty contents override any given size; empty contents keep size, for a section that has
    // a size but no bytes in the file.
    if (!section.contents.empty())
        section.size = static_cast<uint32_t>(section.contents.size());
    sections_.push_back(std::move(section));
    return static_cast<int>(sections_.size() - 1);
}

void ObjectBuilder::add_entry(uint8_t kind, uint8_t object_class, const std::vector<Field>& fields)
{
    // operator[] creates the table on first use; bytes is its running size, which the add_ methods
    // turn into the offset of the next entry.
    Table& t = tables_[{kind, object_class}];
    for (const Field& f : fields) {
        t.fields.push_back(f);
        t.bytes += field_bytes(f.type);
    }
}

size_t ObjectBuilder::table_size(uint8_t kind, uint8_t object_class) const
{
    auto it = tables_.find({kind, object_class});
    return it == tables_.end() ? 0 : it->second.bytes;
}

uint32_t ObjectBuilder::add_string(uint8_t object_class, const std::string& text)
{
    // Taken before appending, so it points at the string's first byte: if a class 4 String table
    // already holds "ab" plus its NUL (3 bytes), add_string(4, "x") returns 0x04000003. Offsets
    // must stay below 2^24 because the class fills the top byte.
    const uint32_t ref = uint32_t(object_class) << 24 | uint32_t(table_size(5, object_class));
    std::vector<Field> bytes;
    for (char c : text)
        bytes.push_back({Field::u8, uint8_t(c)});
    // Strings are stored NUL-terminated.
    bytes.push_back({Field::u8, 0});
    add_entry(5, object_class, bytes);
    return ref;
}

uint32_t ObjectBuilder::add_symbol(uint8_t object_class, const NewSymbol& s)
{
    // 0xFF means the name goes into the String table of the symbol's own class.
    const uint8_t string_class = s.string_class == 0xFF ? object_class : s.string_class;
    const uint32_t name = add_string(string_class, s.name);
    const uint32_t ref = uint32_t(object_class) << 24 | uint32_t(table_size(2, object_class));
    // Every symbol entry is 16 bytes, 8 here and 8 from any case of the switch, so the second
    // symbol of a class gets offset 0x10.
    std::vector<Field> f = {
        {Field::u32, name}, {Field::u8, s.binding}, {Field::u8, s.type}, {Field::raw16, 0xFFFF}};
    // Types 0, 1 and 2 carry fixed values next to their own field; any other type is placed by a
    // section and an offset.
    switch (s.type) {
    case 0:
        f.insert(f.end(), {{Field::u8, s.download_parameter ? 1u : 0u},
                           {Field::u8, 0xA5},
                           {Field::u8, 0x5A},
                           {Field::u8, 0xC3},
                           {Field::raw32, 0xDEADBEEF}});
        break;
    case 1:
        f.insert(f.end(), {{Field::u16, 0x1234}, {Field::raw16, 0}, {Field::u32, 0x55AA}});
        break;
    case 2:
        f.insert(f.end(), {{Field::u32, s.value}, {Field::raw32, 0x0BADF00D}});
        break;
    default:
        // The section id becomes a record reference only in build.
        f.insert(f.end(), {{Field::section, uint32_t(s.section)}, {Field::u32, s.offset}});
        break;
    }
    add_entry(2, object_class, f);
    return ref;
}

uint32_t ObjectBuilder::add_scatter(uint8_t object_class, const std::vector<NewScatterLane>& lanes)
{
    // Both lane tables are referenced at their current ends, before this call's lanes are added,
    // so the Sctr entry points at its own first mask and first pair. A first two-lane scatter in
    // class 5 gets 0x05000000 for both; a following one-lane scatter gets masks 0x05000008 and
    // pairs 0x05000004.
    const uint32_t masks = uint32_t(object_class) << 24 | uint32_t(table_size(1, object_class));
    const uint32_t pairs = uint32_t(object_class) << 24 | uint32_t(table_size(7, object_class));
    for (const NewScatterLane& lane : lanes) {
        add_entry(1, object_class, {{Field::u32, lane.mask}});
        // Offset and shift are stored as their two's-complement bytes.
        add_entry(7, object_class, {{Field::u8, uint8_t(lane.offset)}, {Field::u8, uint8_t(lane.shift)}});
    }
    // The returned reference names the 8-byte Sctr entry, which holds only the two lane
    // references.
    const uint32_t ref = uint32_t(object_class) << 24 | uint32_t(table_size(0, object_class));
    add_entry(0, object_class, {{Field::u32, masks}, {Field::u32, pairs}});
    return ref;
}

void ObjectBuilder::add_sym_ref(uint32_t scatter, int patch, uint32_t offset, uint32_t symbol,
                                uint32_t addend)
{
    // Sym_Ref entries are 20 bytes in the class 5 table; the patch section id stays symbolic until
    // build.
    add_entry(8, 5,
              {{Field::u32, scatter},
               {Field::section, uint32_t(patch)},
               {Field::u32, offset},
               {Field::u32, symbol},
               {Field::u32, addend}});
}

void ObjectBuilder::add_mrkr_ref(uint32_t scatter, int patch, uint32_t offset, int target,
                                 uint32_t target_offset)
{
    // Mrkr_Ref entries are 20 bytes, and both the patched and the target section become record
    // references in build.
    add_entry(9, 5,
              {{Field::u32, scatter},
               {Field::section, uint32_t(patch)},
               {Field::u32, offset},
               {Field::section, uint32_t(target)},
               {Field::u32, target_offset}});
}

void ObjectBuilder::add_fromdef_ref(uint32_t scatter, uint32_t offset, int target, uint32_t target_offset)
{
    // FromDef_Ref has no patch section field, so its entries are 16 bytes.
    add_entry(11, 5,
              {{Field::u32, scatter},
               {Field::u32, offset},
               {Field::section, uint32_t(target)},
               {Field::u32, target_offset}});
}

void ObjectBuilder::add_defdef_ref(uint32_t scatter, uint32_t offset, uint32_t target_offset)
{
    // DefDef_Ref names no section at all; its entries are 12 bytes.
    add_entry(12, 5, {{Field::u32, scatter}, {Field::u32, offset}, {Field::u32, target_offset}});
}

std::string ObjectBuilder::table_name(uint8_t kind, uint8_t object_class)
{
    // Classes 6, 5 and 4 get a word, any other class gets C and its number: kind 8 in class 5 is
    // "$Sym_Ref$StrLoad$", kind 2 in class 3 is "$Sym$C3$".
    const char* where = object_class == 6   ? "Load"
                        : object_class == 5 ? "StrLoad"
                        : object_class == 4 ? "Obj"
                                            : nullptr;
    // Long enough for the longest kind name with any class number.
    char name[48];
    if (where)
        std::snprintf(name, sizeof name, "$%s$%s$", kKindName[kind], where);
    else
        std::snprintf(name, sizeof name, "$%s$C%u$", kKindName[kind], unsigned(object_class));
    return name;
}

std::vector<uint8_t> ObjectBuilder::build(bool big_endian, BuiltLayout* layout) const
{
    // One record to be written: either a section or a table with its kind.
    struct Entry
    {
        std::string name;
        uint8_t object_class;
        const NewSection* section; // image or plain section
        const Table* table;
        uint8_t kind;
    };
    std::vector<Entry> entries;
    // Sections come first and in id order, so a section id equals its entry index; tables follow
    // in map order, by kind and then class.
    for (const NewSection& s : sections_)
        entries.push_back({s.name, s.object_class, &s, nullptr, 0});
    for (const auto& [key, table] : tables_)
        entries.push_back({table_name(key.first, key.second), key.second, nullptr, &table, key.first});
    std::vector<int> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    // Highest class first; stable_sort keeps sections ahead of tables and tables in kind order
    // within one class.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return entries[size_t(a)].object_class > entries[size_t(b)].object_class;
    });
    // Inverts order: entry index to record index.
    std::vector<int> record_of(entries.size());
    for (size_t r = 0; r < order.size(); ++r)
        record_of[size_t(order[r])] = static_cast<int>(r);
    // 9 in the top byte and the record's byte offset within the record array below it, so record 3
    // gives 0x09000060; valid only for ids below sections_.size().
    auto section_ref = [&](uint32_t id) { return 0x09000000u | uint32_t(record_of[id] * kRecord); };

    // Serialize every table now that section references have record numbers.
    std::vector<std::vector<uint8_t>> contents(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].section) {
            // Section bytes go out unchanged; only table fields follow the byte order.
            contents[i] = entries[i].section->contents;
            continue;
        }
        Writer w{big_endian, contents[i]};
        for (const Field& f : entries[i].table->fields) {
            switch (f.type) {
            case Field::u8:
                w.u8(f.value);
                break;
            case Field::u16:
                w.u16(f.value);
                break;
            case Field::u32:
                w.u32(f.value);
                break;
            case Field::raw16:
                w.raw16(f.value);
                break;
            case Field::raw32:
                w.raw32(f.value);
                break;
            case Field::section:
                w.u32(section_ref(f.value));
                break;
            }
        }
    }

    // Names are concatenated in record order, each with its NUL; a record stores only its name
    // length, so a name's place is the sum of the lengths before it.
    std::vector<uint8_t> names;
    for (int i : order) {
        names.insert(names.end(), entries[size_t(i)].name.begin(), entries[size_t(i)].name.end());
        names.push_back(0);
    }
    const size_t records_offset = kHeader;
    const size_t names_offset = records_offset + entries.size() * kRecord;
    // Contents start right after the names.
    size_t cursor = names_offset + names.size();

    std::vector<uint8_t> out;
    Writer w{big_endian, out};
    // A local copy keeps build const and gives the same filler on every call.
    uint32_t filler = filler_seed_;
    auto fill = [&](size_t n) {
        for (size_t i = 0; i < n; ++i)
            w.u8(next_filler(filler));
    };
    // Header.
    w.u8(module_kind_);
    // Records the field byte order: 0 for big-endian, 1 for little-endian.
    w.u8(big_endian ? 0 : 1);
    w.u8(image_order_);
    fill(1);
    w.u32(symbol_ref_);
    w.u32(uint32_t(version_));
    fill(8);           // 0x0C, 0x10
    w.u32(0x3C46F37A); // 0x14
    fill(4);           // 0x18, never swapped
    // An unset home or segment list section (-1) is written as 0.
    w.u32(home_ >= 0 ? section_ref(uint32_t(home_)) : 0);
    w.u32(segment_list_ >= 0 ? section_ref(uint32_t(segment_list_)) : 0);
    w.u32(0);                        // 0x24
    w.u32(uint32_t(entries.size())); // 0x28
    w.u32(uint32_t(names.size()));   // 0x2C
    fill(kHeader - out.size());      // 0x30..0x97: unused, never read

    // Reset first, because the record vectors below are only appended to.
    if (layout) {
        *layout = BuiltLayout{};
        layout->records_offset = records_offset;
        layout->names_offset = names_offset;
        layout->names_size = names.size();
        // Sections are the first entries, so the first sections_.size() values of record_of cover
        // exactly them.
        layout->record_of_section.assign(record_of.begin(), record_of.begin() + long(sections_.size()));
    }
    // Offsets are assigned in record order, the same order the contents are appended at the end,
    // so each offset matches where its bytes land. Tables always get one, even when empty; a
    // section without contents keeps 0 and takes no file bytes.
    std::vector<uint32_t> file_offset(entries.size(), 0);
    for (int i : order) {
        const bool has_contents = !contents[size_t(i)].empty() || entries[size_t(i)].table;
        if (has_contents) {
            file_offset[size_t(i)] = uint32_t(cursor);
            cursor += contents[size_t(i)].size();
        }
    }
    for (int i : order) {
        const Entry& e = entries[size_t(i)];
        const NewSection* s = e.section;
        const bool has_contents = s ? !s->contents.empty() : true;
        // A section's declared size, which for a zero-filled section exceeds the 0 bytes it has in
        // the file.
        const uint32_t size = s ? s->size : uint32_t(contents[size_t(i)].size());
        // A record is 32 bytes: name length with its NUL, filler, file offset, size, alignment,
        // single bytes, then the link address at +0x1C; tables get alignment 4, contents order 1
        // and private 1.
        w.u32(uint32_t(e.name.size() + 1));
        fill(4); // +0x04, never swapped
        w.u32(file_offset[size_t(i)]);
        w.u32(size);
        w.u16(uint16_t(s ? s->alignment : 4));
        w.u8(s ? s->contents_order : 1);
        w.u8(has_contents ? 1 : 0);
        w.u8(e.object_class);
        w.u8(s ? 0 : 1); // table
        w.u8(s ? s->code : 0);
        w.u8(s ? s->memory_kind : 0);
        w.u8(s ? 1 : 255); // +0x18, not used
        w.u8(s ? s->is_private : 1);
        w.u8(s ? s->attribute : 0);
        // Tables carry their kind here; sections write 0.
        w.u8(s ? 0 : e.kind);
        w.u32(s ? s->link_address : 0);
        if (layout) {
            layout->record_names.push_back(e.name);
            layout->record_file_offset.push_back(file_offset[size_t(i)]);
            layout->record_size.push_back(size);
        }
    }
    // The names, then each record's contents in record order, follow the records directly.
    out.insert(out.end(), names.begin(), names.end());
    for (int i : order)
        out.insert(out.end(), contents[size_t(i)].begin(), contents[size_t(i)].end());
    return out;
}

} // namespace qmb::objgen

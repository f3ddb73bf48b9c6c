// Writes DSP object files (format version 219) in either field byte order from one logical
// description: image sections, tables of every kind, symbols, scatters, reference lists and
// the header. Written from the file format alone, independently of the reader, so that the
// reader's tests compare two separate readings of the format.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qmb::objgen {

// A field of a table entry, written in the file's field order unless it is raw.
struct Field
{
    enum Type : uint8_t
    {
        u8,
        u16,
        u32,
        raw16,
        raw32,
        section
    } type;
    uint32_t value; // for `section`: the builder's section id
};

struct NewSection
{
    std::string name;
    uint8_t object_class = 8;
    std::vector<uint8_t> contents; // empty with size > 0: zero-filled (no contents in the file)
    uint32_t size = 0;             // used when contents is empty
    int16_t alignment = 1;
    uint8_t code = 0;
    uint8_t memory_kind = 0;
    uint8_t is_private = 1;
    uint8_t attribute = 0;
    uint8_t contents_order = 1;
    uint32_t link_address = 0;
};

struct NewSymbol
{
    std::string name;
    uint8_t binding = 1;
    uint8_t type = 3;
    bool download_parameter = false; // type 0
    uint32_t value = 0;              // type 2
    int section = -1;                // type 3
    uint32_t offset = 0;             // type 3
    uint8_t string_class = 0xFF;     // class of the name's String table; default: the symbol's class
};

struct NewScatterLane
{
    uint32_t mask;
    int8_t offset;
    int8_t shift;
};

// Where things ended up in the last file built, for tests that corrupt one field.
struct BuiltLayout
{
    size_t records_offset = 0;
    size_t names_offset = 0;
    size_t names_size = 0;
    std::vector<int> record_of_section;       // builder id -> record index
    std::vector<std::string> record_names;    // record index -> name
    std::vector<uint32_t> record_file_offset; // record index -> contents offset (0 for none)
    std::vector<uint32_t> record_size;
};

class ObjectBuilder
{
public:
    int add_section(NewSection section);

    // Packed references: class << 24 | byte offset in the table of the kind.
    uint32_t add_string(uint8_t object_class, const std::string& text);
    uint32_t add_symbol(uint8_t object_class, const NewSymbol& symbol);
    uint32_t add_scatter(uint8_t object_class, const std::vector<NewScatterLane>& lanes);

    // Reference lists (class 5). scatter 0 = plain word.
    void add_sym_ref(uint32_t scatter, int patch_section, uint32_t offset, uint32_t symbol, uint32_t addend);
    void add_mrkr_ref(uint32_t scatter, int patch_section, uint32_t offset, int target_section,
                      uint32_t target_offset);
    void add_fromdef_ref(uint32_t scatter, uint32_t offset, int target_section, uint32_t target_offset);
    void add_defdef_ref(uint32_t scatter, uint32_t offset, uint32_t target_offset);

    // Raw access for tables the helpers above do not cover (kinds 4, 6, 10 and odd cases).
    void add_entry(uint8_t kind, uint8_t object_class, const std::vector<Field>& fields);
    size_t table_size(uint8_t kind, uint8_t object_class) const;

    void set_home_section(int section) { home_ = section; }
    void set_segment_list(int section) { segment_list_ = section; }
    void set_symbol_ref(uint32_t ref) { symbol_ref_ = ref; }
    void set_module_kind(uint8_t kind) { module_kind_ = kind; }
    void set_image_order(uint8_t order) { image_order_ = order; }
    // Bytes the reader must ignore get this seed's pseudo-random values.
    void set_filler_seed(uint32_t seed) { filler_seed_ = seed; }

    std::vector<uint8_t> build(bool big_endian, BuiltLayout* layout = nullptr) const;

private:
    struct Table
    {
        std::vector<Field> fields;
        size_t bytes = 0;
    };
    static std::string table_name(uint8_t kind, uint8_t object_class);

    std::vector<NewSection> sections_;
    std::map<std::pair<uint8_t, uint8_t>, Table> tables_; // (kind, class)
    int home_ = -1;
    int segment_list_ = -1;
    uint32_t symbol_ref_ = 0;
    uint8_t module_kind_ = 1;
    uint8_t image_order_ = 1;
    int32_t version_ = 219;
    uint32_t filler_seed_ = 0x5EED;
};

} // namespace qmb::objgen

// The in-memory DSP object: header, section records, the loaded contents of each class and
// the linked tables. Links live in side tables (indexes into records, symbols and scatters);
// the loaded bytes keep the file's form, so nothing 32-bit ever holds a host pointer and
// re-reading a table always sees what the file said.
#pragma once

#include "sdk/dspman/loader/byte_order.h"
#include "sdk/dspman/loader/object_format.h"
#include "sdk/dspman/loader/object_stream.h"
#include "sdk/dspman/loader/scatter.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qmb::loader {

struct SectionRecord
{
    std::string name;
    uint32_t file_offset = 0;
    uint32_t size = 0;
    int16_t alignment = 1;
    uint8_t contents_order = 1;
    uint8_t initialized = 0;
    uint8_t object_class = 0;
    uint8_t is_table = 0;
    uint8_t code = 0;
    uint8_t memory_kind = 0;
    uint8_t is_private = 1;
    uint8_t attribute = 0;
    uint8_t table_kind = 0;
    uint32_t address = 0;        // as linked; the placed target address after a relocation
    uint8_t* contents = nullptr; // loaded contents; null while not loaded or without contents

    bool has_contents() const { return initialized != 0; }
    bool little_endian_contents() const { return contents_order != 0; }
};

struct SymbolId
{
    uint8_t object_class = 0;
    uint32_t index = 0;
};

struct Symbol
{
    std::string name;
    uint8_t binding = 0;
    uint8_t type = kUndefined;
    bool download_parameter = false; // type 0 only
    uint32_t value = 0;              // type 2
    int32_t section = -1;            // type 3: defining section record
    uint32_t offset = 0;             // type 3: offset in that section
};

// One decoded entry of a reference list.
struct Reference
{
    uint8_t kind = 0;
    int32_t scatter = -1;       // index into the object's scatters; -1 = plain word
    int32_t patch_section = -1; // record index of the patched section (the home section for 11, 12)
    uint32_t patch_offset = 0;
    int32_t target_section = -1; // 9, 11: record index; 12: the home section
    uint32_t target_offset = 0;
    SymbolId symbol; // 8
    uint32_t addend = 0;
};

class ObjectModule
{
public:
    // Reads and checks the header and the records, loads and links classes 6..9.
    // Raises LoadError with the detail text of the first fault.
    static std::unique_ptr<ObjectModule> read(std::unique_ptr<ObjectStream> stream, uint32_t chunk_bytes);

    uint8_t module_kind() const { return header_[hdr::module_kind]; }
    uint8_t image_order() const { return header_[hdr::image_order]; }
    const FieldOrder& field_order() const { return order_; }
    int32_t home_section() const { return home_section_; }
    int32_t segment_list_section() const { return segment_list_section_; }

    std::vector<SectionRecord>& records() { return records_; }
    const std::vector<SectionRecord>& records() const { return records_; }

    // Loads and links a class for lookups. The reference lists of class 5 are only ever
    // streamed during a relocation, so a lookup cannot apply them early with unplaced
    // addresses: asking for class 5 loads nothing.
    void load_class(unsigned object_class);
    int class_state(unsigned object_class) const { return state_[object_class]; }

    // The linked Sym table of a class (loading it), or null when the class has none.
    std::vector<Symbol>* symbols(unsigned object_class);
    const Scatter& scatter(int32_t id) const { return scatters_[static_cast<size_t>(id)]; }
    // Record index of table (kind, class), or -1.
    int32_t table_section(unsigned kind, unsigned object_class) const { return tables_[kind][object_class]; }

    // Streams every reference list of class 5 through `apply`, one chunk at a time, in
    // record order.
    using ReferenceSink = std::function<void(const SectionRecord&, std::span<const Reference>)>;
    void stream_references(const ReferenceSink& apply);

    // Test hook: the streaming buffer size (the downloader passes 10000 bytes).
    void set_chunk_bytes(uint32_t bytes) { chunk_bytes_ = bytes; }
    // Chunk sizes used by the last stream_references, for tests.
    const std::vector<uint32_t>& last_chunks() const { return last_chunks_; }

    // Packed reference checks, shared with the image copy of class-7 tables.
    int32_t section_reference(uint32_t ref);
    uint32_t entry_offset(uint32_t ref, unsigned kind); // checked against table (kind, class)

private:
    ObjectModule() = default;
    void read_header();
    void read_records();
    void load_raw(unsigned object_class);
    void link(unsigned object_class);
    void check_header_symbol(size_t field, unsigned object_class);
    std::string string_reference(uint32_t ref);
    SymbolId symbol_reference(uint32_t ref);
    int32_t scatter_reference(uint32_t ref);
    int32_t resolve_scatter(uint32_t ref);
    void check_patch(int32_t section, uint32_t offset, int32_t scatter);
    Reference decode_reference(unsigned kind, const uint8_t* entry);
    std::span<const uint8_t> table_bytes(unsigned kind, unsigned object_class) const;
    std::vector<uint8_t> allocate(uint64_t size);

    std::unique_ptr<ObjectStream> stream_;
    int64_t file_length_ = 0;
    FieldOrder order_;
    std::array<uint8_t, kHeaderSize> header_{};
    std::vector<SectionRecord> records_;
    std::array<int, kClassCount> state_{};
    std::array<std::vector<uint8_t>, kClassCount> spans_;
    std::array<std::array<int32_t, kClassCount>, kTableKindCount> tables_{};
    std::array<std::vector<Symbol>, kClassCount> symbols_;
    std::vector<Scatter> scatters_;
    std::map<uint32_t, int32_t> scatter_ids_; // packed Sctr reference -> index
    int32_t home_section_ = -1;
    int32_t segment_list_section_ = -1;
    uint32_t chunk_bytes_ = kDefaultChunkBytes;
    std::vector<uint32_t> last_chunks_;
};

// Reads the first header bytes of a file: module kind and image byte order, sign-extended.
// Failures write their line through `debug` and return 0.
int GetModuleInfo(const char* path, int* module_kind, int* image_order,
                  const std::function<void(const char*)>& debug);

} // namespace qmb::loader

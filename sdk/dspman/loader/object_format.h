// Layout of the DSP object file (format version 219): header, section records and the
// entry sizes of the tables the reader links. Offsets are the format's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmb::loader {

inline constexpr size_t kHeaderSize = 152;
inline constexpr size_t kRecordSize = 32;
inline constexpr uint32_t kMagic = 0x3C46F37A;
inline constexpr int32_t kFormatVersion = 219;
inline constexpr char kOldGenerationTag[8] = {'L', 'I', 'F', 'E', '_', 'O', 'b', 'j'};

// Header Obj_Module_Rec.
namespace hdr {
inline constexpr size_t module_kind = 0x00;
inline constexpr size_t field_order = 0x01;
inline constexpr size_t image_order = 0x02;
inline constexpr size_t symbol_ref = 0x04;
inline constexpr size_t version = 0x08;
inline constexpr size_t magic = 0x14;
inline constexpr size_t home_section = 0x1C;
inline constexpr size_t segment_list = 0x20;
inline constexpr size_t symbol_ref2 = 0x24;
inline constexpr size_t record_count = 0x28;
inline constexpr size_t names_size = 0x2C;
} // namespace hdr
static_assert(hdr::names_size + 4 <= kHeaderSize);

// Section record.
namespace rec {
inline constexpr size_t name_length = 0x00;
inline constexpr size_t file_offset = 0x08;
inline constexpr size_t size = 0x0C;
inline constexpr size_t alignment = 0x10;
inline constexpr size_t contents_order = 0x12;
inline constexpr size_t initialized = 0x13;
inline constexpr size_t object_class = 0x14;
inline constexpr size_t is_table = 0x15;
inline constexpr size_t code = 0x16;
inline constexpr size_t memory_kind = 0x17;
inline constexpr size_t unused_18 = 0x18;
inline constexpr size_t is_private = 0x19;
inline constexpr size_t attribute = 0x1A;
inline constexpr size_t table_kind = 0x1B;
inline constexpr size_t address = 0x1C;
} // namespace rec
static_assert(rec::address + 4 == kRecordSize);

// Classes: 1..3 lookup symbol tables, 4 object tables, 5 reference lists (streamed),
// 6 load-time tables, 7 image tables, 8 image sections, 9 the record table itself.
inline constexpr unsigned kClassCount = 10;
inline constexpr unsigned kReferenceClass = 5;
inline constexpr unsigned kRecordClass = 9;
inline constexpr unsigned kFirstImageClass = 7;
inline constexpr unsigned kLastImageClass = 9;

enum TableKind : uint8_t
{
    kSctr = 0,
    kSctrSrc = 1,
    kSym = 2,
    kSectionRecords = 3,
    kNameRef = 4, // +0 a String reference, +4 a word, +10 a 16-bit field
    kString = 5,
    kSectionOffset = 6, // +0 section, +4 offset, +8 word, +12 16-bit field
    kSctrDest = 7,
    kSymRef = 8,
    kMrkrRef = 9,
    kSectionOffsetRef = 10,
    kFromDefRef = 11,
    kDefDefRef = 12,
};
inline constexpr unsigned kTableKindCount = 13;

// Entry size in bytes of every kind; 1 for the byte table of names.
inline constexpr uint32_t kEntrySize[kTableKindCount] = {8, 4, 16, 32, 24, 1, 16, 2, 20, 20, 24, 16, 12};
static_assert(kEntrySize[kSym] == 16 && kEntrySize[kSymRef] == 20 && kEntrySize[kDefDefRef] == 12);

inline constexpr bool is_reference_list(unsigned kind)
{
    return kind == kSymRef || kind == kMrkrRef || kind == kFromDefRef || kind == kDefDefRef;
}

// Symbol entry.
namespace sym {
inline constexpr size_t name = 0x00;
inline constexpr size_t binding = 0x04;
inline constexpr size_t type = 0x05;
inline constexpr size_t word8 = 0x08;
inline constexpr size_t word12 = 0x0C;
} // namespace sym

enum SymbolType : uint8_t
{
    kUndefined = 0,
    kOther = 1,
    kAbsolute = 2,
    kInSection = 3
};

// The chunk buffer the downloader gives the reader for streaming the reference lists.
inline constexpr uint32_t kDefaultChunkBytes = 10000;

} // namespace qmb::loader

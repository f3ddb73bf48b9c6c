// Broken object files: each is refused with the fitting status and detail text, never read
// out of bounds (the suite runs under AddressSanitizer).
#include "sdk/dspman/loader/testing/loaded_objects.h"

#include <algorithm>
#include <functional>
#include <set>

namespace qmb::loader::testing {
namespace {

using objgen::BuiltLayout;

// Fixture bytes plus the layout the generator reports, with readers and writers that use the
// file's byte order so each corruption lands on the intended field.
struct File
{
    std::vector<uint8_t> bytes;
    BuiltLayout layout;
    bool big = false;

    size_t record(const std::string& name) const
    {
        // An unknown name adds a failure and returns record 0, so the case keeps running.
        for (size_t i = 0; i < layout.record_names.size(); ++i)
            if (layout.record_names[i] == name)
                return i;
        ADD_FAILURE() << "no record " << name;
        return 0;
    }
    size_t record_field(const std::string& name, size_t field) const
    {
        // Records are 32 bytes each; field is a byte offset inside the record.
        return layout.records_offset + record(name) * 32 + field;
    }
    size_t entry(const std::string& table, size_t index, size_t entry_size, size_t field = 0) const
    {
        // The table's contents start at its record's file offset; index counts entries of
        // entry_size bytes.
        return layout.record_file_offset[record(table)] + index * entry_size + field;
    }
    uint32_t get32(size_t at) const
    {
        const uint8_t* p = &bytes[at];
        // The first byte is the most significant when big is set, the last otherwise.
        return big ? uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]
                   : uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
    }
    void put32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + size_t(i)] = uint8_t(big ? v >> (24 - 8 * i) : v >> (8 * i));
    }
    void put16(size_t at, uint16_t v)
    {
        bytes[at] = uint8_t(big ? v >> 8 : v);
        bytes[at + 1] = uint8_t(big ? v : v >> 8);
    }
    // Class 9 in the top byte and the record's byte offset in the record table below it: record 2
    // gives 0x09000040.
    uint32_t section_ref(const std::string& name) const { return 0x09000000u | uint32_t(record(name) * 32); }
};

File fixture(bool big)
{
    File f;
    f.big = big;
    // Builds the reference fixture in the chosen byte order and fills layout with where its parts
    // sit.
    f.bytes = objgen::make_reference_fixture().build(big, &f.layout);
    return f;
}

struct Case
{
    const char* what;
    std::function<void(File&)> corrupt;
    // Each case corrupts one field of a freshly built fixture and names the detail text its
    // refusal must give.
    const char* detail; // after "Reading object file failed: "
};

constexpr const char* kInvalid = "Invalid object module";
constexpr uint32_t kMmio2[2] = {1, 2};

// Header fields are at 0x08 version, 0x14 magic, 0x1C home section, 0x20 segment list, 0x28 record
// count and 0x2C names size; record fields are at 0x00 name length, 0x08 contents offset, 0x0C
// size, 0x10 the 16-bit alignment, 0x13 initialized, 0x14 class, 0x17 memory kind and 0x1B table
// kind. References put the class in the top byte: the segment list 0x09000004 points 4 bytes into
// record 0, not onto a record.
const Case kOpenCases[] = {
    {"shorter than the header", [](File& f) { f.bytes.resize(100); }, kInvalid},
    {"old generation format", [](File& f) { std::memcpy(f.bytes.data(), "LIFE_Obj", 8); },
     "Old generation object format (SDK 1.0 and lower)"},
    {"bad magic", [](File& f) { f.put32(0x14, 0x3C46F37B); }, "Wrong magic number detected"},
    {"version 218", [](File& f) { f.put32(0x08, 218); },
     "Old version encountered in object module: 218 iso. 219"},
    {"version 220", [](File& f) { f.put32(0x08, 220); },
     "Unknown version encountered in object module: 220 iso. 219"},
    {"huge record count", [](File& f) { f.put32(0x28, 0x7FFFFFFF); }, kInvalid},
    {"huge names area", [](File& f) { f.put32(0x2C, 0xFFFFFFFF); }, kInvalid},
    {"name length 0", [](File& f) { f.put32(f.record_field("text", 0x00), 0); }, kInvalid},
    {"name past the names area", [](File& f) { f.put32(f.record_field("data", 0x00), 0x10000); }, kInvalid},
    {"name without its NUL", [](File& f) { f.bytes[f.layout.names_offset + f.layout.names_size - 1] = 'x'; },
     kInvalid},
    {"class 10", [](File& f) { f.bytes[f.record_field("data", 0x14)] = 10; }, kInvalid},
    {"class 9 claimed by a record", [](File& f) { f.bytes[f.record_field("data", 0x14)] = 9; }, kInvalid},
    {"unknown table kind", [](File& f) { f.bytes[f.record_field("$Sym$Load$", 0x1B)] = 13; }, kInvalid},
    {"table of section records", [](File& f) { f.bytes[f.record_field("$Sym$Load$", 0x1B)] = 3; }, kInvalid},
    {"memory kind 3", [](File& f) { f.bytes[f.record_field("data", 0x17)] = 3; }, kInvalid},
    {"alignment 0", [](File& f) { f.put16(f.record_field("data", 0x10), 0); }, kInvalid},
    {"negative alignment", [](File& f) { f.put16(f.record_field("data", 0x10), 0x8000); }, kInvalid},
    {"table without contents", [](File& f) { f.bytes[f.record_field("$Sym$Load$", 0x13)] = 0; }, kInvalid},
    {"reference list outside class 5",
     [](File& f) { f.bytes[f.record_field("$Sym_Ref$StrLoad$", 0x14)] = 6; }, kInvalid},
    {"other table kinds in class 5", [](File& f) { f.bytes[f.record_field("$Sym$Obj$", 0x14)] = 5; },
     kInvalid},
    {"two tables of one kind and class", [](File& f) { f.bytes[f.record_field("$Sym$Obj$", 0x14)] = 6; },
     kInvalid},
    {"table size not a whole number of entries",
     [](File& f) { f.put32(f.record_field("$Sym$Load$", 0x0C), 16 * 3 + 4); }, kInvalid},
    {"contents past the end of the file", [](File& f) { f.put32(f.record_field("data", 0x0C), 0x100000); },
     kInvalid},
    {"contents offset past the end of the file",
     [](File& f) { f.put32(f.record_field("data", 0x08), 0xFFFFFFF0); }, kInvalid},
    {"reference of class 10", [](File& f) { f.put32(f.entry("$Sym$Load$", 0, 16), 0x0A000000); }, kInvalid},
    {"string reference at the table's end",
     [](File& f) {
         // The string table's size in bytes, so a class-6 reference with that offset points just
         // past its last byte.
         const uint32_t size = f.get32(f.record_field("$String$Load$", 0x0C));
         f.put32(f.entry("$Sym$Load$", 0, 16), 0x06000000 | size);
     },
     kInvalid},
    {"string reference into a table that does not exist",
     [](File& f) { f.put32(f.entry("$Sym$Load$", 0, 16), 0x07000000); }, kInvalid},
    {"string without a NUL in its table",
     [](File& f) {
         // The last byte of the string table (1-byte entries), the NUL that ends its final string.
         const size_t end = f.entry("$String$Load$", f.get32(f.record_field("$String$Load$", 0x0C)) - 1, 1);
         f.bytes[end] = 'x';
     },
     kInvalid},
    {"unknown symbol type", [](File& f) { f.bytes[f.entry("$Sym$Load$", 0, 16, 5)] = 7; }, kInvalid},
    {"section reference between records",
     [](File& f) {
         const size_t table = f.layout.record_file_offset[f.record("$Sym$Load$")];
         // Finds the first symbol entry of type 3 and moves its section reference 8 bytes, off the
         // 32-byte record grid.
         for (size_t at = table;; at += 16)
             if (f.bytes[at + 5] == 3) {
                 f.put32(at + 8, f.get32(at + 8) + 8);
                 break;
             }
     },
     kInvalid},
    {"scatter masks that never cover the word",
     [](File& f) {
         const uint32_t size = f.get32(f.record_field("$Sctr_Src$Load$", 0x0C));
         // Replaces the last 4-byte entry of the scatter source table.
         f.put32(f.entry("$Sctr_Src$Load$", size / 4 - 1, 4), 0x0000C07E);
     },
     kInvalid},
    {"scatter pair list shorter than its masks",
     [](File& f) {
         const uint32_t size = f.get32(f.record_field("$Sctr_Dest$Load$", 0x0C));
         // Entry 2 of the 8-byte scatter table is pointed, through its word at +4, at two bytes
         // before the end of the scatter destination table.
         f.put32(f.entry("$Sctr$Load$", 2, 8, 4), 0x06000000 | (size - 2));
     },
     kInvalid},
    {"home section of class 10", [](File& f) { f.put32(0x1C, 0x0A000000); }, kInvalid},
    {"home section past the records",
     [](File& f) { f.put32(0x1C, 0x09000000 | uint32_t(f.layout.record_names.size() * 32)); }, kInvalid},
    {"segment list between records", [](File& f) { f.put32(0x20, 0x09000004); }, kInvalid},
};

class MalformedObject : public LoaderTest
{
protected:
    // Opens the file and, when that works, relocates it at 0x1000.
    int open_and_relocate(File& f, DwnLdr_Handle* h)
    {
        const int status = open(f.bytes, h);
        if (status != DwnLdr_NoError)
            return status;
        // Resolves _DSPManShared before relocating; the image then goes to 0x1000 in a 1 MiB
        // window with the two kMmio2 words.
        DwnLdr_resolve_symbol(*h, "_DSPManShared", 0x1234);
        return DwnLdr_relocate_image(*h, 1, kMmio2, 0, 2, 100000000, 0x1000, 0x100000, 2);
    }
};

TEST_F(MalformedObject, RefusedAtOpenWithItsDetailText)
{
    // Every case runs in both byte orders, each on a fresh fixture.
    for (bool big : {false, true})
        for (const Case& c : kOpenCases) {
            SCOPED_TRACE(std::string(c.what) + (big ? " (big-endian)" : " (little-endian)"));
            File f = fixture(big);
            c.corrupt(f);
            // A nonzero sentinel proves that a failed open writes nullptr to the handle.
            DwnLdr_Handle h = reinterpret_cast<DwnLdr_Handle>(7);
            EXPECT_EQ(open(f.bytes, &h), DwnLdr_ReadingObjectFailed);
            EXPECT_EQ(h, nullptr);
            // Status 2's text is the fixed prefix followed by the case's detail.
            EXPECT_EQ(std::string(DwnLdr_error_text(2)),
                      std::string("Reading object file failed: ") + c.detail);
            // The process-wide state must hold no group after the open fails.
            EXPECT_TRUE(DownloaderState::process().groups.empty())
                << "the group of a failed open is released";
        }
}

// The classes of the records whose contents the first `cut` bytes of the file do not hold whole.
std::set<int> classes_cut(const File& f, size_t cut)
{
    std::set<int> out;
    for (size_t i = 0; i < f.layout.record_names.size(); ++i) {
        // Records with file offset 0 have no contents and cannot be cut; the class byte sits at
        // 0x14 of the record.
        const size_t offset = f.layout.record_file_offset[i];
        if (offset != 0 && offset + f.layout.record_size[i] > cut)
            out.insert(f.bytes[f.layout.records_offset + 32 * i + 0x14]);
    }
    return out;
}

// Cuts at every record and contents boundary, and one byte past each.
std::vector<size_t> cuts_of(const File& f)
{
    // 8 is the old-generation tag length and 151 and 152 straddle the 152-byte header end; then
    // the names area's start, one byte in and its end, and one byte short of the whole file.
    // Duplicate cuts just repeat a case.
    std::vector<size_t> cuts = {0,
                                8,
                                151,
                                152,
                                f.layout.names_offset,
                                f.layout.names_offset + 1,
                                f.layout.names_offset + f.layout.names_size,
                                f.bytes.size() - 1};
    for (size_t i = 0; i < f.layout.record_names.size(); ++i) {
        cuts.push_back(f.layout.records_offset + 32 * i);
        // 17 bytes in splits the 16-bit alignment field at 0x10.
        cuts.push_back(f.layout.records_offset + 32 * i + 17);
        if (f.layout.record_file_offset[i] != 0) {
            cuts.push_back(f.layout.record_file_offset[i]);
            cuts.push_back(f.layout.record_file_offset[i] + 1);
        }
    }
    return cuts;
}

// The open reads the header, the records, the names and classes 6 to 9; a cut in any of them
// is refused there. A cut in a class read on demand (symbol tables, reference lists) fails
// the first operation that reads it, with status 5, and no other.
TEST_F(MalformedObject, TruncatedFileFailsWhereTheCutPartIsFirstRead)
{
    for (bool big : {false, true}) {
        const File f = fixture(big);
        for (size_t cut : cuts_of(f)) {
            SCOPED_TRACE(cut);
            const std::set<int> cut_classes = classes_cut(f, cut);
            // A cut before the end of the names area, or one that leaves a class 6 to 9 section
            // incomplete, must be refused by the open itself.
            const bool open_fails =
                cut < f.layout.names_offset + f.layout.names_size ||
                std::any_of(cut_classes.begin(), cut_classes.end(), [](int c) { return c >= 6; });
            DwnLdr_Handle h = nullptr;
            // Opens a copy holding only the first cut bytes.
            const int opened = open(std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + long(cut)), &h);
            if (open_fails) {
                EXPECT_EQ(opened, DwnLdr_ReadingObjectFailed);
                EXPECT_STREQ(DwnLdr_error_text(2), "Reading object file failed: Invalid object module");
                continue;
            }
            // An unexpected open failure stops the test and prints the pending text of status 0.
            ASSERT_EQ(opened, DwnLdr_NoError) << DwnLdr_error_text(0);
            // The relocation searches classes 8 to 4 for its parameters and streams class 5.
            const bool relocation_reads_cut = cut_classes.count(4) || cut_classes.count(5);
            DwnLdr_resolve_symbol(h, "_DSPManShared", 0x1234);
            EXPECT_EQ(DwnLdr_relocate_image(h, 1, kMmio2, 0, 2, 100000000, 0x1000, 0x100000, 2),
                      relocation_reads_cut ? DwnLdr_InconsistentObject : DwnLdr_NoError);
            // The symbol table reads classes 1 to 8.
            DwnLdr_SymbolTable table = nullptr;
            // Every cut the open accepts is expected to fall in a class the symbol table reads, so
            // opening it always fails.
            EXPECT_EQ(DwnLdr_symbol_table_open(h, &table), DwnLdr_InconsistentObject);
            // Status 5's text is the bare detail, without the prefix status 2 carries.
            EXPECT_STREQ(DwnLdr_error_text(5), kInvalid);
        }
    }
}

TEST_F(MalformedObject, RefusedWhenRelocatedWithStatus5)
{
    // Builds a corruption that rewrites the word at field of entry 0 of the 20-byte
    // $Sym_Ref$StrLoad$ table as change(file, old word); capturing by value keeps field and change
    // alive inside the returned lambda.
    auto sym_ref_field = [](size_t field, std::function<uint32_t(File&, uint32_t)> change) {
        return [=](File& f) {
            const size_t at = f.entry("$Sym_Ref$StrLoad$", 0, 20, field);
            f.put32(at, change(f, f.get32(at)));
        };
    };
    const Case cases[] = {
        {"symbol reference between entries", sym_ref_field(12, [](File&, uint32_t v) { return v + 8; }),
         kInvalid},
        {"symbol reference into class 5", sym_ref_field(12, [](File&, uint32_t) { return 0x05000000u; }),
         kInvalid},
        {"patch past the section", sym_ref_field(8, [](File&, uint32_t) { return 61u; }), kInvalid},
        {"patch far past the section", sym_ref_field(8, [](File&, uint32_t) { return 0xFFFFFFFCu; }),
         kInvalid},
        {"patch into a section without contents",
         sym_ref_field(4, [](File& f, uint32_t) { return f.section_ref("bss"); }), kInvalid},
        {"patch into a reference list",
         sym_ref_field(4, [](File& f, uint32_t) { return f.section_ref("$Mrkr_Ref$StrLoad$"); }), kInvalid},
        {"scatter reference of class 10", sym_ref_field(0, [](File&, uint32_t) { return 0x0A000000u; }),
         kInvalid},
        {"scatter pair outside the section",
         [](File& f) { f.bytes[f.entry("$Sctr_Dest$Load$", 8, 2)] = 100; }, kInvalid},
        {"scatter pair before the section",
         [](File& f) { f.bytes[f.entry("$Sctr_Dest$Load$", 8, 2)] = 0xF0; }, kInvalid},
        {"home-section references without a home section", [](File& f) { f.put32(0x1C, 0); }, kInvalid},
        {"home-section patch past its end",
         [](File& f) { f.put32(f.entry("$DefDef_Ref$StrLoad$", 0, 12, 4), 126); }, kInvalid},
    };
    for (bool big : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (big ? " (big-endian)" : " (little-endian)"));
            File f = fixture(big);
            c.corrupt(f);
            DwnLdr_Handle h = nullptr;
            // Each corrupted fixture still opens, and the fault must show only when the relocation
            // reads it, as status 5.
            EXPECT_EQ(open_and_relocate(f, &h), DwnLdr_InconsistentObject);
            EXPECT_STREQ(DwnLdr_error_text(5), c.detail);
        }
}

TEST_F(MalformedObject, ClassesLoadedOnDemandReportStatus5)
{
    for (bool big : {false, true}) {
        File f = fixture(big);
        // Symbol entries are 16 bytes; +5 is the type byte of entry 0.
        f.bytes[f.entry("$Sym$Obj$", 0, 16, 5)] = 9; // unknown symbol type in class 4
        DwnLdr_Handle h = nullptr;
        ASSERT_EQ(open(f.bytes, &h), DwnLdr_NoError) << "class 4 is only read when asked for";
        // Resolving a name searches the symbol tables, so it reaches class 4 and fails even though
        // no such name exists.
        EXPECT_EQ(DwnLdr_resolve_symbol(h, "_nothing_by_this_name", 1), DwnLdr_InconsistentObject);
        EXPECT_STREQ(DwnLdr_error_text(0), kInvalid);
        DwnLdr_SymbolTable table = nullptr;
        EXPECT_EQ(DwnLdr_symbol_table_open(h, &table), DwnLdr_InconsistentObject);
        // A failed open of the symbol table leaves the table handle null.
        EXPECT_EQ(table, nullptr);
        uint32_t value = 0;
        // Querying a symbol value also reads class 4 and must report status 5 as well.
        EXPECT_EQ(DwnLdr_symbol_value(h, "__DSPMan_Version", &value), DwnLdr_InconsistentObject);
    }
}

} // namespace
} // namespace qmb::loader::testing

/*
 * Drives the downloader through its C interface on objects made by the fixture builder and on a
 * DSP executable read from the build tree. A typical case opens an object, gives _DSPManShared its
 * value, relocates, and then checks section contents, placed addresses, parameter values or the
 * copied image against numbers worked out by hand. The Downloader fixture runs the usual open,
 * resolve and relocate sequence. It copies into a buffer prefilled with 0xEE, so any byte the copy
 * leaves alone stays visible. Symbol values are gathered through a symbol table. Relocation must
 * come before copying: copying a handle that has not been relocated fails.
 */
#include "sdk/dspman/loader/DSPDownLoader.h"

#include "sdk/dspman/loader/testing/loaded_objects.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

namespace qmb::loader::testing {
namespace {

using objgen::FixtureOptions;
using objgen::make_reference_fixture;
using objgen::ObjectBuilder;

// kBegin is a multiple of the reference fixture's 64-byte text alignment. kLength is 1 MiB, so
// begin plus length is 0x101000.
constexpr uint32_t kBegin = 0x1000;
constexpr uint32_t kLength = 0x100000;
constexpr uint32_t kShared = 0x00ABC000;
constexpr uint32_t kClock = 177777777;
// These are the MMIO bases for nodes 0 and 1. A relocation that passes number_of_nodes 2 reads
// both entries, and the node number chooses which one becomes __MMIO_base_init.
constexpr uint32_t kMmio[2] = {0xE0000000, 0xE8000000};
// Where the reference fixture's sections land at kBegin: text 256 bytes aligned 64, data1 64
// aligned 4 and data 128 aligned 16 (data category aligned 16), bss 48 aligned 8.
constexpr uint32_t kText = 0x1000, kData1 = 0x1100, kData = 0x1140, kBss = 0x11C0;

// Collects each symbol whose kind is absolute (1) or defined in a section (2), keyed by name, and
// skips kind 0. A parameter therefore shows up in the map once it holds a value. If a name
// repeats, the later entry overwrites the earlier one.
std::map<std::string, uint32_t> symbol_values(DwnLdr_Handle h)
{
    std::map<std::string, uint32_t> out;
    DwnLdr_SymbolTable table = nullptr;
    EXPECT_EQ(DwnLdr_symbol_table_open(h, &table), DwnLdr_NoError);
    // A lambda with no captures converts to the C callback type. The map reaches it through
    // user_data.
    DwnLdr_traverse_symbols(
        table, DwnLdr_ByName,
        [](const char*, const char* name, uint32_t value, int kind, int, void* user) {
            if (kind != 0)
                (*static_cast<std::map<std::string, uint32_t>*>(user))[name] = value;
        },
        &out);
    // The keys are copied into std::string, so nothing in the map points into the table after it
    // is closed.
    DwnLdr_symbol_table_close(table);
    return out;
}

// Every step in these helpers reports through EXPECT rather than ASSERT, so a failed step still
// returns a handle and the test body goes on.
class Downloader : public LoaderTest
{
protected:
    // Opens, gives _DSPManShared its value and relocates, as the image load does.
    DwnLdr_Handle relocated(std::vector<uint8_t> bytes, uint32_t begin = kBegin)
    {
        DwnLdr_Handle h = open_ok(std::move(bytes));
        EXPECT_EQ(DwnLdr_resolve_symbol(h, "_DSPManShared", kShared), DwnLdr_NoError);
        // Uses host type 5, node 0 of 2 with both kMmio entries, and the locked cache mode. On
        // failure, DwnLdr_error_text(0) prints the pending detail text.
        EXPECT_EQ(DwnLdr_relocate_image(h, 5, kMmio, 0, 2, kClock, begin, kLength, DwnLdr_CacheLocked),
                  DwnLdr_NoError)
            << DwnLdr_error_text(0);
        return h;
    }
    std::vector<uint8_t> copied(DwnLdr_Handle h, size_t size = kLength)
    {
        // The buffer is prefilled with 0xEE. Index i stands for target address begin + i, which is
        // why later checks subtract kBegin from addresses.
        std::vector<uint8_t> memory(size, 0xEE);
        EXPECT_EQ(DwnLdr_copy_image(h, memory.data()), DwnLdr_NoError) << DwnLdr_error_text(0);
        return memory;
    }
};

TEST_F(Downloader, EveryRelocationKindLandsAtItsAddressInBothFieldOrders)
{
    // The same reference fixture is built with little-endian and then big-endian field encoding.
    // Every placed value must agree between the two.
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian fields" : "little-endian fields");
        DwnLdr_Handle h = relocated(make_reference_fixture().build(big));
        const uint8_t* data1 = contents(h, "data1");
        const uint8_t* data = contents(h, "data");
        const uint8_t* text = contents(h, "text");
        EXPECT_EQ(le32(data1 + 0), kShared + 4);      // Sym_Ref, little-endian scatter, addend
        EXPECT_EQ(be32(data1 + 4), kData + 8 + 0x10); // Sym_Ref to a defined symbol, big-endian scatter
        EXPECT_EQ(le32(data1 + 8), 0x12345678u + 1);  // Sym_Ref without scatter, section order LE
        // Worked example: 0x12345678 >> 7 is 0x2468AC, and its low seven bits are 0x2C.
        EXPECT_EQ(data1[12], 0x2C);                   // split field: bits 7..13 of 0x12345678
        EXPECT_EQ(le32(text + 32), kClock);           // Sym_Ref into code, a download parameter
        EXPECT_EQ(le32(data1 + 16), kData + 20);      // Mrkr_Ref
        EXPECT_EQ(be32(data + 0), kText + 64);        // FromDef_Ref, home "data" is big-endian
        EXPECT_EQ(be32(data + 4), kData + 100);       // DefDef_Ref through a big-endian scatter

        // The placed addresses follow the kBegin layout. For example, bss starts at data's 0x1140
        // plus 128 bytes, which is 0x11C0.
        DwnLdr_SectionInfo info{};
        ASSERT_EQ(DwnLdr_section_info(h, "bss", &info), DwnLdr_NoError);
        EXPECT_EQ(info.address, kBss);
        ASSERT_EQ(DwnLdr_section_info(h, "data1", &info), DwnLdr_NoError);
        EXPECT_EQ(info.address, kData1);
    }
}

TEST_F(Downloader, BothFieldOrdersCopyToTheSameImage)
{
    std::vector<uint8_t> images[2];
    std::map<std::string, uint32_t> symbols[2];
    for (bool big : {false, true}) {
        // Results are indexed by the bool, so element 0 holds the little-endian build and element
        // 1 the big-endian build. Image tables make the tables part of what is compared.
        DwnLdr_Handle h = relocated(make_reference_fixture({.image_tables = true}).build(big));
        images[big] = copied(h);
        symbols[big] = symbol_values(h);
    }
    EXPECT_TRUE(images[0] == images[1]);
    EXPECT_EQ(symbols[0], symbols[1]);
    // _main lies 0x40 bytes into text.
    EXPECT_EQ(symbols[0].at("_main"), kText + 0x40);
}

TEST_F(Downloader, ImageTablesAreCopiedInTargetForm)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian fields" : "little-endian fields");
        DwnLdr_Handle h = relocated(make_reference_fixture({.image_tables = true}).build(big));
        std::map<std::string, uint32_t> address;
        // Records every section's placed address by name, the table sections included, so that
        // word() can find each table in the copied image.
        DwnLdr_traverse_sections(
            h,
            [](const DwnLdr_SectionInfo* s, void* user) {
                (*static_cast<std::map<std::string, uint32_t>*>(user))[s->name] = s->address;
            },
            &address);
        const std::vector<uint8_t> image = copied(h);
        // A second copy must not convert the already converted tables a second time.
        EXPECT_TRUE(image == copied(h)) << "converting the tables again gives the same bytes";
        auto word = [&](const char* table, uint32_t offset) {
            // Subtracting kBegin from an address gives the buffer offset, and words are read
            // little-endian. For example, a table placed at 0x1200 starts at image[0x200].
            return le32(&image[address.at(table) - kBegin + offset]);
        };
        EXPECT_EQ(word("$Sctr$C7$", 0), address.at("$Sctr_Src$C7$"));
        EXPECT_EQ(word("$Sctr$C7$", 4), address.at("$Sctr_Dest$C7$"));
        EXPECT_EQ(word("$Sctr_Src$C7$", 4), 0xFF00u);
        EXPECT_EQ(word("$K4$C7$", 0), address.at("$String$C7$"));
        EXPECT_EQ(word("$K4$C7$", 4), 0x01020304u);
        EXPECT_EQ(word("$K4$C7$", 8), 0x0506ABCDu) << "raw 16 bits, then a 16-bit field in the image's order";
        EXPECT_EQ(word("$K10$C7$", 0), address.at("$Sctr$C7$"));
        EXPECT_EQ(word("$K10$C7$", 4), 0u);
        EXPECT_EQ(word("$K10$C7$", 8), kData1 + 40);
        EXPECT_EQ(word("$K10$C7$", 12), address.at("$K4$C7$"));
        EXPECT_EQ(word("$K10$C7$", 16), 0xCAFEF00Du);
        EXPECT_EQ(word("$K10$C7$", 20), 0xBEEFu);
    }
}

TEST_F(Downloader, DownloadParametersHoldTheirValues)
{
    DwnLdr_Handle h = relocated(make_reference_fixture().build(true));
    const auto values = symbol_values(h);
    EXPECT_EQ(values.at("_DSPManShared"), kShared);
    EXPECT_EQ(values.at("__clock_freq_init"), kClock);
    // bss ends at 0x11C0 + 48 = 0x11F0, which is already a multiple of 4. For the stack, 0x1000 +
    // 0x100000 = 0x101000, which rounds down to the 64 KiB boundary 0x100000.
    EXPECT_EQ(values.at("__begin_heap_init"), 0x11F0u);    // roundup4(bss end)
    EXPECT_EQ(values.at("__begin_stack_init"), 0x100000u); // (begin + length) down to 64 KiB
    EXPECT_EQ(values.at("__text_base"), kText);
    EXPECT_EQ(values.at("__data_length"), 128u);
    EXPECT_EQ(values.at("__segment_list_init"), kData1); // header's segment list section
    EXPECT_EQ(values.at("__MMIO_base0_init"), kMmio[0]);
    EXPECT_EQ(values.at("__MMIO_base1_init"), kMmio[1]);
    // A parameter that was given a value is no longer undefined.
    EXPECT_EQ(DwnLdr_resolve_symbol(h, "__clock_freq_init", 1), DwnLdr_SymbolIsUndefined);
}

TEST_F(Downloader, CopyTransposesCodeAndCopiesDataAtTheirOffsets)
{
    DwnLdr_Handle h = relocated(make_reference_fixture().build(false));
    const std::vector<uint8_t> image = copied(h);
    const std::vector<uint8_t> again = copied(h);
    EXPECT_TRUE(image == again) << "a second copy must give the same bytes";
    // 0x1004 is not a multiple of text's 64-byte alignment, so this relocation is refused.
    EXPECT_EQ(DwnLdr_relocate_image(h, 5, kMmio, 0, 2, kClock, kBegin + 4, kLength, 2),
              DwnLdr_ImproperAlignment);
    EXPECT_TRUE(image == copied(h)) << "a refused relocation leaves the last one in force";

    const uint8_t* text = contents(h, "text");
    // Undo the transposition: bit k of big-endian word n sits in bit n of byte 8 * (3 - k / 8) + k % 8.
    for (int block = 0; block < 256 / 32; ++block) {
        // The 256 text bytes form eight 32-byte blocks of eight words each. Within a block, bit n
        // of each byte belongs to word n.
        for (int n = 0; n < 8; ++n) {
            uint32_t word = 0;
            for (int k = 0; k < 32; ++k) {
                // Worked example: k = 0 gives byte 24 and k = 31 gives byte 7, so a word's top bit
                // sits in byte 7 of its block.
                const int b = 8 * (3 - k / 8) + k % 8;
                word |= uint32_t((image[kText - kBegin + 32 * block + b] >> n) & 1) << k;
            }
            ASSERT_EQ(word, be32(text + 32 * block + 4 * n)) << "block " << block << " word " << n;
        }
    }
    // Data sections are copied byte for byte at their placed offsets. bss is written as 48 zero
    // bytes, and the byte after it keeps its 0xEE fill.
    EXPECT_EQ(0, std::memcmp(&image[kData1 - kBegin], contents(h, "data1"), 64));
    EXPECT_EQ(0, std::memcmp(&image[kData - kBegin], contents(h, "data"), 128));
    EXPECT_EQ(std::vector<uint8_t>(&image[kBss - kBegin], &image[kBss - kBegin + 48]),
              std::vector<uint8_t>(48, 0));
    EXPECT_EQ(image[kBss - kBegin + 48], 0xEE) << "nothing past the image";

    // With transposition off, text is copied as it is. It starts the image because kText - kBegin
    // is 0.
    DwnLdr_no_code_transpose(h);
    EXPECT_EQ(0, std::memcmp(copied(h).data(), text, 256));
}

TEST_F(Downloader, ChunkedStreamingEqualsOneBigChunk)
{
    const std::vector<uint8_t> bytes = make_reference_fixture({.big_tables = true}).build(true);
    std::vector<uint8_t> reference;
    // The 10000-byte run comes first and fills reference. The other runs must copy the same image:
    // one chunk larger than any table, zero, 7, and exactly 833 * 12 = 9996.
    for (uint32_t chunk : {10000u, 1u << 24, 0u, 7u, 833u * 12}) {
        SCOPED_TRACE(chunk);
        DwnLdr_Handle h = open_ok(bytes);
        // set_chunk_bytes and last_chunks act on what object_of returns. The chunk list is checked
        // only in the 10000-byte run.
        object_of(h)->set_chunk_bytes(chunk);
        ASSERT_EQ(DwnLdr_resolve_symbol(h, "_DSPManShared", kShared), DwnLdr_NoError);
        ASSERT_EQ(DwnLdr_relocate_image(h, 1, kMmio, 0, 2, kClock, kBegin, kLength, 2), DwnLdr_NoError)
            << DwnLdr_error_text(0);
        const std::vector<uint8_t> image = copied(h);
        if (chunk == 10000) {
            // One chunk for the 4660-byte Sym_Ref table; 9996 + 804 for the 10800-byte DefDef_Ref table.
            const auto& chunks = object_of(h)->last_chunks();
            EXPECT_NE(std::find(chunks.begin(), chunks.end(), 4660u), chunks.end());
            // 9996 + 804 = 10800. The DefDef_Ref table is split into a chunk below 10000 and its
            // remainder, which is listed last.
            EXPECT_EQ(chunks.back(), 804u);
            EXPECT_EQ(chunks[chunks.size() - 2], 9996u);
            reference = image;
        } else {
            EXPECT_TRUE(image == reference);
        }
        // Each run closes its handle before the next one opens the same bytes again.
        DwnLdr_close(h);
        forget(h);
    }
}

TEST_F(Downloader, LookupsBeforeTheRelocationDoNotApplyReferencesEarly)
{
    DwnLdr_Handle h = open_ok(make_reference_fixture().build(true));
    // Everything that loads classes on demand, before the relocation has placed anything.
    DwnLdr_SymbolTable table = nullptr;
    ASSERT_EQ(DwnLdr_symbol_table_open(h, &table), DwnLdr_NoError);
    DwnLdr_symbol_table_close(table);
    uint32_t value = 0;
    EXPECT_EQ(DwnLdr_symbol_value(h, "__DSPMan_Version", &value), DwnLdr_NoError);
    EXPECT_EQ(value, 0x00010000u);
    DwnLdr_SectionInfo info{};
    EXPECT_EQ(DwnLdr_section_info(h, "$Sym_Ref$StrLoad$", &info), DwnLdr_NotFound);
    EXPECT_EQ(DwnLdr_resolve_symbol(h, "_DSPManShared", kShared), DwnLdr_NoError);
    // The symbol table, symbol value, section info and resolve calls have all run by now, before
    // any relocation. Class 5 must still read 0 after them.
    EXPECT_EQ(object_of(h)->class_state(5), 0);
    ASSERT_EQ(DwnLdr_relocate_image(h, 5, kMmio, 0, 2, kClock, kBegin, kLength, 2), DwnLdr_NoError);
    // These are the same values as in the first test. The early lookups must not have applied
    // these references before the sections had addresses.
    EXPECT_EQ(le32(contents(h, "data1") + 16), kData + 20);
    EXPECT_EQ(be32(contents(h, "data") + 4), kData + 100);
}

TEST_F(Downloader, UnresolvedSymbolsAreListed)
{
    DwnLdr_Handle h = open_ok(make_reference_fixture({.unresolved = true}).build(false));
    // Only open_ok is used here, so _DSPManShared is never resolved and joins the fixture's _a and
    // _b in the list.
    EXPECT_EQ(DwnLdr_relocate_image(h, 1, kMmio, 0, 2, kClock, kBegin, kLength, 2), DwnLdr_UnresolvedSymbols);
    EXPECT_STREQ(DwnLdr_error_text(DwnLdr_UnresolvedSymbols), "Unresolved symbols _DSPManShared, _a, _b");

    // One unresolved reference, and a list cut at 100 characters.
    ObjectBuilder one;
    const int data = one.add_section({.name = "data", .contents = std::vector<uint8_t>(16), .alignment = 4});
    one.add_sym_ref(0, data, 0, one.add_symbol(6, {.name = "_only", .type = 0}), 0);
    DwnLdr_Handle h1 = open_ok(one.build(false));
    // With a single name, the text uses the singular wording.
    EXPECT_EQ(DwnLdr_relocate_single(h1, 1, 0, kClock, 0, kLength, 2), DwnLdr_UnresolvedSymbols);
    EXPECT_STREQ(DwnLdr_error_text(8), "Unresolved symbol _only");

    ObjectBuilder many;
    const int d = many.add_section({.name = "data", .contents = std::vector<uint8_t>(16), .alignment = 4});
    // Thirty names make the list longer than 100 characters.
    for (int i = 0; i < 30; ++i)
        many.add_sym_ref(0, d, 0, many.add_symbol(6, {.name = "_symbol" + std::to_string(i), .type = 0}), 0);
    DwnLdr_Handle h2 = open_ok(many.build(true));
    EXPECT_EQ(DwnLdr_relocate_single(h2, 1, 0, kClock, 0, kLength, 2), DwnLdr_UnresolvedSymbols);
    const std::string text = DwnLdr_error_text(8);
    EXPECT_EQ(text.rfind("Unresolved symbols _symbol0, _symbol1, ", 0), 0u) << text;
    // The name list is cut to exactly 100 characters and followed by three dots.
    EXPECT_EQ(text.size(), std::string("Unresolved symbols ").size() + 100 + 3) << text;
    EXPECT_EQ(text.substr(text.size() - 3), "...");
}

TEST_F(Downloader, StatusesOfTheOperations)
{
    objgen::BuiltLayout layout;
    const std::vector<uint8_t> fixture = make_reference_fixture().build(false, &layout);
    DwnLdr_Handle h = open_ok(fixture);
    struct Case
    {
        const char* what;
        int status;
        int expected;
    };
    uint32_t value = 0;
    const uint32_t three[3] = {1, 2, 3};
    // A braced list is evaluated left to right. Each call therefore sees the state left by the
    // calls before it, and the three-node relocation runs last.
    const Case cases[] = {
        {"begin not a multiple of the text alignment",
         DwnLdr_relocate_image(h, 1, kMmio, 0, 2, kClock, kBegin + 4, kLength, 2), DwnLdr_ImproperAlignment},
        {"memory too small", DwnLdr_relocate_image(h, 1, kMmio, 0, 2, kClock, kBegin, 0x400, 2),
         DwnLdr_SdramTooSmall},
        {"memory straddling 0x80000000: the stack word is negative",
         DwnLdr_relocate_image(h, 1, kMmio, 0, 2, kClock, 0x7FFF0000, 0x30000, 2), DwnLdr_SdramTooSmall},
        {"node not below the node count",
         DwnLdr_relocate_image(h, 1, kMmio, 2, 2, kClock, kBegin, kLength, 2), DwnLdr_NodeNumberTooLarge},
        {"undefined symbol without the parameter flag", DwnLdr_resolve_symbol(h, "_noflag", 1),
         DwnLdr_SymbolNotDownloadParameter},
        {"name carried only by a defined symbol", DwnLdr_resolve_symbol(h, "_table", 1),
         DwnLdr_SymbolIsUndefined},
        {"variable in code", DwnLdr_symbol_value(h, "_code_word", &value), DwnLdr_SymbolNotInInitializedData},
        {"variable whose word passes the section end", DwnLdr_symbol_value(h, "_data_end", &value),
         DwnLdr_SymbolNotInInitializedData},
        {"absolute symbol", DwnLdr_symbol_value(h, "_const", &value), DwnLdr_SymbolNotInInitializedData},
        {"no such variable", DwnLdr_symbol_value(h, "_nothing", &value), DwnLdr_SymbolIsUndefined},
        {"copy before relocation", DwnLdr_copy_image(h, &value), DwnLdr_UnexpectedError},
        {"three nodes, two per-node parameters",
         DwnLdr_relocate_image(h, 1, three, 0, 3, kClock, kBegin, kLength, 2), DwnLdr_NumberOfNodesTooLarge},
    };
    // Every relocation in the list fails, so none is in force when the copy case runs. That is why
    // the copy returns DwnLdr_UnexpectedError.
    for (const Case& c : cases)
        EXPECT_EQ(c.status, c.expected) << c.what;
    // The failed relocation with 15 gave every parameter its value but applied no reference.
    const auto values = symbol_values(h);
    EXPECT_EQ(values.at("__MMIO_base0_init"), 1u);
    EXPECT_EQ(values.at("__MMIO_base1_init"), 2u);
    // layout maps section 1 to its record in the built file. Those file bytes are data1 before
    // relocation, and data1's contents must still match them.
    const size_t data1 = size_t(layout.record_of_section[1]);
    ASSERT_EQ(layout.record_names[data1], "data1");
    EXPECT_EQ(0, std::memcmp(contents(h, "data1"), &fixture[layout.record_file_offset[data1]], 64));
}

TEST_F(Downloader, TargetsPastTheirSectionAreAddressesNotFaults)
{
    // "data" (256 bytes) is the home section; "small" has 32 bytes. Every target lies past the
    // end of its section, as a pointer to an array's end or to what the linker put next does.
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian fields" : "little-endian fields");
        ObjectBuilder b;
        const int data =
            b.add_section({.name = "data", .contents = std::vector<uint8_t>(256), .alignment = 16});
        const int small =
            b.add_section({.name = "small", .contents = std::vector<uint8_t>(32), .alignment = 4});
        b.set_home_section(data);
        const uint32_t le_word =
            b.add_scatter(6, {{0xFF, 0, 0}, {0xFF00, 1, -8}, {0xFF0000, 2, -16}, {0xFF000000, 3, -24}});
        // _past is 40 bytes into small, but small has only 32 bytes.
        const uint32_t past_end = b.add_symbol(6, {.name = "_past", .section = small, .offset = 40});
        b.add_fromdef_ref(0, 0, data, 256);
        b.add_fromdef_ref(0, 4, data, 257);
        // Offsets 256, 257 and 624 all lie at or past the end of data's 256 bytes. 257 is also not
        // word-aligned.
        b.add_fromdef_ref(0, 8, data, 624);
        b.add_defdef_ref(0, 12, 300);
        b.add_mrkr_ref(le_word, small, 0, small, 129);
        b.add_sym_ref(0, data, 16, past_end, 2);
        DwnLdr_Handle h = open_ok(b.build(big));
        ASSERT_EQ(DwnLdr_relocate_image(h, 1, kMmio, 0, 2, kClock, kBegin, kLength, 2), DwnLdr_NoError)
            << DwnLdr_error_text(0);
        DwnLdr_SectionInfo d{}, m{};
        ASSERT_EQ(DwnLdr_section_info(h, "data", &d), DwnLdr_NoError);
        ASSERT_EQ(DwnLdr_section_info(h, "small", &m), DwnLdr_NoError);
        const auto* home = static_cast<const uint8_t*>(d.contents);
        EXPECT_EQ(le32(home + 0), d.address + 256);
        EXPECT_EQ(le32(home + 4), d.address + 257);
        EXPECT_EQ(le32(home + 8), d.address + 624);
        EXPECT_EQ(le32(home + 12), d.address + 300);
        // The Sym_Ref adds its addend 2 to _past's placed address.
        EXPECT_EQ(le32(home + 16), m.address + 40 + 2);
        EXPECT_EQ(le32(static_cast<const uint8_t*>(m.contents)), m.address + 129);
        EXPECT_EQ(symbol_values(h).at("_past"), m.address + 40);
        uint32_t value = 0;
        EXPECT_EQ(DwnLdr_symbol_value(h, "_past", &value), DwnLdr_SymbolNotInInitializedData)
            << "its word is not in the section, so it is never read";
    }
}

TEST_F(Downloader, ClosedHandlesAreRefusedEvenAfterLaterOpens)
{
    DwnLdr_Handle h = open_ok(make_reference_fixture().build(false));
    ASSERT_EQ(DwnLdr_close(h), DwnLdr_NoError);
    forget(h);
    DwnLdr_Handle other = open_ok(make_reference_fixture().build(false));
    // Handles are never reused, so the new object gets a different token.
    EXPECT_NE(other, h);
    uint32_t size = 0, alignment = 0, value = 0;
    int order = 0;
    DwnLdr_SectionInfo info;
    DwnLdr_SymbolTable table;
    EXPECT_EQ(DwnLdr_memory_needs(h, &size, &alignment), DwnLdr_InvalidHandle);
    EXPECT_EQ(DwnLdr_relocate_image(h, 1, kMmio, 0, 2, kClock, kBegin, kLength, 2), DwnLdr_InvalidHandle);
    EXPECT_EQ(DwnLdr_copy_image(h, &value), DwnLdr_InvalidHandle);
    EXPECT_EQ(DwnLdr_resolve_symbol(h, "_DSPManShared", 1), DwnLdr_InvalidHandle);
    EXPECT_EQ(DwnLdr_symbol_value(h, "__DSPMan_Version", &value), DwnLdr_InvalidHandle);
    EXPECT_EQ(DwnLdr_image_endian(h, &order), DwnLdr_InvalidHandle);
    EXPECT_EQ(DwnLdr_section_info(h, "text", &info), DwnLdr_InvalidHandle);
    EXPECT_EQ(DwnLdr_symbol_table_open(h, &table), DwnLdr_InvalidHandle);
    EXPECT_EQ(DwnLdr_close(h), DwnLdr_InvalidHandle);
    // The closed handle is also refused when passed as a group, and the out-parameter is set to
    // null.
    EXPECT_EQ(DwnLdr_open_memory(nullptr, 0, reinterpret_cast<DwnLdr_Group>(h), &other),
              DwnLdr_InvalidHandle);
    EXPECT_EQ(other, nullptr) << "a failed open leaves no handle behind";
    EXPECT_STREQ(DwnLdr_error_text(16), "invalid handle");
    // 19 and -1 both lie outside the status enumeration.
    EXPECT_STREQ(DwnLdr_error_text(19), "Unknown error");
    EXPECT_STREQ(DwnLdr_error_text(-1), "Unknown error");
}

TEST_F(Downloader, ModuleKindAndImageOrderChecksAtOpen)
{
    ObjectBuilder b = make_reference_fixture();
    b.set_module_kind(3);
    // The handle starts non-null so the check can show that the failed open resets it.
    DwnLdr_Handle h = reinterpret_cast<DwnLdr_Handle>(1);
    EXPECT_EQ(open(b.build(false), &h), DwnLdr_NotABootSegment);
    EXPECT_EQ(h, nullptr);
    b.set_module_kind(2);
    DwnLdr_Handle first = open_ok(b.build(false));
    // Image order 0 differs from first's image order, so adding this object to first's group is
    // refused.
    b.set_image_order(0);
    DwnLdr_Handle second = nullptr;
    EXPECT_EQ(open(b.build(false), &second, group_of(first)), DwnLdr_MixedEndianness);
    EXPECT_EQ(second, nullptr);
    // Opened in a group of its own, image order 0 is accepted and reported. This holds even though
    // the build uses big-endian fields, because field order and image order are independent.
    DwnLdr_Handle alone = open_ok(b.build(true));
    int order = 1;
    EXPECT_EQ(DwnLdr_image_endian(alone, &order), DwnLdr_NoError);
    EXPECT_EQ(order, 0);
    EXPECT_EQ(DwnLdr_open_file("/nonexistent/TOKA-DSP.obj", nullptr, &second), DwnLdr_ReadingObjectFailed);
}

TEST_F(Downloader, SharedSectionsArePlacedAndCopiedOnce)
{
    // Both objects carry "common" with is_private 0. They differ only in the fill byte of text and
    // own.
    auto make = [](uint8_t fill) {
        ObjectBuilder b;
        b.add_section(
            {.name = "text", .contents = std::vector<uint8_t>(64, fill), .alignment = 64, .code = 1});
        b.add_section(
            {.name = "common", .contents = std::vector<uint8_t>(32, 0xC0), .alignment = 16, .is_private = 0});
        b.add_section({.name = "own", .contents = std::vector<uint8_t>(16, fill), .alignment = 4});
        return b.build(false);
    };
    DwnLdr_Handle first = open_ok(make(0x11));
    ASSERT_EQ(DwnLdr_relocate_single(first, 1, 0, kClock, 0x10000, kLength, 2), DwnLdr_NoError);
    DwnLdr_SectionInfo common{};
    ASSERT_EQ(DwnLdr_section_info(first, "common", &common), DwnLdr_NoError);
    // text runs from 0x10000 to 0x10040, and 0x10040 already meets common's 16-byte alignment.
    EXPECT_EQ(common.address, 0x10040u);

    DwnLdr_Handle second = nullptr;
    ASSERT_EQ(open(make(0x22), &second, group_of(first)), DwnLdr_NoError);
    uint32_t size = 0, alignment = 0;
    ASSERT_EQ(DwnLdr_memory_needs(second, &size, &alignment), DwnLdr_NoError);
    EXPECT_EQ(size, 64u + 16u) << "the shared section is not counted again";
    ASSERT_EQ(DwnLdr_relocate_single(second, 1, 0, kClock, 0x20000, kLength, 2), DwnLdr_NoError);
    DwnLdr_SectionInfo info{};
    ASSERT_EQ(DwnLdr_section_info(second, "common", &info), DwnLdr_NoError);
    // common keeps the address placed through first, not a new one inside second's memory.
    EXPECT_EQ(info.address, 0x10040u);
    ASSERT_EQ(DwnLdr_section_info(second, "own", &info), DwnLdr_NoError);
    // own follows second's 64-byte text at 0x20000 directly.
    EXPECT_EQ(info.address, 0x20040u);
    DwnLdr_no_code_transpose(second);
    std::vector<uint8_t> memory(0x100, 0xEE);
    ASSERT_EQ(DwnLdr_copy_image(second, memory.data()), DwnLdr_NoError);
    // Offset 0x40 is 0x20040 - 0x20000.
    EXPECT_EQ(memory[0x40], 0x22) << "own data follows the text";
    // own covers 0x40 to 0x50. A second copy of common would have been written starting there.
    EXPECT_EQ(memory[0x50], 0xEE) << "the shared section was not copied again";
}

TEST_F(Downloader, PackedImagesCopyTheirCategoriesBackToBack)
{
    ObjectBuilder b;
    b.add_section({.name = "text", .contents = std::vector<uint8_t>(96, 0x01), .alignment = 32, .code = 1});
    b.add_section({.name = "data", .contents = std::vector<uint8_t>(20, 0x02), .alignment = 64});
    b.add_section({.name = "bss", .contents = {}, .size = 100, .alignment = 8});
    b.add_section({.name = "ltext",
                   .contents = std::vector<uint8_t>(32, 0x03),
                   .alignment = 32,
                   .code = 1,
                   .memory_kind = 2});
    b.add_section(
        {.name = "ldata", .contents = std::vector<uint8_t>(12, 0x04), .alignment = 4, .memory_kind = 2});
    b.add_section(
        {.name = "udata", .contents = std::vector<uint8_t>(8, 0x05), .alignment = 8, .memory_kind = 1});
    // These parameters are declared as undefined download parameters, so the relocation gives each
    // of them its value.
    for (const char* p : {"___Rdo_unpack", "___Rlt_ibase", "___Rld_ibase", "___Rud_ibase", "___Rud_mbase"})
        b.add_symbol(6, {.name = p, .type = 0, .download_parameter = true});
    DwnLdr_Handle h = open_ok(b.build(true));
    uint32_t size = 0, alignment = 0;
    ASSERT_EQ(DwnLdr_memory_needs(h, &size, &alignment), DwnLdr_NoError);
    // text 96 -> data at roundup(96, 64) = 128, + 20 -> locked text 148, locked data 180, uncached data 192.
    EXPECT_EQ(size, 200u);
    EXPECT_EQ(alignment, 32u);
    // Memory runs from 0x40000 to 0x140000, and the cache mode is locked.
    ASSERT_EQ(DwnLdr_relocate_single(h, 1, 0, kClock, 0x40000, 0x100000, 2), DwnLdr_NoError);
    DwnLdr_no_code_transpose(h);
    std::vector<uint8_t> memory(256, 0xEE);
    ASSERT_EQ(DwnLdr_copy_image(h, memory.data()), DwnLdr_NoError);
    // Each category is checked at its first byte, its last byte and the byte just after it.
    const std::pair<size_t, uint8_t> expected[] = {{0, 1},   {95, 1},  {96, 0xEE}, {128, 2},
                                                   {147, 2}, {148, 3}, {179, 3},   {180, 4},
                                                   {191, 4}, {192, 5}, {199, 5},   {200, 0xEE}};
    for (auto [offset, byte] : expected)
        EXPECT_EQ(memory[offset], byte) << offset;
    const auto values = symbol_values(h);
    EXPECT_EQ(values.at("___Rlt_ibase"), 0x40000u + 148);
    EXPECT_EQ(values.at("___Rld_ibase"), 0x40000u + 180);
    EXPECT_EQ(values.at("___Rud_ibase"), 0x40000u + 192);
    // 0x140000 - 8 = 0x13FFF8, which is already a multiple of 8. Uncached data sits at the top of
    // memory.
    EXPECT_EQ(values.at("___Rud_mbase"), (0x140000u - 8) & ~7u);
    uint32_t text = 0, locked = 0, position = 0;
    EXPECT_EQ(DwnLdr_code_sizes(h, &text, &locked, &position), DwnLdr_NoError);
    EXPECT_EQ(text, 96u);
    EXPECT_EQ(locked, 32u);
    // The locked text position equals its image base, 0x40000 + 148.
    EXPECT_EQ(position, 0x40000u + 148);

    // The same sections unpacked: uncached data needs packing.
    ObjectBuilder plain;
    // Unlike the first object, this one declares none of the ___R parameters.
    plain.add_section(
        {.name = "udata", .contents = std::vector<uint8_t>(8, 0x05), .alignment = 8, .memory_kind = 1});
    DwnLdr_Handle u = open_ok(plain.build(false));
    EXPECT_EQ(DwnLdr_memory_needs(u, &size, &alignment), DwnLdr_UncachedNeedsPacking);
}

TEST_F(Downloader, CodeThatCannotBeTransposedIsNotCopied)
{
    ObjectBuilder b;
    // 40 bytes of code are not a multiple of the 32-byte blocks the transposition works on.
    b.add_section({.name = "text", .contents = std::vector<uint8_t>(40, 0x01), .alignment = 4, .code = 1});
    DwnLdr_Handle h = open_ok(b.build(false));
    ASSERT_EQ(DwnLdr_relocate_single(h, 1, 0, kClock, 0, kLength, 2), DwnLdr_NoError);
    std::vector<uint8_t> memory(64, 0xEE);
    EXPECT_EQ(DwnLdr_copy_image(h, memory.data()), DwnLdr_InconsistentObject);
    // The refused copy writes nothing into the buffer.
    EXPECT_EQ(memory, std::vector<uint8_t>(64, 0xEE));
    DwnLdr_no_code_transpose(h);
    EXPECT_EQ(DwnLdr_copy_image(h, memory.data()), DwnLdr_NoError);
    // Byte 39 is text's last byte, copied as it is.
    EXPECT_EQ(memory[39], 0x01);
}

TEST_F(Downloader, PerNodeMmioParameters)
{
    ObjectBuilder b;
    b.add_section({.name = "data", .contents = std::vector<uint8_t>(16), .alignment = 4});
    // Declares 32 per-node MMIO parameters, numbered 0 to 31.
    for (int i = 0; i < 32; ++i)
        b.add_symbol(
            6, {.name = "__MMIO_base" + std::to_string(i) + "_init", .type = 0, .download_parameter = true});
    DwnLdr_Handle h = open_ok(b.build(true));
    // relocate_single takes a single MMIO base. Node 0's parameter gets it, and each other
    // per-node parameter gets 0.
    ASSERT_EQ(DwnLdr_relocate_single(h, 1, 0xEF000000, kClock, 0, kLength, 2), DwnLdr_NoError);
    const auto values = symbol_values(h);
    EXPECT_EQ(values.at("__MMIO_base0_init"), 0xEF000000u);
    for (int i = 1; i < 32; ++i)
        EXPECT_EQ(values.at("__MMIO_base" + std::to_string(i) + "_init"), 0u) << i;
}

// A packed image with a section in every memory category, relocated for node 1 of 2 at
// 0x100000 with 4 MiB: every layout parameter against hand arithmetic, in each cache mode.
TEST_F(Downloader, EveryLayoutParameterInEachCacheMode)
{
    ObjectBuilder b;
    b.add_section({.name = "text", .contents = std::vector<uint8_t>(0x120), .alignment = 32, .code = 1});
    b.add_section({.name = "data", .contents = std::vector<uint8_t>(0x44), .alignment = 16});
    b.add_section({.name = "bss", .contents = {}, .size = 0x30, .alignment = 8});
    b.add_section({.name = "ltext",
                   .contents = std::vector<uint8_t>(0x60),
                   .alignment = 32,
                   .code = 1,
                   .memory_kind = 2});
    b.add_section(
        {.name = "ldata", .contents = std::vector<uint8_t>(0x14), .alignment = 4, .memory_kind = 2});
    b.add_section({.name = "lbss", .contents = {}, .size = 0x20, .alignment = 16, .memory_kind = 2});
    b.add_section(
        {.name = "udata", .contents = std::vector<uint8_t>(0x18), .alignment = 8, .memory_kind = 1});
    b.add_section({.name = "ubss", .contents = {}, .size = 0x40, .alignment = 64, .memory_kind = 1});
    // text 0x100000; data 0x100120; bss 0x100168; locked text 0x1001A0 -> 0x108000 (0x8000);
    // locked data 0x108060 -> 0x108080 (64) -> 0x10C000 (0x4000); locked bss 0x10C020; heap
    // 0x10C040; uncached bss 0x4FFFC0, uncached data 0x4FFFA8, stack 0x4F0000. Image bases:
    // locked text 0x100000 + 0x120 + 0x44, then + 0x60, then + 0x14.
    const std::pair<const char*, uint32_t> common[] = {
        {"__begin_stack_init", 0x4F0000},
        {"__begin_heap_init", 0x10C040},
        {"__MMIO_base_init", kMmio[1]},
        {"__host_type_init", 7},
        {"__clock_freq_init", kClock},
        {"__segment_list_init", 0},
        {"__node_number_init", 1},
        {"__number_of_nodes_init", 2},
        {"__begin_mem", 0x100000},
        {"__end_mem", 0x500000},
        {"__locked_data_addr", 0x10C000},
        {"__locked_text_addr", 0x108000},
        {"___Rdo_unpack", 1},
        {"___Rzud_len", 0x40},
        {"___Rud_len", 0x18},
        {"___Rzld_len", 0x20},
        {"___Rld_len", 0x14},
        {"___Rlt_len", 0x60},
        {"___Rzc_len", 0x30},
        {"___Rzud_mbase", 0x4FFFC0},
        {"___Rud_mbase", 0x4FFFA8},
        {"___Rzld_mbase", 0x10C020},
        {"___Rld_mbase", 0x10C000},
        {"___Rlt_mbase", 0x108000},
        {"___Rzc_mbase", 0x100168},
        {"___Rlt_ibase", 0x100164},
        {"___Rld_ibase", 0x1001C4},
        {"___Rud_ibase", 0x1001D8},
        {"__MMIO_base0_init", kMmio[0]},
        {"__MMIO_base1_init", kMmio[1]},
        {"__ltext_base", 0x108000},
        {"__ubss_length", 0x40},
    };
    struct Mode
    {
        uint32_t mode, lock, limit, locked_data_size, locked_text_size;
    };
    // Each entry gives a cache mode and the expected __do_section_lock, __cacheable_limit,
    // __locked_data_size and __locked_text_size. The limit is begin, 0x100000, in mode 0 and the
    // stack address, 0x4F0000, in the other modes. 0x40 is the locked data span from 0x10C000 up
    // to the heap at 0x10C040.
    const Mode modes[] = {{0, 1, 0x100000, 0, 0}, {1, 0, 0x4F0000, 0x40, 0x80}, {2, 1, 0x4F0000, 0x40, 0x80}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.mode);
        // Parameters go into a fresh copy for each mode, so b stays bare for the next mode.
        ObjectBuilder copy = b;
        for (const auto& [name, value] : common)
            copy.add_symbol(6, {.name = name, .type = 0, .download_parameter = true});
        for (const char* name :
             {"__do_section_lock", "__cacheable_limit", "__locked_data_size", "__locked_text_size"})
            copy.add_symbol(6, {.name = name, .type = 0, .download_parameter = true});
        // Only mode 1 builds with big-endian fields, so both field orders are exercised.
        DwnLdr_Handle h = open_ok(copy.build(m.mode == 1));
        // Host type 7 and node 1 of 2: __host_type_init gets 7 and __MMIO_base_init gets kMmio[1].
        ASSERT_EQ(DwnLdr_relocate_image(h, 7, kMmio, 1, 2, kClock, 0x100000, 0x400000, m.mode),
                  DwnLdr_NoError)
            << DwnLdr_error_text(0);
        const auto values = symbol_values(h);
        for (const auto& [name, value] : common)
            EXPECT_EQ(values.at(name), value) << name;
        EXPECT_EQ(values.at("__do_section_lock"), m.lock);
        EXPECT_EQ(values.at("__cacheable_limit"), m.limit);
        EXPECT_EQ(values.at("__locked_data_size"), m.locked_data_size);
        EXPECT_EQ(values.at("__locked_text_size"), m.locked_text_size);
        uint32_t text = 0, locked = 0, position = 0;
        EXPECT_EQ(DwnLdr_code_sizes(h, &text, &locked, &position), DwnLdr_NoError);
        EXPECT_EQ(text, 0x120u);
        EXPECT_EQ(locked, 0x60u);
        // 0x100164 is the locked text image base: 0x100000 plus text's 0x120 plus data's 0x44.
        EXPECT_EQ(position, 0x100164u);
    }
}

// The stand-in DSP executable has the shipped image's shape: the object format's numbers hold for it.
class TokaDsp : public Downloader
{
protected:
    std::string path() const
    {
        // QMB_BUILD_DIR names the build tree. When it is unset, the path is relative to the
        // working directory.
        const char* dir = std::getenv("QMB_BUILD_DIR");
        return std::string(dir ? dir : ".") + "/firmware/TOKA-DSP.obj";
    }
};

TEST_F(TokaDsp, LoadsLikeTheShippedImage)
{
    DwnLdr_Handle h = nullptr;
    ASSERT_EQ(DwnLdr_open_file(path().c_str(), nullptr, &h), DwnLdr_NoError)
        << path() << DwnLdr_error_text(0);
    EXPECT_EQ(DwnLdr_resolve_symbol(h, "_DSPManShared", 0x10F00000), DwnLdr_NoError);
    uint32_t size = 0, alignment = 0;
    ASSERT_EQ(DwnLdr_memory_needs(h, &size, &alignment), DwnLdr_NoError);
    EXPECT_EQ(size, 227164u);
    EXPECT_EQ(alignment, 64u);
    const uint32_t mmio[1] = {0xEF000000};
    // One node, 32 MiB of memory from address 0, and the locked cache mode.
    ASSERT_EQ(DwnLdr_relocate_image(h, 5, mmio, 0, 1, kClock, 0, 32 << 20, 2), DwnLdr_NoError)
        << DwnLdr_error_text(0);
    // bss at 227168 lies past the 227164 bytes the image needs, because bss takes no image bytes.
    const std::pair<const char*, uint32_t> placed[] = {
        {"text", 0}, {"data1", 198464}, {"data", 208256}, {"bss", 227168}};
    for (auto [name, address] : placed) {
        DwnLdr_SectionInfo info{};
        ASSERT_EQ(DwnLdr_section_info(h, name, &info), DwnLdr_NoError);
        EXPECT_EQ(info.address, address) << name;
    }
    int order = 0;
    EXPECT_EQ(DwnLdr_image_endian(h, &order), DwnLdr_NoError);
    EXPECT_EQ(order, 1);
    uint32_t value = 0;
    // This executable defines no __DSPMan_Version, unlike the reference fixture.
    EXPECT_EQ(DwnLdr_symbol_value(h, "__DSPMan_Version", &value), DwnLdr_SymbolIsUndefined);
    // These initialized variables must hold the listed words after the relocation. With one node,
    // base1 stays 0. With begin 0 and 32 MiB, the end of memory and the cacheable limit are both
    // 32 << 20.
    const std::pair<const char*, uint32_t> slots[] = {
        {"_DSPManShared_value", 0x10F00000},
        {"__clock_freq_init_value", kClock},
        {"__host_type_init_value", 5},
        {"__MMIO_base_init_value", 0xEF000000},
        {"__MMIO_base0_init_value", 0xEF000000},
        {"__MMIO_base1_init_value", 0},
        {"__begin_mem_value", 0},
        {"__end_mem_value", 32 << 20},
        {"__cacheable_limit_value", 32 << 20},
        {"___Rdo_unpack_value", 1},
        {"__data_base_value", 208256},
        {"__bss_length_value", 22552},
        {"___Rzc_mbase_value", 227168},
        {"___Rlt_ibase_value", 227164},
    };
    for (auto [name, expected] : slots) {
        EXPECT_EQ(DwnLdr_symbol_value(h, name, &value), DwnLdr_NoError) << name;
        EXPECT_EQ(value, expected) << name;
    }
    // 64 extra bytes prefilled with 0xEE show where the copy stops.
    std::vector<uint8_t> memory(size + 64, 0xEE);
    ASSERT_EQ(DwnLdr_copy_image(h, memory.data()), DwnLdr_NoError);
    EXPECT_EQ(memory[size], 0xEE) << "a packed image ends at its memory needs";
    EXPECT_EQ(0, std::memcmp(&memory[198464], contents(h, "data1"), 9744));
    EXPECT_EQ(DwnLdr_close(h), DwnLdr_NoError);
}

TEST_F(TokaDsp, CacheModesSetTheCacheParameters)
{
    std::ifstream in(path(), std::ios::binary);
    // The whole file is read once, so each mode can open it from memory.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 200000u);
    ASSERT_LE(bytes.size(), 320000u) << "the board SDK reads the resource into 320000 bytes";
    struct Case
    {
        uint32_t mode;
        uint32_t lock;
        uint32_t limit;
    };
    const uint32_t stack = 0x01000000u;
    // Mode 0 sets the limit to begin, which is 0. Modes 1 and 2 set it to the stack address, 0 +
    // 0x01000000, which already lies on a 64 KiB boundary.
    for (const Case c : {Case{0, 1, 0}, Case{1, 0, stack}, Case{2, 1, stack}}) {
        DwnLdr_Handle h = open_ok(bytes);
        ASSERT_EQ(DwnLdr_resolve_symbol(h, "_DSPManShared", kShared), DwnLdr_NoError);
        // MMIO base 0, with 16 MiB of memory at address 0.
        ASSERT_EQ(DwnLdr_relocate_single(h, 1, 0, kClock, 0, 0x01000000, c.mode), DwnLdr_NoError);
        uint32_t value = 0;
        DwnLdr_symbol_value(h, "__do_section_lock_value", &value);
        EXPECT_EQ(value, c.lock) << c.mode;
        DwnLdr_symbol_value(h, "__cacheable_limit_value", &value);
        EXPECT_EQ(value, c.limit) << c.mode;
        DwnLdr_symbol_value(h, "__begin_stack_init_value", &value);
        EXPECT_EQ(value, stack) << c.mode;
    }
}

} // namespace
} // namespace qmb::loader::testing

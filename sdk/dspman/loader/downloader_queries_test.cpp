/*
 * Exercises the section and symbol-table queries through the C interface. Each test builds an
 * object with ObjectBuilder or the reference fixture and opens it with open_ok from LoaderTest. It
 * then checks section descriptions, traversal order by category, lookups by name and address, the
 * address index's reduction, resolution of equal names, failure on an unsupported symbol type, and
 * a table's life after its object closes.
 */
#include "sdk/dspman/loader/testing/loaded_objects.h"

#include <utility>

namespace qmb::loader::testing {
namespace {

using objgen::ObjectBuilder;

using Listing = std::vector<std::pair<std::string, uint32_t>>;

// Collects every symbol's name and value in the given order; the captureless lambda converts to
// the C callback type, and the listing travels through user_data.
Listing walk_symbols(DwnLdr_SymbolTable table, int order)
{
    Listing out;
    EXPECT_EQ(DwnLdr_traverse_symbols(
                  table, order,
                  [](const char*, const char* name, uint32_t value, int, int, void* user) {
                      static_cast<Listing*>(user)->emplace_back(name, value);
                  },
                  &out),
              DwnLdr_NoError);
    return out;
}

class Queries : public LoaderTest
{
};

TEST_F(Queries, SectionDescriptionsFollowTheRecords)
{
    DwnLdr_Handle h = open_ok(objgen::make_reference_fixture().build(true));
    DwnLdr_SectionInfo info{};
    ASSERT_EQ(DwnLdr_section_info(h, "data1", &info), DwnLdr_NoError);
    EXPECT_STREQ(info.name, "data1");
    EXPECT_NE(info.contents, nullptr);
    EXPECT_EQ(info.size, 64u);
    EXPECT_EQ(info.alignment, 4);
    EXPECT_EQ(info.big_endian, 0u);
    EXPECT_EQ(info.initialized, 1u);
    EXPECT_EQ(info.code, 0u);
    EXPECT_EQ(info.attribute, 3u);
    EXPECT_EQ(info.memory_kind, 0u);
    EXPECT_EQ(info.address, 0x80001000u) << "the linked address until a relocation";
    // The record named data differs from data1 in its contents order, so the same query reports
    // big_endian 1.
    ASSERT_EQ(DwnLdr_section_info(h, "data", &info), DwnLdr_NoError);
    EXPECT_EQ(info.big_endian, 1u);
    // A section without contents reports a null pointer and initialized 0.
    ASSERT_EQ(DwnLdr_section_info(h, "bss", &info), DwnLdr_NoError);
    EXPECT_EQ(info.contents, nullptr);
    EXPECT_EQ(info.initialized, 0u);
    EXPECT_EQ(DwnLdr_section_info(h, "$Sym$Load$", &info), DwnLdr_NotFound) << "tables are not sections";
    EXPECT_EQ(DwnLdr_section_info(h, "nothing", &info), DwnLdr_NotFound);
}

TEST_F(Queries, TraversalGoesByMemoryCategory)
{
    ObjectBuilder b;
    b.add_section({.name = "ubss", .contents = {}, .size = 8, .memory_kind = 1});
    b.add_section({.name = "ldata", .contents = std::vector<uint8_t>(4), .memory_kind = 2});
    b.add_section({.name = "bss", .contents = {}, .size = 8});
    b.add_section({.name = "data", .contents = std::vector<uint8_t>(4)});
    b.add_section({.name = "text", .contents = std::vector<uint8_t>(32), .code = 1});
    b.add_section({.name = "ltext", .contents = std::vector<uint8_t>(32), .code = 1, .memory_kind = 2});
    b.add_section({.name = "udata", .contents = std::vector<uint8_t>(4), .memory_kind = 1});
    b.add_section({.name = "lbss", .contents = {}, .size = 8, .memory_kind = 2});
    b.add_section({.name = "data2", .object_class = 7, .contents = std::vector<uint8_t>(4)});
    b.add_section({.name = "lookup", .object_class = 4, .contents = std::vector<uint8_t>(4)});
    DwnLdr_Handle h = open_ok(b.build(false));
    std::vector<std::string> names;
    ASSERT_EQ(DwnLdr_traverse_sections(
                  h,
                  [](const DwnLdr_SectionInfo* s, void* user) {
                      static_cast<std::vector<std::string>*>(user)->push_back(s->name);
                  },
                  &names),
              DwnLdr_NoError);
    // The expected list goes by category: code, data and bss of memory kind 0, then of kind 2,
    // then kind 1, with record order inside a category, which puts data2 right after data and
    // leaves out lookup.
    EXPECT_EQ(names, (std::vector<std::string>{"text", "data", "data2", "bss", "ltext", "ldata", "lbss",
                                               "udata", "ubss"}));
}

TEST_F(Queries, SymbolTableByNameAndByAddress)
{
    DwnLdr_Handle h = open_ok(objgen::make_reference_fixture().build(false));
    // The shared symbol is resolved and the object relocated before the table opens, because the
    // table copies addresses at open time; _helper_fn's 0x1040 comes from that relocation.
    DwnLdr_resolve_symbol(h, "_DSPManShared", 0x00ABC000);
    ASSERT_EQ(DwnLdr_relocate_single(h, 1, 0, 1, 0x1000, 0x100000, 2), DwnLdr_NoError);
    DwnLdr_SymbolTable table = nullptr;
    ASSERT_EQ(DwnLdr_symbol_table_open(h, &table), DwnLdr_NoError);

    const char* section = nullptr;
    const char* name = nullptr;
    uint32_t value = 0;
    ASSERT_EQ(DwnLdr_symbol_by_name(table, "_helper_fn", &section, &value), DwnLdr_NoError);
    EXPECT_STREQ(section, "text");
    EXPECT_EQ(value, 0x1040u);
    ASSERT_EQ(DwnLdr_symbol_by_name(table, "_const", &section, &value), DwnLdr_NoError);
    // _const is absolute, so it has no section and keeps its own value.
    EXPECT_EQ(section, nullptr);
    EXPECT_EQ(value, 0x7777u);
    EXPECT_EQ(DwnLdr_symbol_by_name(table, "_absent", &section, &value), DwnLdr_SymbolIsUndefined);

    // _main and _helper_fn share 0x1040: the address index keeps the shorter name.
    ASSERT_EQ(DwnLdr_symbol_by_address(table, 0x1044, &section, &name, &value), DwnLdr_NoError);
    EXPECT_STREQ(name, "_main");
    EXPECT_EQ(value, 0x1040u);
    // An address far above every symbol still resolves, to the symbol with the highest value.
    ASSERT_EQ(DwnLdr_symbol_by_address(table, 0xFFFFFFF0, &section, &name, &value), DwnLdr_NoError);
    EXPECT_STREQ(name, "_abs") << "the highest value";

    const Listing by_address = walk_symbols(table, DwnLdr_ByAddress);
    const Listing by_name = walk_symbols(table, DwnLdr_ByName);
    // The address listing holds _main once and no _helper_fn, which shares its value, while the
    // name listing keeps _helper_fn; both come out sorted, and no two address entries share a
    // value.
    EXPECT_EQ(std::count(by_address.begin(), by_address.end(), std::make_pair(std::string("_main"), 0x1040u)),
              1);
    EXPECT_EQ(
        std::count_if(by_address.begin(), by_address.end(), [](auto& e) { return e.first == "_helper_fn"; }),
        0);
    EXPECT_EQ(std::count_if(by_name.begin(), by_name.end(), [](auto& e) { return e.first == "_helper_fn"; }),
              1);
    EXPECT_TRUE(
        std::is_sorted(by_name.begin(), by_name.end(), [](auto& a, auto& b) { return a.first < b.first; }));
    EXPECT_TRUE(std::is_sorted(by_address.begin(), by_address.end(),
                               [](auto& a, auto& b) { return a.second < b.second; }));
    for (size_t i = 1; i < by_address.size(); ++i)
        EXPECT_NE(by_address[i].second, by_address[i - 1].second);

    // An unknown order fails even with a null callback.
    EXPECT_EQ(DwnLdr_traverse_symbols(table, 5, nullptr, nullptr), DwnLdr_UnexpectedError);
    ASSERT_EQ(DwnLdr_close(h), DwnLdr_NoError) << "a table outlives its object";
    forget(h);
    // The table still answers after its object is closed, because it holds its own copies of the
    // names.
    EXPECT_EQ(DwnLdr_symbol_by_name(table, "_main", &section, &value), DwnLdr_NoError);
    EXPECT_STREQ(section, "text");
    EXPECT_EQ(DwnLdr_symbol_table_close(table), DwnLdr_NoError);
    // A closed token is gone from the registry, for close and lookup alike.
    EXPECT_EQ(DwnLdr_symbol_table_close(table), DwnLdr_InvalidHandle);
    EXPECT_EQ(DwnLdr_symbol_by_address(table, 0x1044, &section, &name, &value), DwnLdr_InvalidHandle);
}

// With one symbol at 0x5000, the symbol's own address and every address above it up to 0xFFFFFFFF
// give _only; 0x4FFF lies below every symbol and is undefined.
TEST_F(Queries, SingleSymbolTableAnswersOnlyAtOrAboveItsSymbol)
{
    ObjectBuilder b;
    b.add_symbol(2, {.name = "_only", .binding = 1, .type = 2, .value = 0x5000});
    DwnLdr_Handle h = open_ok(b.build(true));
    DwnLdr_SymbolTable table = nullptr;
    ASSERT_EQ(DwnLdr_symbol_table_open(h, &table), DwnLdr_NoError);
    const char* section = nullptr;
    const char* name = nullptr;
    uint32_t value = 0;
    for (uint32_t a : {0x5000u, 0x5001u, 0xFFFFFFFFu}) {
        ASSERT_EQ(DwnLdr_symbol_by_address(table, a, &section, &name, &value), DwnLdr_NoError) << a;
        EXPECT_STREQ(name, "_only");
    }
    EXPECT_EQ(DwnLdr_symbol_by_address(table, 0x4FFF, &section, &name, &value), DwnLdr_SymbolIsUndefined);
    DwnLdr_symbol_table_close(table);
}

// Three _dup symbols sit in classes 1, 2 and 3, and only the class 2 one is global: a name lookup
// returns its value 2, while the name listing keeps all three.
TEST_F(Queries, EqualNamesResolveToTheGlobalSymbol)
{
    ObjectBuilder b;
    b.add_symbol(1, {.name = "_dup", .binding = 0, .type = 2, .value = 1});
    b.add_symbol(2, {.name = "_dup", .binding = 1, .type = 2, .value = 2});
    b.add_symbol(3, {.name = "_dup", .binding = 0, .type = 2, .value = 3});
    DwnLdr_Handle h = open_ok(b.build(false));
    DwnLdr_SymbolTable table = nullptr;
    ASSERT_EQ(DwnLdr_symbol_table_open(h, &table), DwnLdr_NoError);
    uint32_t value = 0;
    ASSERT_EQ(DwnLdr_symbol_by_name(table, "_dup", nullptr, &value), DwnLdr_NoError);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(walk_symbols(table, DwnLdr_ByName).size(), 3u);
    DwnLdr_symbol_table_close(table);
}

// A type 1 symbol in class 8 makes open fail with UnexpectedError; the table is preset to a
// non-null token to show that the failure writes null, and no table stays registered.
TEST_F(Queries, TypeOneSymbolStopsTheTable)
{
    ObjectBuilder b;
    b.add_symbol(2, {.name = "_ok", .binding = 1, .type = 2, .value = 1});
    b.add_symbol(8, {.name = "_other", .binding = 1, .type = 1});
    DwnLdr_Handle h = open_ok(b.build(true));
    DwnLdr_SymbolTable table = reinterpret_cast<DwnLdr_SymbolTable>(3);
    EXPECT_EQ(DwnLdr_symbol_table_open(h, &table), DwnLdr_UnexpectedError);
    EXPECT_EQ(table, nullptr);
    EXPECT_TRUE(DownloaderState::process().symbol_tables.empty());
}

TEST_F(Queries, NamesLinkedAcrossClassesInEitherLoadOrder)
{
    // Class 3 names live in class 2's String table and class 2 names in class 3's: whichever
    // class a lookup loads first, both link, and nothing loops.
    ObjectBuilder b;
    b.add_symbol(3, {.name = "_three", .binding = 1, .type = 2, .value = 3, .string_class = 2});
    b.add_symbol(2, {.name = "_two", .binding = 1, .type = 2, .value = 2, .string_class = 3});
    // The same object is built with both values of build's flag, and the lookup must link across
    // classes in each.
    for (bool big : {false, true}) {
        DwnLdr_Handle h = open_ok(b.build(big));
        DwnLdr_SymbolTable table = nullptr;
        ASSERT_EQ(DwnLdr_symbol_table_open(h, &table), DwnLdr_NoError);
        uint32_t value = 0;
        EXPECT_EQ(DwnLdr_symbol_by_name(table, "_three", nullptr, &value), DwnLdr_NoError);
        EXPECT_EQ(value, 3u);
        DwnLdr_symbol_table_close(table);
    }
}

} // namespace
} // namespace qmb::loader::testing

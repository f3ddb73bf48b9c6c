/*
 * Builds two object files with ObjectBuilder. One resembles the shipped DSP program, with 49
 * download parameters each referenced from its own 4-byte slot. The other is a small reference
 * fixture exercising each reference kind, with options that add unresolved symbols, oversized
 * tables, or tables carried into the image. Section contents come from a seeded generator, so each
 * build gives the same bytes. Scatter lane lists are added once per builder, and the indices they
 * return are reused by every reference.
 */
#include "vboard/images/fixtures.h"

namespace qmb::objgen {
namespace {

// Linear congruential step with the well-known rand constants; bits 16–23 of the state become each
// byte. Each section uses a different seed, so sections differ from one another while staying the
// same at every build.
std::vector<uint8_t> pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = uint8_t(seed >> 16);
    }
    return out;
}

// The little-endian lanes place mask byte k at byte k. The big-endian lanes place it at byte 3 −
// k. Both shift it down by 8k bits.
const std::vector<NewScatterLane> kLittleEndianWord = {
    {0xFF, 0, 0}, {0xFF00, 1, -8}, {0xFF0000, 2, -16}, {0xFF000000, 3, -24}};
const std::vector<NewScatterLane> kBigEndianWord = {
    {0xFF, 3, 0}, {0xFF00, 2, -8}, {0xFF0000, 1, -16}, {0xFF000000, 0, -24}};
// Bit 0 into bit 7, bits 7..13 into bits 0..6 of one byte; the rest shifted out of it.
const std::vector<NewScatterLane> kSplitField = {{0x1, 0, 7}, {0x3F80, 0, -7}, {0xFFFFC07E, 0, 8}};

} // namespace

// Gives 17 fixed names, 8 MMIO bases, a base and a length for each of 4 sections, and 16 more: 49
// in all. The index of a name sets its data1 slot in make_toka_dsp, so reordering moves the slots.
std::vector<std::string> toka_dsp_parameters()
{
    std::vector<std::string> names = {
        "_DSPManShared",          "__begin_stack_init", "__begin_heap_init",   "__MMIO_base_init",
        "__host_type_init",       "__clock_freq_init",  "__segment_list_init", "__node_number_init",
        "__number_of_nodes_init", "__do_section_lock",  "__locked_data_size",  "__locked_text_size",
        "__cacheable_limit",      "__begin_mem",        "__end_mem",           "__locked_data_addr",
        "__locked_text_addr",
    };
    for (int i = 0; i < 8; ++i)
        names.push_back("__MMIO_base" + std::to_string(i) + "_init");
    for (const char* s : {"text", "data1", "data", "bss"}) {
        names.push_back(std::string("__") + s + "_base");
        names.push_back(std::string("__") + s + "_length");
    }
    for (const char* s :
         {"___Rdo_unpack", "___Rzud_len", "___Rud_len", "___Rzld_len", "___Rld_len", "___Rlt_len",
          "___Rzc_len", "___Rzud_mbase", "___Rud_mbase", "___Rzld_mbase", "___Rld_mbase", "___Rlt_mbase",
          "___Rzc_mbase", "___Rlt_ibase", "___Rld_ibase", "___Rud_ibase"})
        names.push_back(s);
    return names;
}

ObjectBuilder make_toka_dsp()
{
    ObjectBuilder b;
    const int text = b.add_section({.name = "text",
                                    .contents = pattern(198464, 1),
                                    .alignment = 64,
                                    .code = 1,
                                    .link_address = 0x00000000});
    // Each link address is the previous section's end rounded up to this section's alignment. text
    // ends at 198464 = 0x30740. data1 ends at 0x32D50, rounded to 64 gives 0x32D80. data ends at
    // 0x3775C, rounded to 8 gives 0x37760.
    const int data1 = b.add_section({.name = "data1",
                                     .contents = std::vector<uint8_t>(9744, 0),
                                     .alignment = 4,
                                     .link_address = 0x00030740});
    b.add_section(
        {.name = "data", .contents = pattern(18908, 2), .alignment = 64, .link_address = 0x00032D80});
    b.add_section({.name = "bss", .contents = {}, .size = 22552, .alignment = 8, .link_address = 0x00037760});

    const uint32_t le_word = b.add_scatter(6, kLittleEndianWord);
    const uint32_t split = b.add_scatter(6, kSplitField);
    const auto parameters = toka_dsp_parameters();
    // Parameter i is referenced at data1 offset 4i through the little-endian lanes. The 49 slots
    // span bytes 0..195 of the 9744-byte section. Each parameter also gets a "_value" symbol at
    // that same offset.
    for (size_t i = 0; i < parameters.size(); ++i) {
        const uint32_t sym =
            b.add_symbol(6, {.name = parameters[i], .binding = 1, .type = 0, .download_parameter = true});
        b.add_sym_ref(le_word, data1, uint32_t(4 * i), sym, 0);
        b.add_symbol(1, {.name = parameters[i] + "_value",
                         .binding = 1,
                         .type = 3,
                         .section = data1,
                         .offset = uint32_t(4 * i)});
        if (parameters[i] == "_DSPManShared")
            b.add_sym_ref(split, text, 0x100, sym, 0); // an instruction that loads the table's address
    }
    // Object tables as the shipped image has them, with the header naming "__start".
    b.add_symbol(4, {.name = "__segment_list_init", .binding = 0, .type = 3, .section = data1, .offset = 24});
    // "__segment_list_init" is index 6 in the parameter list, so offset 24 here is its own slot.
    b.set_symbol_ref(
        b.add_symbol(4, {.name = "__start", .binding = 1, .type = 3, .section = text, .offset = 0}));
    b.add_symbol(1, {.name = "_main", .binding = 1, .type = 3, .section = text, .offset = 0x200});
    return b;
}

ObjectBuilder make_reference_fixture(const FixtureOptions& options)
{
    ObjectBuilder b;
    const int text = b.add_section({.name = "text",
                                    .contents = pattern(256, 7),
                                    .alignment = 64,
                                    .code = 1,
                                    .link_address = 0x80000000});
    // "data1" ends with the version variable 1.0 as a little-endian word at offset 60.
    std::vector<uint8_t> data1_bytes = pattern(64, 8);
    // Bytes 0,0,1,0 form the word 0x00010000. __DSPMan_Version points at offset 60 and _data_end
    // at offset 62 inside it.
    data1_bytes[60] = 0;
    data1_bytes[61] = 0;
    data1_bytes[62] = 1;
    data1_bytes[63] = 0;
    const int data1 = b.add_section({.name = "data1",
                                     .contents = data1_bytes,
                                     .alignment = 4,
                                     .attribute = 3,
                                     .link_address = 0x80001000});
    const int data = b.add_section({.name = "data",
                                    .contents = pattern(128, 9),
                                    .alignment = 16,
                                    .contents_order = 0,
                                    .link_address = 0x80002000});
    b.add_section({.name = "bss", .contents = {}, .size = 48, .alignment = 8, .link_address = 0x80003000});
    b.set_home_section(data);
    b.set_segment_list(data1);

    // Three scatter lists are added to the same table kind. Each returned index is shared by every
    // reference below that uses that lane list.
    const uint32_t le_word = b.add_scatter(6, kLittleEndianWord);
    const uint32_t be_word = b.add_scatter(6, kBigEndianWord);
    const uint32_t split = b.add_scatter(6, kSplitField);

    auto param = [&](const char* name) {
        return b.add_symbol(6, {.name = name, .binding = 1, .type = 0, .download_parameter = true});
    };
    const uint32_t shared = param("_DSPManShared");
    const uint32_t clock = param("__clock_freq_init");
    param("__begin_heap_init");
    param("__begin_stack_init");
    param("__text_base");
    param("__data_length");
    param("__segment_list_init");
    param("__MMIO_base0_init");
    param("__MMIO_base1_init");
    // Defined like the parameters but with download_parameter false, so the same name shape
    // appears without the flag.
    b.add_symbol(6, {.name = "_noflag", .binding = 1, .type = 0, .download_parameter = false});
    const uint32_t table =
        b.add_symbol(6, {.name = "_table", .binding = 1, .type = 3, .section = data, .offset = 8});
    const uint32_t absolute = b.add_symbol(6, {.name = "_abs", .binding = 1, .type = 2, .value = 0x12345678});

    // The references occupy distinct data1 slots at offsets 0, 4, 8, 12 and 16. The optional ones
    // use 20, 24 and 28, so no two patches overlap.
    b.add_sym_ref(le_word, data1, 0, shared, 4);
    b.add_sym_ref(be_word, data1, 4, table, 0x10);
    b.add_sym_ref(0, data1, 8, absolute, 1);
    b.add_sym_ref(split, data1, 12, absolute, 0);
    b.add_sym_ref(le_word, text, 32, clock, 0);
    b.add_mrkr_ref(le_word, data1, 16, data, 20);
    b.add_fromdef_ref(0, 0, text, 64);
    b.add_defdef_ref(be_word, 4, 100);
    if (options.unresolved) {
        // These two have no section or value, so the references at 20 and 24 point at symbols the
        // fixture never defines.
        const uint32_t a = b.add_symbol(6, {.name = "_a", .binding = 1, .type = 0});
        const uint32_t c = b.add_symbol(6, {.name = "_b", .binding = 1, .type = 0});
        b.add_sym_ref(le_word, data1, 20, a, 0);
        b.add_sym_ref(le_word, data1, 24, c, 0);
    }
    if (options.big_tables) {
        // Sym_Ref: 233 entries of 20 bytes, one 10000-byte chunk; DefDef_Ref: 900 entries of 12
        // bytes, a chunk of 833 entries and one of 67.
        while (b.table_size(8, 5) < 4660)
            b.add_sym_ref(le_word, data1, 28, absolute, 0);
        // The loops run until each table reaches its target size, so any entries already added
        // count toward it.
        while (b.table_size(12, 5) < 10800)
            b.add_defdef_ref(be_word, 12, 100);
    }
    if (options.image_tables) {
        // Tables carried into the image: a scatter and its lists, names, and kind 4/10 entries.
        const uint32_t image_scatter = b.add_scatter(7, kLittleEndianWord);
        const uint32_t name = b.add_string(7, "_image_name");
        // Read before add_entry, so it refers to the kind-4 entry added next, with 7 in the top
        // byte. The kind-10 entry below carries that value.
        const uint32_t k4 = uint32_t(7) << 24 | uint32_t(b.table_size(4, 7));
        b.add_entry(4, 7,
                    {{Field::u32, name},
                     {Field::u32, 0x01020304},
                     {Field::raw16, 0xABCD},
                     {Field::u16, 0x0506},
                     {Field::raw32, 0x11223344},
                     {Field::raw32, 0x55667788},
                     {Field::raw32, 0x99AABBCC}});
        b.add_entry(10, 7,
                    {{Field::u32, image_scatter},
                     {Field::section, uint32_t(data1)},
                     {Field::u32, 40},
                     {Field::u32, k4},
                     {Field::u32, 0xCAFEF00D},
                     {Field::u32, 0x0000BEEF}});
    }

    // Object-level and lookup tables.
    b.set_symbol_ref(
        b.add_symbol(4, {.name = "__start", .binding = 1, .type = 3, .section = text, .offset = 0}));
    // _main and _helper_fn share offset 0x40 in text but differ in binding.
    b.add_symbol(3, {.name = "_main", .binding = 1, .type = 3, .section = text, .offset = 0x40});
    b.add_symbol(3, {.name = "_helper_fn", .binding = 2, .type = 3, .section = text, .offset = 0x40});
    b.add_symbol(2, {.name = "_local", .binding = 0, .type = 3, .section = data, .offset = 4});
    b.add_symbol(1, {.name = "_const", .binding = 2, .type = 2, .value = 0x7777});
    // Points at the word written into data1 bytes 60..63 above.
    b.add_symbol(1, {.name = "__DSPMan_Version", .binding = 1, .type = 3, .section = data1, .offset = 60});
    b.add_symbol(1, {.name = "_code_word", .binding = 1, .type = 3, .section = text, .offset = 0});
    b.add_symbol(1, {.name = "_data_end", .binding = 1, .type = 3, .section = data1, .offset = 62});
    return b;
}

} // namespace qmb::objgen

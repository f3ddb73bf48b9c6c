#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "sdk/dspman/testing/host_library_fixture.h"
#include "vboard/images/fixtures.h"

namespace dspman::testing {
namespace {

using namespace ioctl;

constexpr uint32_t kSdramPhysical = 0x01000000;
constexpr uint32_t kClock = 177777777;
constexpr uint32_t kDefaultLoad = 0xFFFFFFFF;

std::vector<uint8_t> toka_image(uint8_t image_order = 1)
{
    qmb::objgen::ObjectBuilder b = qmb::objgen::make_toka_dsp();
    b.set_image_order(image_order);
    return b.build(false);
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

class ImageLoad : public HostLibrary
{
protected:
    void SetUp() override
    {
        HostLibrary::SetUp();
        add_two_boards();
        attach_ok();
        dsp = open_dsp(0);
        DSPSetClockFreq(kClock);
        fake.requests.clear();
        win32::debug_output::clear();
    }

    // The download parameters the stand-in image copies into its "data1" slots, by name. The
    // slots are found through the clock word, then checked against "data1"'s own base.
    std::map<std::string, uint32_t> parameters(const LowMemory& sdram, uint32_t physical)
    {
        const auto names = qmb::objgen::toka_dsp_parameters();
        const size_t clock_slot =
            size_t(std::find(names.begin(), names.end(), "__clock_freq_init") - names.begin());
        std::map<std::string, uint32_t> out;
        for (size_t at = 0; at + 4 <= sdram.size(); at += 4) {
            if (le32(sdram.data() + at) != kClock || at < 4 * clock_slot)
                continue;
            const size_t data1 = at - 4 * clock_slot;
            for (size_t i = 0; i < names.size(); ++i)
                out[names[i]] = le32(sdram.data() + data1 + 4 * i);
            if (out["__data1_base"] == physical + data1)
                return out;
        }
        ADD_FAILURE() << "parameter slots not found";
        return {};
    }
    bool sdram_untouched(const LowMemory& sdram) const
    {
        return std::all_of(sdram.data(), sdram.data() + sdram.size(), [](uint8_t b) { return b == 0; });
    }

    uint32_t dsp = 0;
};

TEST_F(ImageLoad, PlacesTheImageAtTheStartOfSDRAMWithItsParameters)
{
    const auto image = toka_image();
    ASSERT_EQ(DSPLoadMemory(dsp, kDefaultLoad, image.data(), uint32_t(image.size())), 0u)
        << win32::debug_output::joined();
    auto p = parameters(sdram0, kSdramPhysical);
    EXPECT_EQ(p["__text_base"], kSdramPhysical);
    EXPECT_EQ(p["__begin_mem"], kSdramPhysical);
    EXPECT_LE(p["__end_mem"], kSdramPhysical + sdram0.size());
    EXPECT_EQ(p["_DSPManShared"], 0x00ABC000u);
    EXPECT_EQ(p["__host_type_init"], 5u);
    EXPECT_EQ(p["__clock_freq_init"], kClock);
    EXPECT_EQ(p["__node_number_init"], 0u);
    EXPECT_EQ(p["__number_of_nodes_init"], 2u);
    EXPECT_EQ(p["__MMIO_base_init"], 0xE0000000u);
    // Every node's register window, not only this DSP's, comes from the DSPMappingTable.
    EXPECT_EQ(p["__MMIO_base0_init"], 0xE0000000u);
    EXPECT_EQ(p["__MMIO_base1_init"], 0xE8000000u);
    EXPECT_EQ(p["__MMIO_base2_init"], 0u);

    // The image has no version variable: the driver is told 5.2, in the host's byte order.
    const Request* info = fake.last(constIOCTLdspmanDSPSetImageInfo);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(info->words.begin() + 1, info->words.end()),
              (std::vector<uint32_t>{dsp, 1, 5, 2}));
    EXPECT_EQ(fake.count(constIOCTLdspmanDSPMapSDRAM), 1u);
    EXPECT_EQ(fake.count(constIOCTLdspmanDSPUnmapSDRAM), 1u);
    EXPECT_FALSE(debug_contains("WARNING"));
}

TEST_F(ImageLoad, SecondDSPLoadsIntoItsOwnSDRAMAsItsNode)
{
    const uint32_t dsp1 = open_dsp(1);
    const auto image = toka_image();
    ASSERT_EQ(DSPLoadMemory(dsp1, kDefaultLoad, image.data(), uint32_t(image.size())), 0u);
    auto p = parameters(sdram1, 0x05000000);
    EXPECT_EQ(p["__node_number_init"], 1u);
    EXPECT_EQ(p["__MMIO_base_init"], 0xE8000000u);
    EXPECT_EQ(p["__MMIO_base0_init"], 0xE0000000u);
    EXPECT_TRUE(sdram_untouched(sdram0));
    dspmanDSPClose(dsp1);
}

// The stand-in image is linked for eight nodes. On a machine with more DSPs the DSPs it has room
// for still load, each told the eight nodes the image holds; only a DSP numbered past them is
// refused (number of nodes too large) and gets nothing in its SDRAM.
TEST_F(ImageLoad, DspsBeyondTheNodesTheImageHoldsAreRefusedAlone)
{
    struct Case
    {
        uint32_t count, dsp_number, status;
    };
    for (const Case c : {Case{9, 0, 0}, Case{9, 7, 0}, Case{11, 3, 0}, Case{0xFFFFFFFF, 0, 0},
                         Case{9, 8, 127}, Case{10, 9, 127}}) {
        SCOPED_TRACE(::testing::Message() << c.count << " DSPs, number " << c.dsp_number);
        std::fill(sdram0.data(), sdram0.data() + sdram0.size(), uint8_t{0});
        fake.board_count = c.count;
        fake.boards.at(0).info[8] = c.dsp_number;
        const auto image = toka_image();
        ASSERT_EQ(DSPLoadMemory(dsp, kDefaultLoad, image.data(), uint32_t(image.size())), c.status)
            << win32::debug_output::joined();
        if (c.status != 0) {
            EXPECT_TRUE(sdram_untouched(sdram0));
            continue;
        }
        auto p = parameters(sdram0, kSdramPhysical);
        EXPECT_EQ(p["__node_number_init"], c.dsp_number);
        EXPECT_EQ(p["__number_of_nodes_init"], 8u);
        // This DSP's own register window sits in its node's slot.
        EXPECT_EQ(p["__MMIO_base" + std::to_string(c.dsp_number) + "_init"], 0xE0000000u);
        EXPECT_EQ(p["__MMIO_base_init"], 0xE0000000u);
    }
}

// Board 0 went away: the driver counts one DSP (or none, while it settles), and the DSP left
// keeps number 1. It is still a node of its own, with the nodes running up to its number.
TEST_F(ImageLoad, ADspNumberedPastTheDriversCountIsANodeOfItsOwn)
{
    for (const uint32_t count : {1u, 0u}) {
        SCOPED_TRACE(count);
        fake.boards.at(0).info[8] = 1;
        fake.board_count = count;
        const auto image = toka_image();
        ASSERT_EQ(DSPLoadMemory(dsp, kDefaultLoad, image.data(), uint32_t(image.size())), 0u)
            << win32::debug_output::joined();
        auto p = parameters(sdram0, kSdramPhysical);
        EXPECT_EQ(p["__node_number_init"], 1u);
        EXPECT_EQ(p["__number_of_nodes_init"], 2u);
    }
}

TEST_F(ImageLoad, ARaisedLoadAddressIsAlignedAndKeepsTheImageInsideSDRAM)
{
    const auto image = toka_image();
    ASSERT_EQ(DSPLoadMemory(dsp, kSdramPhysical + 0x1001, image.data(), uint32_t(image.size())), 0u);
    auto p = parameters(sdram0, kSdramPhysical);
    EXPECT_EQ(p["__begin_mem"], kSdramPhysical + 0x1040);
    EXPECT_EQ(p["__text_base"], kSdramPhysical + 0x1040);
    EXPECT_LE(p["__end_mem"], kSdramPhysical + sdram0.size());
    EXPECT_LE(p["__begin_stack_init"], kSdramPhysical + sdram0.size());
    EXPECT_TRUE(std::all_of(sdram0.data(), sdram0.data() + 0x1040, [](uint8_t b) { return b == 0; }));
}

TEST_F(ImageLoad, TheImagesVersionVariableIsReported)
{
    const auto image = qmb::objgen::make_reference_fixture().build(true);
    ASSERT_EQ(DSPLoadMemory(dsp, kDefaultLoad, image.data(), uint32_t(image.size())), 0u)
        << win32::debug_output::joined();
    const Request* info = fake.last(constIOCTLdspmanDSPSetImageInfo);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->words[3], 1u);
    EXPECT_EQ(info->words[4], 0u);
}

// An image with one download parameter (no shared table, no per-node MMIO bases): 256 bytes of
// text, then "data1" whose first word receives the host type.
std::vector<uint8_t> plain_host_image()
{
    qmb::objgen::ObjectBuilder b;
    const int text = b.add_section(
        {.name = "text", .contents = std::vector<uint8_t>(256, 0x11), .alignment = 64, .code = 1});
    const int data1 = b.add_section(
        {.name = "data1", .contents = std::vector<uint8_t>(64, 0), .alignment = 4, .link_address = 0x100});
    const uint32_t host_type =
        b.add_symbol(6, {.name = "__host_type_init", .binding = 1, .type = 0, .download_parameter = true});
    b.add_sym_ref(0, data1, 0, host_type, 0);
    b.set_symbol_ref(
        b.add_symbol(4, {.name = "__start", .binding = 1, .type = 3, .section = text, .offset = 0}));
    return b.build(false);
}

// An image that does not take the shared table's address still loads, as host type 1.
TEST_F(ImageLoad, ImageWithoutTheSharedTableLoadsAsAPlainHost)
{
    const auto image = plain_host_image();
    ASSERT_EQ(DSPLoadMemory(dsp, kDefaultLoad, image.data(), uint32_t(image.size())), 0u)
        << win32::debug_output::joined();
    EXPECT_TRUE(debug_contains("DSPLoad:WARNING:DwnLdr_resolve_symbol[_Shared]:FAIL\n"));
    EXPECT_EQ(le32(sdram0.data() + 256), 1u); // "data1" follows the 256 bytes of text
    EXPECT_EQ(fake.count(constIOCTLdspmanDSPSetImageInfo), 1u);
}

TEST_F(ImageLoad, LoadsTheStandInExecutableFromItsFile)
{
    ASSERT_EQ(DSPLoadFile(dsp, kDefaultLoad, QMB_TOKA_DSP_PATH), 0u);
    EXPECT_EQ(parameters(sdram0, kSdramPhysical)["__clock_freq_init"], kClock);
}

// Symbol tables below class 5 are read only when a lookup needs them: a file whose debug table
// is cut off at its end still loads, and the version lookup that reaches the cut table finds
// nothing, so 5.2 is reported.
TEST_F(ImageLoad, FileWhoseUnreadDebugTableIsCutOffLoads)
{
    qmb::objgen::ObjectBuilder b = qmb::objgen::make_toka_dsp();
    for (uint32_t i = 0; i < 64; ++i)
        b.add_symbol(2, {.name = "_line" + std::to_string(i), .binding = 0, .type = 2, .value = i});
    qmb::objgen::BuiltLayout layout;
    std::vector<uint8_t> image = b.build(true, &layout);
    const auto table = std::find(layout.record_names.begin(), layout.record_names.end(), "$Sym$C2$");
    ASSERT_NE(table, layout.record_names.end());
    const size_t record = size_t(table - layout.record_names.begin());
    image.resize(layout.record_file_offset[record] + layout.record_size[record] / 2);
    const std::string path =
        ::testing::TempDir() + "qmb_cut_debug_table_" + std::to_string(getpid()) + ".obj";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    const uint32_t status = DSPLoadFile(dsp, kDefaultLoad, path.c_str());
    std::remove(path.c_str());
    ASSERT_EQ(status, 0u) << win32::debug_output::joined();
    EXPECT_EQ(parameters(sdram0, kSdramPhysical)["__clock_freq_init"], kClock);
    const Request* info = fake.last(constIOCTLdspmanDSPSetImageInfo);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->words[3], 5u);
    EXPECT_EQ(info->words[4], 2u);
}

// Each way a load fails: its status, whether the image information went out and whether the
// SDRAM was written. The SDRAM is unmapped again on every path after a successful map.
struct LoadFailure
{
    const char* name;
    std::function<void(TalvoDaqStandIn&)> setup;
    std::function<uint32_t(uint32_t dsp)> load;
    uint32_t status;
    const char* debug;
};

// The image is made when the case runs, not when the table is built.
std::function<uint32_t(uint32_t)> load_image(std::function<std::vector<uint8_t>()> make,
                                             uint32_t address = 0xFFFFFFFF)
{
    return [make, address](uint32_t dsp) {
        const std::vector<uint8_t> image = make();
        return DSPLoadMemory(dsp, address, image.data(), uint32_t(image.size()));
    };
}
std::vector<uint8_t> toka()
{
    return toka_image(1);
}
std::vector<uint8_t> toka_other_order()
{
    return toka_image(2);
}
std::vector<uint8_t> garbage()
{
    return std::vector<uint8_t>(4096, 0x5A);
}

class ImageLoadFailure : public ImageLoad, public ::testing::WithParamInterface<LoadFailure>
{
};

TEST_P(ImageLoadFailure, IsReportedAndWritesNothing)
{
    const LoadFailure& c = GetParam();
    c.setup(fake);
    EXPECT_EQ(c.load(dsp), c.status);
    EXPECT_TRUE(sdram_untouched(sdram0));
    if (c.debug) {
        EXPECT_TRUE(debug_contains(c.debug)) << win32::debug_output::joined();
    }
    const bool mapped =
        !fake.fail.count(constIOCTLdspmanDSPMapSDRAM) && !fake.status.count(constIOCTLdspmanDSPMapSDRAM);
    EXPECT_EQ(fake.count(constIOCTLdspmanDSPUnmapSDRAM), mapped ? 1u : 0u);
}

const LoadFailure kLoadFailures[] = {
    {"MapCallFails", [](TalvoDaqStandIn& f) { f.fail.insert(constIOCTLdspmanDSPMapSDRAM); }, load_image(toka),
     10, "DSPMapSDRAM::FAIL\n"},
    {"MapRefused", [](TalvoDaqStandIn& f) { f.status[constIOCTLdspmanDSPMapSDRAM] = 21; }, load_image(toka),
     21, "DSPMapSDRAM::FAIL\n"},
    {"InfoRefused", [](TalvoDaqStandIn& f) { f.boards.at(0).info_status = 1; }, load_image(toka), 1, nullptr},
    {"InternalInfoRefused", [](TalvoDaqStandIn& f) { f.status[constIOCTLdspmanDSPInternalInfo] = 1; },
     load_image(toka), 1, nullptr},
    {"SDRAMNotMapped", [](TalvoDaqStandIn& f) { f.boards.at(0).info[0] = 0; }, load_image(toka), 21, nullptr},
    {"MissingFile", [](TalvoDaqStandIn&) {},
     [](uint32_t dsp) { return DSPLoadFile(dsp, 0xFFFFFFFF, "/nonexistent/TOKA.obj"); }, 114, nullptr},
    {"WrongMagic", [](TalvoDaqStandIn&) {}, load_image(garbage), 114, nullptr},
    {"NullImage", [](TalvoDaqStandIn&) {},
     [](uint32_t dsp) { return DSPLoadMemory(dsp, 0xFFFFFFFF, nullptr, 100); }, 114, nullptr},
    {"ZeroLength", [](TalvoDaqStandIn&) {},
     [](uint32_t dsp) {
         const uint8_t b = 0;
         return DSPLoadMemory(dsp, 0xFFFFFFFF, &b, 0);
     },
     114, nullptr},
    {"OtherByteOrder", [](TalvoDaqStandIn&) {}, load_image(toka_other_order), 14, nullptr},
    {"NodeBeyondTheTable", [](TalvoDaqStandIn& f) { f.boards.at(0).info[8] = 12; }, load_image(toka), 126,
     nullptr},
    {"CountCallFails", [](TalvoDaqStandIn& f) { f.fail.insert(constIOCTLdspmanDSPCount); }, load_image(toka),
     10, nullptr},
    {"ImpossibleCount", [](TalvoDaqStandIn& f) { f.board_count = 0xFFFFFFFF; }, load_image(plain_host_image),
     127, nullptr},
    {"ImageInfoCallFails", [](TalvoDaqStandIn& f) { f.fail.insert(constIOCTLdspmanDSPSetImageInfo); },
     load_image(toka), 10, nullptr},
    {"ImageInfoRefused", [](TalvoDaqStandIn& f) { f.status[constIOCTLdspmanDSPSetImageInfo] = 1; },
     load_image(toka), 1, nullptr},
    {"BelowSDRAM", [](TalvoDaqStandIn&) {}, load_image(toka, kSdramPhysical - 0x1000), 19, nullptr},
    {"PastSDRAM", [](TalvoDaqStandIn&) {}, load_image(toka, kSdramPhysical + (4 << 20)), 19, nullptr},
    {"NoRoomAfterLoadAddress", [](TalvoDaqStandIn&) {}, load_image(toka, kSdramPhysical + (4 << 20) - 0x1000),
     123, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Load, ImageLoadFailure, ::testing::ValuesIn(kLoadFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageLoad, OtherByteOrderSendsNoImageInformation)
{
    const auto image = toka_image(2);
    EXPECT_EQ(DSPLoadMemory(dsp, kDefaultLoad, image.data(), uint32_t(image.size())), 14u);
    EXPECT_EQ(fake.count(constIOCTLdspmanDSPSetImageInfo), 0u);
}

} // namespace
} // namespace dspman::testing

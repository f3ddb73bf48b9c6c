/*
 * Tests how location words are decoded and which slot each of the three export kinds takes for a
 * device argument.
 */
#include <gtest/gtest.h>

#include "qmb/QMBAPI.h"
#include "sdk/core/device_args.h"

namespace {

using namespace qmb::core;

constexpr PciLocation kLocation = QMB_PCI_LOCATION(2, 4, 0);

TEST(LocationWord, DecodesBothForms)
{
    struct Case
    {
        PciLocation word;
        bool location;
        int bus, device, function;
    };
    // -5 is 0xFFFFFFFB. Bit 31 is set, but the upper 16 bits are all ones, so the short form
    // applies: bus (0xFB) & 0x7F = 127, device (0xFB >> 3) & 0x1F = 31, function 0xFB & 7 = 3. In
    // the long-form case, the upper bits 0x8000 are not all ones, so the bus keeps all 8 bits and
    // reads 255.
    const Case cases[] = {
        {QMB_PCI_LOCATION(200, 31, 7), true, 200, 31, 7},
        {static_cast<PciLocation>(0x8000u | 5u << 8 | 3u << 3 | 1u), true, 5, 3, 1}, // short form
        {static_cast<PciLocation>(0x8000u | 0xFFu << 8 | 1u << 3), true, 127, 1, 0}, // short form: bus 7 bits
        {-5, true, 127, 31, 3},                                                      // upper bits all ones
        {static_cast<PciLocation>(0x80000000u | 0xFFu << 8), true, 255, 0, 0},
        {8, false, 0, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_location_word(c.word), c.location) << std::hex << c.word;
        if (!c.location)
            continue;
        PciPosition p = decode_location(c.word);
        EXPECT_EQ(p.bus, c.bus) << std::hex << c.word;
        EXPECT_EQ(p.device, c.device) << std::hex << c.word;
        EXPECT_EQ(p.function, c.function) << std::hex << c.word;
    }
}

// Device arguments against the three ways exports take them.
TEST(DeviceArguments, SlotByUse)
{
    struct Case
    {
        int argument;
        int framed, init_or_locate, get_info;
    };
    const int E = QMB_ERR_DEVICE_NUMBER;
    // Device 0 is refused only by Init and Locate. Device 9 is past the last slot for every use. A
    // location word gives slot 0 except for framed exports.
    const Case cases[] = {
        {0, 0, E, 0}, {1, 1, 1, 1}, {8, 8, 8, 8}, {9, E, E, E}, {-5, E, 0, 0}, {kLocation, E, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(select_slot(c.argument, DeviceUse::framed), c.framed) << c.argument;
        EXPECT_EQ(select_slot(c.argument, DeviceUse::init_or_locate), c.init_or_locate) << c.argument;
        EXPECT_EQ(select_slot(c.argument, DeviceUse::get_info), c.get_info) << c.argument;
    }
}

} // namespace

/*
 * Checks PortSpace against a PciBus holding four functions. A table test walks configuration
 * mechanism #1 step by step, writing the address register and then reading or writing the data
 * ports. A second test covers claimed ports through Echo, which answers with the low byte of the
 * port so a read shows which port reached it, and keeps the last value written.
 */
#include "vboard/ports.h"

#include <gtest/gtest.h>

namespace vboard {
namespace {

struct Echo : PortHandler
{
    uint32_t last = 0;
    // 0x12345600 with the low port byte; a byte read at 0x61 keeps just 0x61.
    uint32_t in(uint16_t port, unsigned) override { return 0x12345600u | (port & 0xFF); }
    void out(uint16_t, uint32_t value, unsigned) override { last = value; }
};

// A configuration space with the given identity dword at 0x00, class and revision dword at 0x08
// and header type byte at 0x0E; the table test relies on byte 0x3C taking writes while 0x3D keeps
// its value.
std::shared_ptr<ConfigSpace> function_with(uint32_t id, uint8_t header_type, uint32_t class_rev)
{
    auto space = std::make_shared<ConfigSpace>();
    space->set32(0x00, id);
    space->set32(0x08, class_rev);
    space->set8(0x0E, header_type);
    space->set_writable(0x3C, 0xFF, 1);
    return space;
}

class ConfigMechanismOne : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Device 31 has functions 0 and 3 but not 1, and 254:29.7 sits near the top of the bus,
        // device and function fields.
        bus.add_function({0, 0, 0}, function_with(0x11308086u, 0x00, 0x06000002u));
        bus.add_function({0, 31, 0}, function_with(0x24408086u, 0x80, 0x06010005u)); // multi-function
        bus.add_function({0, 31, 3}, function_with(0x24438086u, 0x80, 0x0C050005u));
        bus.add_function({254, 29, 7}, function_with(0x01524B52u, 0x00, 0x07000202u));
    }
    PciBus bus;
    PortSpace ports{bus};
};

// Builds an enabled configuration address: bus in bits 23..16, device in 15..11, function in
// 10..8.
constexpr uint32_t address(unsigned b, unsigned d, unsigned f, unsigned offset)
{
    return 0x80000000u | b << 16 | d << 11 | f << 8 | offset;
}

TEST_F(ConfigMechanismOne, TableOfAccesses)
{
    enum Op
    {
        out,
        in
    };
    struct Step
    {
        const char* what;
        Op op;
        uint16_t port;
        unsigned width;
        uint32_t value; // written, or expected
    };
    // An out row writes value and an in row expects it. A narrower read takes the bytes at the
    // port's offset within the selected dword: 0xCFE gives bytes 2..3 (0x1130) and 0xCFD gives
    // byte 1 (0x80). Header type 0x80 at byte 0x0E shows up as bit 23 of dword 0x0C. A byte write
    // at 0xCF8 is an ordinary unclaimed port access and is dropped.
    const Step steps[] = {
        {"select 0:0.0 vendor", out, 0xCF8, 4, address(0, 0, 0, 0)},
        {"dword read", in, 0xCFC, 4, 0x11308086u},
        {"word read of the device id", in, 0xCFE, 2, 0x1130u},
        {"byte read of the vendor high byte", in, 0xCFD, 1, 0x80u},
        {"a word straddling the data dword", in, 0xCFF, 2, 0xFFFFu},
        {"address register reads back", in, 0xCF8, 4, address(0, 0, 0, 0)},
        {"enable bit clear", out, 0xCF8, 4, 0x00000000u},
        {"data reads all ones without enable", in, 0xCFC, 4, 0xFFFFFFFFu},
        {"reserved bits are dropped", out, 0xCF8, 4, 0xFF000003u | address(0, 31, 0, 0x08)},
        {"address register without reserved bits", in, 0xCF8, 4, address(0, 31, 0, 0x08)},
        {"class and revision of 0:31.0", in, 0xCFC, 4, 0x06010005u},
        {"header type: multi-function bit", out, 0xCF8, 4, address(0, 31, 0, 0x0C)},
        {"bit 23 of dword 0x0C set", in, 0xCFC, 4, 0x00800000u},
        {"absent function 1 of a multi-function device", out, 0xCF8, 4, address(0, 31, 1, 0)},
        {"reads all ones", in, 0xCFC, 4, 0xFFFFFFFFu},
        {"present function 3", out, 0xCF8, 4, address(0, 31, 3, 0)},
        {"reads its identity", in, 0xCFC, 4, 0x24438086u},
        {"absent device", out, 0xCF8, 4, address(0, 5, 0, 0)},
        {"reads all ones", in, 0xCFC, 4, 0xFFFFFFFFu},
        {"highest position", out, 0xCF8, 4, address(254, 29, 7, 0)},
        {"is decoded", in, 0xCFC, 4, 0x01524B52u},
        {"byte write to 0xCF8 is not the address register", out, 0xCF8, 1, 0x00},
        {"address unchanged", in, 0xCF8, 4, address(254, 29, 7, 0)},
        {"select interrupt line", out, 0xCF8, 4, address(254, 29, 7, 0x3C)},
        {"byte write through 0xCFC", out, 0xCFC, 1, 0x0B},
        {"reads back", in, 0xCFC, 4, 0x0000000Bu},
        {"byte write at 0xCFD lands on read-only byte 0x3D", out, 0xCFD, 1, 0x7F},
        {"unchanged", in, 0xCFC, 4, 0x0000000Bu},
        {"unclaimed port", in, 0x80, 1, 0xFFu},
        {"unclaimed dword port", in, 0x2F8, 4, 0xFFFFFFFFu},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.op == out) {
            // Narrower writes are first truncated to the width's own value type.
            if (s.width == 4)
                ports.out32(s.port, s.value);
            else if (s.width == 2)
                ports.out16(s.port, static_cast<uint16_t>(s.value));
            else
                ports.out8(s.port, static_cast<uint8_t>(s.value));
        } else {
            uint32_t got = s.width == 4   ? ports.in32(s.port)
                           : s.width == 2 ? ports.in16(s.port)
                                          : ports.in8(s.port);
            EXPECT_EQ(got, s.value);
        }
    }
}

TEST_F(ConfigMechanismOne, ClaimedPortsReachTheirDevice)
{
    auto echo = std::make_shared<Echo>();
    ASSERT_TRUE(ports.claim(0x61, 1, echo));
    EXPECT_FALSE(ports.claim(0x60, 2, echo));     // overlaps
    EXPECT_FALSE(ports.claim(0xCF0, 0x10, echo)); // the configuration ports are the bus's
    // 0xFFFF + 2 runs past the last port.
    EXPECT_FALSE(ports.claim(0xFFFF, 2, echo));
    // Echo returns 0x12345661; only the low byte survives.
    EXPECT_EQ(ports.in8(0x61), 0x61u);
    ports.out8(0x61, 0x0E);
    EXPECT_EQ(echo->last, 0x0Eu);
    EXPECT_EQ(ports.in16(0x61), 0xFFFFu); // a word at 0x61 runs past the claim
    ports.release(0x61);
    // After release the port is unclaimed again and reads all ones.
    EXPECT_EQ(ports.in8(0x61), 0xFFu);
}

} // namespace
} // namespace vboard

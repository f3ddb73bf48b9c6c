/*
 * Exercises pc_hardware through the Windows calls a program would make: CreateFileA and
 * DeviceIoControl on "\\.\COMn", the registry functions and GlobalMemoryStatus(Ex). Each test
 * installs its state and then reads it back through those calls. Tests end by installing an empty
 * port table or clearing the volatile values, so the global state they touch does not carry into
 * the next test.
 */
#include "platform/win32/pc_hardware.h"

#include <gtest/gtest.h>

#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/memory_status.h"
#include "platform/win32/paths.h"
#include "platform/win32/registry.h"

namespace win32 {
namespace {

// Opens "\\.\COMn" as the tools do and asks for its base; -1 when it cannot be opened, -2 when
// the request fails.
int64_t port_base(unsigned n)
{
    std::string name = "\\\\.\\COM" + std::to_string(n);
    HANDLE port = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return -1;
    // `out` is prefilled with 0xEE, so a call that claims success but writes nothing yields a
    // visibly wrong base instead of zero.
    uint8_t in[8] = {}, out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    DWORD returned = 0;
    BOOL ok =
        DeviceIoControl(port, IOCTL_SERIAL_BASE_ADDRESS, in, sizeof in, out, sizeof out, &returned, nullptr);
    CloseHandle(port);
    if (!ok)
        return -2;
    EXPECT_EQ(returned, 8u);
    // The top byte is widened to uint32_t before the shift by 24, so a byte of 0x80 or more cannot
    // shift into the sign bit of int.
    return int64_t(out[0] | out[1] << 8 | out[2] << 16 | uint32_t(out[3]) << 24);
}

TEST(PcHardware, ComPortsAreThePcsOwnThenTwoPerBoardWithAUart)
{
    // The TOKAR7 has no UART; a knob makes COM2 unopenable and COM5 refuse the request.
    auto machine = vboard::Machine::from_text("pc com=2\n"
                                              "board TOKAQ7 bus=2\n"
                                              "board TOKAR7 bus=3\n"
                                              "board TOKAQ5 bus=4\n"
                                              "fault com.open_fails=2\n"
                                              "fault com.request_fails=5\n");
    // Expected layout: COM1 0x3F8, COM2 0x2F8 (knob blocks opening), COM3/COM4 from the first
    // board, nothing from TOKAR7, COM5 (knob refuses the request) and COM6 from the third board,
    // and no COM7.
    pc_hardware::install_com_ports(*machine);
    uint32_t uart0 = machine->boards()[0]->function(vboard::FunctionRole::uart)->bars[0].base;
    uint32_t uart2 = machine->boards()[2]->function(vboard::FunctionRole::uart)->bars[0].base;
    EXPECT_EQ(port_base(1), 0x3F8);
    EXPECT_EQ(port_base(2), -1);
    EXPECT_EQ(port_base(3), uart0);
    EXPECT_EQ(port_base(4), uart0 + 0x200);
    EXPECT_EQ(port_base(5), -2);
    EXPECT_EQ(port_base(6), uart2 + 0x200);
    EXPECT_EQ(port_base(7), -1); // no such port

    // A PC without ports of its own: the boards' ports start at COM1, and the earlier set is gone.
    auto bare = vboard::Machine::from_text("pc com=0\nboard TOKAQ7 bus=2\n");
    // Installing replaces the whole table: the earlier COM3 disappears, not just the ports that
    // changed.
    pc_hardware::install_com_ports(*bare);
    EXPECT_EQ(port_base(1), bare->boards()[0]->function(vboard::FunctionRole::uart)->bars[0].base);
    EXPECT_EQ(port_base(3), -1);
    com_ports::install({});
    EXPECT_EQ(port_base(1), -1);
}

TEST(PcHardware, BaseRequestNeedsEightByteBuffers)
{
    com_ports::install({{1, 0x3F8, false, false}});
    HANDLE port =
        CreateFileA("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    uint8_t in[8] = {}, out[8] = {};
    DWORD returned = 0;
    // An output buffer of 4 bytes is refused with ERROR_INVALID_PARAMETER, a null input of length
    // 0 is refused too, and any other control code gives ERROR_INVALID_FUNCTION.
    EXPECT_FALSE(DeviceIoControl(port, IOCTL_SERIAL_BASE_ADDRESS, in, 8, out, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(DeviceIoControl(port, IOCTL_SERIAL_BASE_ADDRESS, nullptr, 0, out, 8, &returned, nullptr));
    EXPECT_FALSE(DeviceIoControl(port, 0x80052044u, in, 8, out, 8, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    CloseHandle(port);
    com_ports::install({});
}

TEST(PcHardware, ProcessorValuesAreAnsweredButNeverWrittenToTheRegistryFile)
{
    auto machine = vboard::Machine::from_text("pc cpu=\"Test CPU 9\" mhz=2345 memory=1024\nboard TOKAQ7\n");
    // The values land only in the volatile hive, yet RegOpenKeyExA finds the key because
    // key_exists consults that hive before the file.
    pc_hardware::install_processor_and_memory(*machine);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    char name[64] = {};
    DWORD size = sizeof name, type = 0;
    EXPECT_EQ(
        RegQueryValueExA(key, "ProcessorNameString", nullptr, &type, reinterpret_cast<BYTE*>(name), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_STREQ(name, "Test CPU 9");
    DWORD mhz = 0;
    size = sizeof mhz;
    EXPECT_EQ(RegQueryValueExA(key, "~MHz", nullptr, &type, reinterpret_cast<BYTE*>(&mhz), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(mhz, 2345u);
    // Null data with a size asks only for the value's existence and length; success here proves
    // Identifier was set.
    size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Identifier", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    RegCloseKey(key);

    // A later write of another value rewrites the file: the volatile values stay out of it.
    ASSERT_TRUE(registry::write_dword("HKEY_LOCAL_MACHINE\\SOFTWARE\\QmbTest", "Touched", 1));
    std::string file;
    ASSERT_TRUE(read_file(registry::file_path(), file));
    EXPECT_EQ(file.find("Test CPU 9"), std::string::npos);
    EXPECT_EQ(file.find("CentralProcessor"), std::string::npos);
    // Clearing leaves no processor key for later tests; read_value then finds nothing in the
    // volatile hive or the file.
    registry::clear_volatile_values();
    EXPECT_FALSE(registry::read_value(pc_hardware::processor_key, "ProcessorNameString"));
}

TEST(PcHardware, MemoryTotalsAreExactIn64BitsAndSaturateIn32)
{
    struct Case
    {
        uint64_t mb;
        SIZE_T total32;
    } cases[] = {{512, 512u << 20}, {4095, 4095u << 20}, {4096, 0xFFFFFFFFu}, {65536, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        memory_status::set_total_physical(c.mb << 20);
        MEMORYSTATUSEX ex{};
        ex.dwLength = sizeof ex;
        ASSERT_TRUE(GlobalMemoryStatusEx(&ex));
        EXPECT_EQ(ex.ullTotalPhys, c.mb << 20);
        EXPECT_LE(ex.ullAvailPhys, ex.ullTotalPhys);
        MEMORYSTATUS s{};
        GlobalMemoryStatus(&s);
        EXPECT_EQ(s.dwTotalPhys, c.total32) << c.mb << " MB";
        EXPECT_LE(s.dwAvailPhys, 0xFFFFFFFFu);
    }
    MEMORYSTATUSEX wrong{};
    // Any dwLength other than sizeof(MEMORYSTATUSEX) is refused.
    wrong.dwLength = 12;
    EXPECT_FALSE(GlobalMemoryStatusEx(&wrong));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Zero is treated as no configured total, so the reported figure comes from elsewhere and must
    // be nonzero.
    memory_status::set_total_physical(0);
    EXPECT_GT(memory_status::total_physical(), 0u); // the host's own
}

} // namespace
} // namespace win32

/*
 * Exercises the PLX calls against a two-board virtual machine built from text, which the fixture
 * installs for each test. Tests go through the C calls and read back through the machine to check
 * what the library reported. TearDown requires that no device, buffer or DMA block outlives a
 * test. The cases cover key matching and wildcards, board-scoped fault knobs, configuration access
 * bounds and the allocate, map, unmap and free cycle.
 */
#include "platform/plx/plx.h"

#include <gtest/gtest.h>

#include "vboard/machine.h"

namespace {

using vboard::Machine;

class Plx : public ::testing::Test
{
protected:
    void use(const std::string& description)
    {
        // The old Install is dropped before machine_ is replaced, so it never outlives the machine
        // it installed.
        install_.reset();
        machine_ = Machine::from_text(description);
        install_ = std::make_unique<Machine::Install>(*machine_);
    }
    // Two boards, which the tests find on buses 2 and 3 with their bridges at device 1.
    void SetUp() override { use("board TOKAQ7\nboard TOKAR7\n"); }
    void TearDown() override
    {
        // Every test must close what it opened; closing also frees buffers, so these catch both a
        // missed close and a leak in the library.
        EXPECT_EQ(plx::open_devices(), 0u);
        EXPECT_EQ(plx::live_buffers(), 0u);
        EXPECT_EQ(machine_->memory().live_dma_blocks(), 0u);
        install_.reset();
    }
    Machine& machine() { return *machine_; }

    // The key the board SDK builds for the board at bus/device.
    static PlxDeviceKey sdk_key(uint8_t bus, uint8_t device)
    {
        PlxDeviceKey key{};
        key.bus = bus;
        // The bridge sits one device after the board's own address, where the board's DSP is.
        key.slot = static_cast<uint8_t>(device + 1);
        // The function and subsystem IDs are wildcards, which PlxPci_DeviceFind fills in.
        key.function = 0xFF;
        key.vendor_id = 0x4B52;
        key.device_id = 0x0100;
        key.sub_vendor_id = 0xFFFF;
        key.sub_device_id = 0xFFFF;
        key.revision = 0xFF;
        return key;
    }

private:
    std::unique_ptr<Machine> machine_;
    std::unique_ptr<Machine::Install> install_;
};

TEST_F(Plx, BringUpFindsAndOpensTheBoardsBridge)
{
    for (const auto& board : machine().boards()) {
        PlxDeviceKey key = sdk_key(board->description().bus, board->description().device);
        ASSERT_EQ(PlxPci_DeviceFind(&key, 0), PlxSuccess);
        EXPECT_EQ(key.function, 0);
        // The bridge is a layout-0 function, so its subsystem IDs are read, and they repeat its
        // vendor and device IDs.
        EXPECT_EQ(key.sub_vendor_id, 0x4B52);
        EXPECT_EQ(key.sub_device_id, 0x0100);
        PlxDeviceObject device{};
        ASSERT_EQ(PlxPci_DeviceOpen(&key, &device), PlxSuccess);
        EXPECT_NE(device.token, 0u);
        EXPECT_EQ(device.bars[0].physical, board->windows().plx_registers);
        EXPECT_EQ(device.bars[0].size, 256u);
        EXPECT_EQ(device.bars[2].physical, board->windows().plx_local_window);
        // BAR 1 is not implemented, so it reads 0.
        EXPECT_EQ(device.bars[1].physical, 0u);
        EXPECT_EQ(PlxPci_DeviceClose(&device), PlxSuccess);
        // After the first close the token is stale, so the second close is refused without harm.
        EXPECT_EQ(PlxPci_DeviceClose(&device), PlxInvalidDeviceObject);
    }
}

TEST_F(Plx, FindAnswersForKeysThatNameNothing)
{
    struct Case
    {
        const char* what;
        PlxDeviceKey key;
        uint16_t number;
    };
    PlxDeviceKey dsp_slot = sdk_key(2, 0);
    dsp_slot.slot = 0; // the DSP sits there, not the bridge
    PlxDeviceKey no_bus = sdk_key(9, 0);
    PlxDeviceKey wrong_revision = sdk_key(2, 0);
    wrong_revision.revision = 0x01;
    PlxDeviceKey any_bus = sdk_key(2, 0);
    any_bus.bus = 0xFF;
    any_bus.slot = 0xFF;
    // Each bus has one bridge, so match 1 of an exact key finds nothing, and with only two boards
    // match 2 of the any-bus key finds nothing either.
    const Case cases[] = {{"DSP slot", dsp_slot, 0},
                          {"empty bus", no_bus, 0},
                          {"revision", wrong_revision, 0},
                          {"second match of an exact key", sdk_key(2, 0), 1},
                          {"third bridge anywhere", any_bus, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlxDeviceKey key = c.key;
        EXPECT_EQ(PlxPci_DeviceFind(&key, c.number), PlxNoDevice);
    }
    PlxDeviceKey key = any_bus;
    EXPECT_EQ(PlxPci_DeviceFind(&key, 1), PlxSuccess); // the second board's bridge
    EXPECT_EQ(key.bus, 3);
    EXPECT_EQ(PlxPci_DeviceFind(nullptr, 0), PlxNullParameter);
}

TEST_F(Plx, FaultKnobsFailTheirCall)
{
    // Find fails only on board 1 (bus 3) and open only on board 0 (bus 2).
    use("board TOKAQ7\nboard TOKAR7\nfault plx.find=fail board=1\nfault plx.open=fail board=0\n");
    PlxDeviceKey first = sdk_key(2, 0), second = sdk_key(3, 0);
    EXPECT_EQ(PlxPci_DeviceFind(&first, 0), PlxSuccess);
    EXPECT_EQ(PlxPci_DeviceFind(&second, 0), PlxNoDevice);
    PlxDeviceObject device{};
    device.token = 0x12345;
    EXPECT_EQ(PlxPci_DeviceOpen(&first, &device), PlxFailed);
    EXPECT_EQ(device.token, 0u); // a failed open leaves nothing that passes for a device
    PlxPhysicalMemory memory{nullptr, 0, 4096, {0, 0}};
    // With token 0 the object names no open, so allocation through it is refused.
    EXPECT_EQ(PlxPci_PhysicalMemoryAllocate(&device, &memory, 0), PlxInvalidDeviceObject);
    ASSERT_EQ(PlxPci_DeviceOpen(&second, &device), PlxSuccess); // open is only faulted on board 0

    // Each pass faults one call and clears the knob afterwards, so only that call answers a
    // failure while the others in the pass succeed.
    for (const char* knob : {"plx.allocate", "plx.map", "plx.unmap", "plx.free"}) {
        SCOPED_TRACE(knob);
        machine().set_fault(knob, "fail");
        PlxPhysicalMemory m{nullptr, 0, 0x10000, {0, 0}};
        PlxStatus allocated = PlxPci_PhysicalMemoryAllocate(&device, &m, 0);
        if (std::string(knob) == "plx.allocate") {
            EXPECT_EQ(allocated, PlxInsufficientResources);
            EXPECT_EQ(m.physical_address, 0u);
        } else {
            ASSERT_EQ(allocated, PlxSuccess);
            PlxStatus mapped = PlxPci_PhysicalMemoryMap(&device, &m);
            EXPECT_EQ(mapped == PlxFailed, std::string(knob) == "plx.map");
            // A faulted map leaves the buffer unmapped, so unmap is skipped and free still runs.
            if (mapped == PlxSuccess) {
                EXPECT_EQ(PlxPci_PhysicalMemoryUnmap(&device, &m) == PlxFailed,
                          std::string(knob) == "plx.unmap");
            }
            // A faulted unmap leaves the buffer mapped, and free still succeeds on it.
            EXPECT_EQ(PlxPci_PhysicalMemoryFree(&device, &m) == PlxFailed, std::string(knob) == "plx.free");
        }
        machine().set_fault(knob, "");
    }
    EXPECT_EQ(PlxPci_DeviceClose(&device), PlxSuccess); // frees what the failed free kept
}

TEST_F(Plx, ConfigurationOfAnyFunction)
{
    PlxStatus status = 0;
    // 0x01004B52 is the bridge's vendor 0x4B52 and device 0x0100 at bus 2, device 1.
    EXPECT_EQ(PlxPci_PciRegisterRead(2, 1, 0, 0x00, &status), 0x01004B52u);
    EXPECT_EQ(status, PlxSuccess);
    // The upstream bridge's general-purpose outputs, as the SDK drives the LEDs.
    EXPECT_EQ(PlxPci_PciRegisterWrite(1, 0, 0, 0x64, 0x00F01E00u), PlxSuccess);
    // A null status pointer is allowed; only the value comes back.
    EXPECT_EQ(PlxPci_PciRegisterRead(1, 0, 0, 0x64, nullptr), 0x00F01E00u);
    struct Case
    {
        uint8_t bus, slot, function;
        uint16_t offset;
        PlxStatus status;
    };
    // An absent device and function, then offsets misaligned (0x02) and past 0xFC (0x100), then a
    // slot above 31 and a function above 7.
    const Case cases[] = {{2, 4, 0, 0x00, PlxNoDevice},       {2, 0, 1, 0x00, PlxNoDevice},
                          {2, 0, 0, 0x02, PlxInvalidOffset},  {2, 0, 0, 0x100, PlxInvalidOffset},
                          {2, 32, 0, 0x00, PlxInvalidOffset}, {2, 0, 8, 0x00, PlxInvalidOffset}};
    for (const auto& c : cases) {
        status = PlxSuccess;
        EXPECT_EQ(PlxPci_PciRegisterRead(c.bus, c.slot, c.function, c.offset, &status), 0xFFFFFFFFu);
        EXPECT_EQ(status, c.status);
        // Writes answer the same status as reads for each case.
        EXPECT_EQ(PlxPci_PciRegisterWrite(c.bus, c.slot, c.function, c.offset, 0), c.status);
    }
}

TEST_F(Plx, PhysicalMemoryIsReachableFromTheMachine)
{
    PlxDeviceKey key = sdk_key(2, 0);
    PlxDeviceObject device{};
    ASSERT_EQ(PlxPci_DeviceOpen(&key, &device), PlxSuccess);
    // 0x200000 bytes; the last byte, 0x1FFFFF, is written through the host pointer and read back
    // at the physical address.
    PlxPhysicalMemory memory{nullptr, 0, 0x200000, {0, 0}};
    ASSERT_EQ(PlxPci_PhysicalMemoryAllocate(&device, &memory, 0), PlxSuccess);
    EXPECT_NE(memory.physical_address, 0u);
    // Allocation alone gives no host pointer; Map supplies it.
    EXPECT_EQ(memory.user_address, nullptr);
    ASSERT_EQ(PlxPci_PhysicalMemoryMap(&device, &memory), PlxSuccess);
    ASSERT_NE(memory.user_address, nullptr);
    memory.user_address[0x1FFFFF] = 0x99;
    EXPECT_EQ(machine().memory().read8(memory.physical_address + 0x1FFFFF), 0x99);
    EXPECT_EQ(PlxPci_PhysicalMemoryUnmap(&device, &memory), PlxSuccess);
    EXPECT_EQ(PlxPci_PhysicalMemoryUnmap(&device, &memory), PlxNotMapped);
    // The copy keeps the freed buffer's library ids, which match no buffer once it is freed.
    PlxPhysicalMemory copy = memory;
    EXPECT_EQ(PlxPci_PhysicalMemoryFree(&device, &memory), PlxSuccess);
    EXPECT_EQ(memory.physical_address, 0u);
    EXPECT_EQ(PlxPci_PhysicalMemoryFree(&device, &copy), PlxInvalidAddress);
    EXPECT_EQ(PlxPci_PhysicalMemoryMap(&device, &copy), PlxInvalidAddress);

    PlxPhysicalMemory none{nullptr, 0, 0, {0, 0}};
    EXPECT_EQ(PlxPci_PhysicalMemoryAllocate(&device, &none, 0), PlxInvalidSize);
    EXPECT_EQ(PlxPci_PhysicalMemoryAllocate(&device, nullptr, 0), PlxNullParameter);

    // More than the machine has: refused, or halved until it fits when the caller allows.
    PlxPhysicalMemory huge{nullptr, 0, 0xF0000000u, {0, 0}};
    // Without smaller_ok the request is refused outright and size is set to 0, so it is set again
    // before the retry.
    EXPECT_EQ(PlxPci_PhysicalMemoryAllocate(&device, &huge, 0), PlxInsufficientResources);
    huge.size = 0xF0000000u;
    // With smaller_ok the same request is halved until the machine can hold it.
    ASSERT_EQ(PlxPci_PhysicalMemoryAllocate(&device, &huge, 1), PlxSuccess);
    EXPECT_LT(huge.size, 0xF0000000u);
    EXPECT_GE(huge.size, 4096u);

    PlxPhysicalMemory kept{nullptr, 0, 4096, {0, 0}};
    ASSERT_EQ(PlxPci_PhysicalMemoryAllocate(&device, &kept, 0), PlxSuccess);
    EXPECT_EQ(PlxPci_DeviceClose(&device), PlxSuccess); // takes both with it
}

} // namespace

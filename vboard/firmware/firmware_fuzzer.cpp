// Host-written tables as a hostile host (or a stray client) leaves them: a valid set of driver
// tables with arbitrary words patched over them, then the firmware boots and serves them. Nothing
// the host wrote may make it crash, hang or touch memory outside the machine's RAM.
#include <cstdint>
#include <cstring>
#include <memory>

#include "vboard/dsp/dsp_registers.h"
#include "vboard/firmware/dsp_firmware.h"
#include "vboard/machine.h"

namespace {

using namespace vboard;

constexpr uint32_t shared_bytes = 4096;
constexpr uint32_t block_bytes = 0x10000;

struct World
{
    std::unique_ptr<Machine> machine = Machine::from_text("board TOKAQ7\n");
    std::vector<std::shared_ptr<dsp::DspRegisters>> regs = dsp::install(*machine);
    DmaBlock shared = machine->memory().allocate_dma(shared_bytes);
    DmaBlock block = machine->memory().allocate_dma(block_bytes);
};

void put(uint8_t* base, uint32_t offset, uint32_t value)
{
    std::memcpy(base + offset, &value, 4);
}

// Small counts: 16 names, 16 memories, 8 mailboxes, 4 channels, 4 virtual interrupts, 4 events.
void lay_out(World& w)
{
    std::memset(w.shared.host, 0, shared_bytes);
    std::memset(w.block.host, 0, block_bytes);
    uint8_t* s = w.shared.host;
    const uint32_t names = w.shared.phys + 268, memories = names + 16 * 24;
    const uint32_t vintr = 16, channel = vintr + 64 + 16, event = channel + 2 * 8 * 32 + 24 + 16;
    const uint32_t user = event + 64 + 16;
    const uint32_t words[][2] = {{0x00, 1},
                                 {0x10, w.block.phys + channel},
                                 {0x14, w.block.phys + vintr},
                                 {0x18, w.block.phys + event},
                                 {0x20, memories},
                                 {0x24, w.block.phys},
                                 {0x28, names},
                                 {0x30, w.shared.phys + 220},
                                 {0x3C, 64},
                                 {0x50, 8},
                                 {0x54, 4},
                                 {0x58, 4},
                                 {0x60, 4},
                                 {0x68, 16},
                                 {0x6C, 16},
                                 {0x70, block_bytes},
                                 {0x80, 28}};
    for (const auto& [offset, value] : words)
        put(s, offset, value);
    auto name = [&](uint32_t slot, uint32_t type, uint32_t instance, const char* text) {
        const uint32_t at = 268 + slot * 24;
        put(s, at, type);
        put(s, at + 4, instance);
        std::strncpy(reinterpret_cast<char*>(s + at + 8), text, 15);
    };
    auto memory = [&](uint32_t instance, uint32_t offset, uint32_t size) {
        put(s, 268 + 16 * 24 + instance * 8, offset);
        put(s, 268 + 16 * 24 + instance * 8 + 4, size);
    };
    memory(0, vintr, 64);
    memory(1, channel, 2 * 8 * 32 + 24);
    memory(2, event, 64);
    name(0, 4, 0, "DSPManVIntr");
    name(1, 4, 1, "DSPManChannel");
    name(2, 4, 2, "DSPManEvent");
    name(3, 3, 1, "E");
    name(4, 2, 0, "7\\m");
    // A scatter-gather record with two runs into the user area.
    memory(3, user, 24);
    name(5, 4, 3, "5\\s");
    uint8_t* b = w.block.host;
    put(b, user, 2);
    put(b, user + 4, 64);
    put(b, user + 8, w.block.phys + user + 64);
    put(b, user + 12, 32);
    put(b, user + 16, w.block.phys + user + 128);
    put(b, user + 20, 32);
    // Packets waiting for the DSP on channel 0.
    for (uint32_t i = 0; i < 3; ++i)
        put(b, channel + 12 + i * 32 + 4, 0);
    put(b, channel + 4, 3);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    lay_out(world);
    // Each 6 bytes: a 16-bit offset into SharedData then MemoryBlock, and the word written there.
    for (size_t i = 0; i + 6 <= size; i += 6) {
        const uint32_t offset = (uint32_t(data[i]) | uint32_t(data[i + 1]) << 8) & ~3u;
        uint32_t value;
        std::memcpy(&value, data + i + 2, 4);
        if (offset + 4 <= shared_bytes)
            put(world.shared.host, offset, value);
        else if (offset - shared_bytes + 4 <= block_bytes)
            put(world.block.host, offset - shared_bytes, value);
    }
    // The image word in SDRAM ("data1", slot 0).
    put(world.machine->boards()[0]->sdram(), 0x30740, world.shared.phys);

    auto fw = firmware::DspFirmware::create(*world.machine, 0, world.regs[0]);
    fw->start();
    for (int pass = 0; pass < 3; ++pass)
        fw->poll_once();
    fw->find_block("DSPManEvent");
    fw->signal_host_event("E", 2);
    uint8_t bytes[64] = {1, 2, 3};
    fw->sg_write("s", 10, bytes, sizeof bytes);
    fw->sg_read("s", 0, bytes, sizeof bytes);
    firmware::Packet packet{};
    fw->send_packet(0, packet);
    fw->print("fuzz\n");
    fw->stop();
    world.regs[0]->dsp_clear_host_interrupt(0);
    return 0;
}

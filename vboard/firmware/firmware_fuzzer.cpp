// Host-written tables as a hostile host (or a stray client) leaves them: a valid set of driver
// tables with arbitrary words patched over them, then the firmware boots and serves them. Nothing
// the host wrote may make it crash, hang or touch memory outside the machine's RAM.
#include <cstdint>
#include <cstring>
#include <memory>

#include "vboard/dsp/dsp_registers.h"
#include "vboard/firmware/dsp_firmware.h"
#include "vboard/firmware/fuzz_world.h"
#include "vboard/machine.h"

using namespace vboard;
using namespace vboard::firmware::fuzzing;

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

// What the host library writes, as a hostile host (or a stray client) leaves it: the board
// firmware boots on valid tables, then arbitrary words land in SharedMem, EvtSigSM, EncSM and the
// command block, and the firmware serves them for a while. Nothing the host wrote may make it
// crash, hang or touch memory outside the machine's RAM.
#include <cstdint>
#include <cstring>
#include <memory>

#include "vboard/boardfw/board_firmware.h"
#include "vboard/firmware/fuzz_world.h"

using namespace vboard;
using namespace vboard::firmware::fuzzing;

namespace {
constexpr uint32_t shared_mem = first_free_block_offset; // 5524 bytes
constexpr uint32_t evt_sig = 0x3000;                     // 4096 bytes
constexpr uint32_t enc_sm = 0x4000;                      // 15368 bytes
constexpr uint32_t host_area = 0x3000 + 4096 + 15368;    // SharedMem .. EncSM, as one run of words
constexpr uint32_t command_block_bytes = 704;
static_assert(enc_sm + 15368 <= block_bytes);
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    static int64_t now_ms = 0;
    lay_out(world);
    memory(world, first_free_instance, shared_mem, 5524);
    memory(world, first_free_instance + 1, evt_sig, 4096);
    memory(world, first_free_instance + 2, enc_sm, 15368);
    name(world, first_free_slot, 4, first_free_instance, "SharedMem");
    name(world, first_free_slot + 1, 4, first_free_instance + 1, "EvtSigSM");
    name(world, first_free_slot + 2, 4, first_free_instance + 2, "EncSM");
    put(world.machine->boards()[0]->sdram(), 0x30740, world.shared.phys);

    auto lower = firmware::DspFirmware::create(*world.machine, 0, world.regs[0]);
    boardfw::BoardFirmwareOptions options;
    options.now_ms = [] { return now_ms; };
    auto board = std::make_unique<boardfw::BoardFirmware>(*world.machine, 0, lower, world.regs[0], options);
    board->attach();
    lower->start();
    lower->poll_once();
    put(world.block.host, shared_mem + 8, 0xFFFFFFFF); // no FPGA image: boot runs through
    for (int pass = 0; pass < 4; ++pass)
        lower->poll_once();
    const uint32_t command_block = [&] {
        uint32_t v;
        std::memcpy(&v, world.block.host + shared_mem + 28, 4);
        return v - world.machine->boards()[0]->sdram_phys();
    }();

    // Each 6 bytes: a 16-bit word index (the host's blocks, then the command block) and the word.
    for (size_t i = 0; i + 6 <= size; i += 6) {
        const uint32_t index = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8;
        uint32_t value;
        std::memcpy(&value, data + i + 2, 4);
        const uint32_t offset = index * 4;
        if (offset + 4 <= host_area - shared_mem)
            put(world.block.host, shared_mem + offset, value);
        else if (offset - (host_area - shared_mem) + 4 <= command_block_bytes &&
                 command_block + command_block_bytes <= world.machine->boards()[0]->sdram_size())
            put(world.machine->boards()[0]->sdram(), command_block + offset - (host_area - shared_mem),
                value);
        if (i % 24 == 18) {
            now_ms += 7;
            lower->poll_once();
        }
    }
    for (int pass = 0; pass < 8; ++pass) {
        now_ms += 50;
        lower->poll_once();
    }
    board->set_alarm(3, true);
    board->report_latency(5);
    lower->poll_once();
    board.reset();
    lower->stop();
    world.regs[0]->dsp_clear_host_interrupt(0);
    world.regs[0]->write(0x100500, 0, 4);
    return 0;
}

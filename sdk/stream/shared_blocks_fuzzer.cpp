// The SDK's readers of blocks the DSP writes: whatever words EncSM, NEBAudioSM, EvtSigSM, the
// clock pairs, the alarm and watchdog words and the debug print record hold, the host stays
// inside the blocks and never loops. The header repair reads the device's own settings, as a
// device that is up has them, against the alarm word the DSP wrote.
#include <cstdint>
#include <cstring>
#include <vector>

#include "qmb/QMBAPI.h"
#include "sdk/board/board_clock.h"
#include "sdk/board/board_io.h"
#include "sdk/board/debug_dump.h"
#include "sdk/stream/device_repair.h"
#include "sdk/stream/encoder_ring.h"
#include "sdk/stream/events.h"
#include "sdk/stream/packet_injector.h"

namespace {

// Device with no command wait and a clock set that does nothing, so the ring's commands finish at
// once.
struct Device : qmb::stream::RingDevice
{
    int command_timeout_ms() override { return 0; }
    void set_clock() override {}
};

// Host whose shared block is the fuzzed shared memory, with every feature bit set and no
// recording, playback or waiting packets.
struct Host : qmb::stream::EventHost
{
    qmb::board::WordBlock block;
    const qmb::board::WordBlock& shared() override { return block; }
    uint32_t features() override { return 0xFFFF; }
    bool recording() override { return false; }
    int packets_waiting() override { return 0; }
    void drain_encoder() override {}
    bool playing() override { return false; }
    int decoder_slots_filled() override { return 0; }
    void play_step() override {}
    // Always reports 0 degrees, so the fuzzed words cannot reach a temperature read.
    int read_temperature(int* c) override
    {
        *c = 0;
        return 0;
    }
    void display_frames() override {}
};

// Fills a block with the input's bytes from `at`, cycling.
void fill(uint8_t* block, size_t size, const uint8_t* data, size_t n, size_t at)
{
    // Empty input gives a block of zeros; otherwise byte i is input[(at + i) % n], so a short
    // input repeats across the block.
    for (size_t i = 0; i < size; ++i)
        block[i] = n ? data[(at + i) % n] : 0;
}

int ignore(void*, int, int)
{
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace lay = qmb::board::layout;
    // Bit 0 of the first byte picks the injector's audio-only mode.
    const bool audio_only = size > 0 && (data[0] & 1);
    qmb::stream::testing::PacketInjector dsp(0x4000, audio_only);
    qmb::stream::EncoderRingMemory memory = dsp.memory();
    // Each block is filled from a different start offset (1, 7, 3, 5, 11, 13), so the blocks do
    // not hold identical bytes.
    fill(memory.enc_sm.bytes(), lay::kEncSmSize, data, size, 1);
    fill(memory.enc_dma, memory.enc_dma_size, data, size, 7);
    fill(memory.neb.bytes(), lay::kNebAudioSmSize, data, size, 3);
    qmb::core::DebugLog log(0);
    Device device;
    qmb::packet::RepairState state;
    std::vector<uint32_t> shared(lay::kSharedMemSize / 4);
    fill(reinterpret_cast<uint8_t*>(shared.data()), lay::kSharedMemSize, data, size, 5);
    const qmb::board::WordBlock shared_block(shared.data(), lay::kSharedMemSize);
    static qmb::core::DeviceRecord record;
    // The record is static but reset for every input, so no settings carry over from one run to
    // the next.
    record = {};
    // With more than two bytes, the alarm input count runs 0..19; otherwise it is 16.
    record.info.alarmIn.count = size > 2 ? data[2] % 20 : 16;
    record.info.encoders.count = 4;
    record.info.videoIn.count = 16;
    qmb::board::set_board_io_defaults(record);
    for (int c = 0; c < qmb::core::kRecordChannels; ++c)
        record.record_parms[c % 4][c][qmb::core::kRecordParmInput] =
            size > 3 ? int(data[3] + c) % 20 - 2 : c % 16;
    for (int i = 0; i < qmb::core::kAlarmInputs; ++i) {
        // Indexes span -4..35, which puts some alarm trigger targets out of range on purpose.
        const int index = size > 4 ? (data[4] + 7 * i) % 40 - 4 : i;
        qmb::board::set_alarm_trigger(record, i, i & 1, 1, &index);
    }
    qmb::stream::DeviceRepairContext repair(1, record, shared_block, log);
    qmb::stream::EncoderRing ring(1, memory, log, state, repair, device);
    // One buffer the size of the largest board packet, kept across runs; a copy that reports a
    // longer length would have written past it, so that traps.
    static std::vector<uint8_t> out(qmb::stream::kLargestBoardPacket);
    // A running encoder with nothing waiting costs a 1 ms poll: two rounds are enough to walk on.
    for (int i = 0; i < 2; ++i) {
        int running, waiting, chip;
        unsigned length;
        ring.check(&running, &waiting);
        if (ring.copy(&chip, &length, out.data()) == 0 && length > qmb::stream::kLargestBoardPacket)
            __builtin_trap();
        // The packet callback accepts and drops every packet.
        ring.proc([](void*, int, int, void*, int) { return 0; }, nullptr);
    }

    std::vector<uint32_t> events(lay::kEvtSigSmSize / 4);
    fill(reinterpret_cast<uint8_t*>(events.data()), lay::kEvtSigSmSize, data, size, 11);
    qmb::board::WordBlock ring_block(events.data(), lay::kEvtSigSmSize);
    qmb::stream::PolledEvents polled(ring_block, log);
    Host host;
    host.block = qmb::board::WordBlock(shared.data(), lay::kSharedMemSize);
    qmb::stream::Callbacks callbacks;
    // Every callback kind points at `ignore`, so each event id the dispatcher handles reaches a
    // callback.
    for (int kind = 0; kind < qmb::stream::kCallbackKinds; ++kind)
        callbacks.set(kind, ignore, nullptr);
    qmb::stream::EventDispatcher dispatcher(1, callbacks, host, log);
    for (int n = 0; n < 2048; ++n) { // more than the ring holds: a bad index must not keep it going
        const int id = polled.next();
        if (id == -1)
            break;
        dispatcher.dispatch(id);
    }

    // Walks clock pairs from kDinTicks in steps of 97 words. The bound w + 1 < kWords keeps the
    // second word of each pair inside the block.
    for (uint32_t w = lay::shared::kDinTicks; w + 1 < lay::shared::kWords; w += 97) {
        StateTime st;
        // Word w+1 is used as a 16-bit value and word w as a signed 32-bit value. Any fuzzed pair
        // must still give a month of at most 15 and an hour of at most 23.
        qmb::board::fill_state_time(st, static_cast<uint16_t>(shared[w + 1]), static_cast<int32_t>(shared[w]),
                                    qmb::board::kStateTimeYearBase, log);
        if (st.month > 15 || st.hour > 23)
            __builtin_trap();
    }

    StateTime watchdog;
    qmb::board::watchdog_state(shared_block, watchdog, log);
    if (watchdog.flag > 1 || watchdog.month > 15)
        __builtin_trap();
    // The loop starts at -2 only so that -1 is tried as an out-of-range input. For -1 and 0..15
    // the state must fit in 16 bits.
    for (int input = -2; input < 16; ++input)
        if (input != -2 && qmb::board::din_state(shared_block, input) > 0xFFFF)
            __builtin_trap();

    std::vector<uint8_t> sdram(0x2000);
    fill(sdram.data(), sdram.size(), data, size, 13);
    // Inputs longer than eight bytes place the debug print marker at one of eight 64-byte offsets,
    // so the reader finds a record start in the fuzzed bytes.
    if (size > 8)
        std::memcpy(sdram.data() + 64 * (data[1] % 8), qmb::board::kDebugPrintMarker,
                    sizeof qmb::board::kDebugPrintMarker);
    std::string text;
    qmb::board::debug_print_text({sdram.data(), static_cast<uint32_t>(sdram.size()), 0x1000}, text, log);
    return 0;
}

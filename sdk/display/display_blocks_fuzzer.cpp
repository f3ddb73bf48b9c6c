// The SDK's readers of what the DSP writes for the decoder and the PC display: whatever DecSM,
// the decode buffer, the display frame ring and the frame table hold, the host stays inside them,
// never loops, and reports only entries that name a window of the table.
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/packet/header_decode.h"
#include "qmb/QMBAPI.h"
#include "sdk/board/mailbox.h"
#include "sdk/board/shared_layout.h"
#include "sdk/display/device_display.h"
#include "sdk/stream/decoder_ring.h"

namespace {

int on_frame(void* user, int, int index, void*, int)
{
    const uint32_t e = uint32_t(index);
    if ((e >> 16) >= 16 || (e & 0xFFFF) >= 16)
        __builtin_trap(); // an entry outside the table was reported
    ++*static_cast<int*>(user);
    return 0;
}

void fill(std::vector<uint8_t>& out, const uint8_t*& data, size_t& size)
{
    const size_t n = std::min(out.size(), size);
    std::memcpy(out.data(), data, n);
    data += n;
    size -= n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> dec_sm(qmb::board::layout::kDecSmSize), dec_dma(4096),
        shared(qmb::board::layout::kSharedMemSize), table(qmb::display::kFrameTableBytes);
    fill(dec_sm, data, size);
    fill(shared, data, size);
    fill(table, data, size);
    fill(dec_dma, data, size);

    qmb::core::DebugLog log(0);
    qmb::board::Mailbox mailbox(0, qmb::board::DspMemory{}, log, [] { return 0; });
    qmb::stream::DecoderRing ring(
        0,
        qmb::stream::DecoderRingMemory{qmb::board::WordBlock(dec_sm.data(), uint32_t(dec_sm.size())),
                                       dec_dma.data(), uint32_t(dec_dma.size()), 0x100000},
        mailbox, log, [] { return 0; });
    unsigned state = 0;
    int filled = 0;
    for (uint64_t length : {0ull, 1ull, 100ull, 4064ull, 4065ull, 0xFFFFFFFFull})
        ring.check(&state, &filled, length);
    for (uint32_t slot = 0; slot < qmb::stream::kDecoderSlots; ++slot) {
        uint32_t length = 0;
        if (const uint8_t* packet = ring.slot_packet(slot, &length)) {
            PacketHeaderInfo info;
            qmb::packet::decode_packet_header(packet, length, &info);
        }
    }

    qmb::stream::Callbacks callbacks;
    int reported = 0;
    callbacks.set_ex(QMB_CBEX_VGA_FRAME, &on_frame, &reported);
    const qmb::display::PageWindowCounts sequence_windows{};
    qmb::display::DeviceDisplay display(
        0, qmb::board::WordBlock(shared.data(), uint32_t(shared.size())), table.data(), mailbox, nullptr, log,
        callbacks, [] { return QMB_STANDARD_PAL; }, sequence_windows);
    display.frame_event();
    display.frame_event();
    return 0;
}

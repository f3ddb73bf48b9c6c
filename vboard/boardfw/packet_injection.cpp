// Packets handed to the host through the encoder ring, as the encoder engine does: for tests of
// the host's ring and for scenarios that need packets without the engine's codecs.
#include "vboard/boardfw/board_firmware.h"
#include "vboard/boardfw/board_layout.h"

namespace vboard::boardfw {

void BoardFirmware::inject_packet(InjectedPacket packet)
{
    std::lock_guard lock(mutex_);
    injected_.push_back(std::move(packet));
}

uint64_t BoardFirmware::packets_refused() const
{
    std::lock_guard lock(mutex_);
    return packets_refused_;
}

void BoardFirmware::deliver_packets(firmware::DspFirmware& lower)
{
    if (injected_.empty() || !enc_sm_.valid() || stage_ != BootStage::running)
        return;
    bool placed = false;
    size_t taken = 0;
    for (; taken < injected_.size(); ++taken) {
        const InjectedPacket& p = injected_[taken];
        if (p.bytes.empty() || p.chip > 0xFF) {
            ++packets_refused_;
            continue;
        }
        const RingPut put = injection_ring_.put(enc_sm_, cb_, lower.bus(), p.bytes,
                                                {p.descriptor, p.ticks, p.date_code, uint8_t(p.chip)});
        // A full ring waits for the host's consumedPackets; a packet no buffer can hold is refused.
        if (put == RingPut::ring_full || put == RingPut::buffer_full)
            break;
        if (put == RingPut::no_buffer) {
            ++packets_refused_;
            continue;
        }
        placed = true;
    }
    injected_.erase(injected_.begin(), injected_.begin() + static_cast<std::ptrdiff_t>(taken));
    if (placed)
        raise_event(layout::Event::encoder_data, lower);
}

} // namespace vboard::boardfw

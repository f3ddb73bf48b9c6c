// Packets handed to the host through the encoder ring, as the encoder engine does: for tests of
// the host's ring and for scenarios that need packets without the engine's codecs.
#include "vboard/boardfw/board_firmware.h"
#include "vboard/boardfw/board_layout.h"

namespace vboard::boardfw {

namespace cb = layout::cb;
namespace enc = layout::enc;

void BoardFirmware::inject_packet(InjectedPacket packet)
{
    std::lock_guard lock(mutex_);
    injected_.push_back(std::move(packet));
}

size_t BoardFirmware::packets_pending() const
{
    std::lock_guard lock(mutex_);
    return injected_.size();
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
    const uint32_t dma = cb_.get(cb::enc_dma_address);
    const uint32_t dma_size = cb_.get(cb::enc_dma_size);
    const firmware::DspBus& bus = lower.bus();
    bool placed = false;
    size_t taken = 0;
    for (; taken < injected_.size(); ++taken) {
        const InjectedPacket& p = injected_[taken];
        // The host frees entries and their space by consumedPackets; never more than the ring.
        if (produced_ - cb_.get(cb::consumed_packets) >= enc::entries)
            break;
        const uint32_t length = static_cast<uint32_t>(p.bytes.size());
        if (dma == 0 || length == 0 || length > dma_size || p.chip > 0xFF) {
            ++packets_refused_;
            continue;
        }
        if (uint64_t(enc_dma_next_) + length > dma_size)
            enc_dma_next_ = 0;
        const uint32_t address = dma + enc_dma_next_;
        if (!bus.write_block(address + bus.map().system_base, p.bytes.data(), length)) {
            ++packets_refused_;
            continue;
        }
        enc_dma_next_ += (length + 31) & ~31u;
        const uint32_t i = produced_ % enc::entries;
        enc_sm_.set((enc::descriptor_byte + 4 * i) / 4, p.descriptor);
        enc_sm_.set((enc::address_byte + 4 * i) / 4, address);
        enc_sm_.set((enc::time_byte + 4 * i) / 4, p.ticks);
        // Dates and chips are narrower than a word: the firmware is the block's only writer.
        const uint32_t date_word = (enc::date_byte + 2 * i) / 4, date_shift = 16 * (i % 2);
        enc_sm_.set(date_word, (enc_sm_.get(date_word) & ~(0xFFFFu << date_shift)) | uint32_t(p.date_code)
                                                                                         << date_shift);
        const uint32_t chip_word = (enc::chip_byte + i) / 4, chip_shift = 8 * (i % 4);
        enc_sm_.set(chip_word, (enc_sm_.get(chip_word) & ~(0xFFu << chip_shift)) | p.chip << chip_shift);
        // The entry is whole before the count that publishes it.
        enc_sm_.set(enc::produced_byte / 4, ++produced_);
        placed = true;
    }
    injected_.erase(injected_.begin(), injected_.begin() + static_cast<std::ptrdiff_t>(taken));
    if (placed)
        raise_event(layout::Event::encoder_data, lower);
}

} // namespace vboard::boardfw

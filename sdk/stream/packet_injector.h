// For the ring's tests: writes what the DSP would into a memory image of EncSM, EncDMA and
// NEBAudioSM (crafted packets and descriptors, good or bad), and publishes them as the DSP does.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/packet/header_repair.h"
#include "common/packet/packet_header.h"
#include "sdk/board/shared_layout.h"
#include "sdk/stream/encoder_ring.h"

namespace qmb::stream::testing {

class PacketInjector
{
public:
    static constexpr uint32_t kPhysical = 0x10000000;

    explicit PacketInjector(uint32_t dma_size = 0x10000, bool audio_only = false)
        : enc_sm_(board::layout::kEncSmSize / 4), command_(board::layout::command::kWords), dma_(dma_size),
          neb_(board::layout::kNebAudioSmSize / 4), audio_only_(audio_only)
    {
    }

    EncoderRingMemory memory()
    {
        EncoderRingMemory m;
        m.enc_sm = board::WordBlock(enc_sm_.data(), board::layout::kEncSmSize);
        m.command = board::WordBlock(command_.data(), board::layout::word(board::layout::command::kWords));
        m.enc_dma = dma_.data();
        m.enc_dma_physical = kPhysical;
        m.enc_dma_size = static_cast<uint32_t>(dma_.size());
        m.neb = board::WordBlock(neb_.data(), board::layout::kNebAudioSmSize);
        m.audio_only = audio_only_;
        return m;
    }

    struct Entry
    {
        uint8_t stream_id = 0xE0;
        uint32_t length = 256;
        uint32_t descriptor_units = 0; // 0: length / 32
        uint32_t type = 2;
        bool motion = false;
        uint32_t address = 0; // 0: the next free space
        uint8_t chip = 0;
        int32_t ticks = 900;
        uint16_t date = 0x1421;
        uint8_t fill = 0x5A;
        uint8_t frame_byte = 0x1C; // flags and picture kind (0x1E: a picture that needs earlier ones)
    };

    // Places a packet and its descriptor and bumps the produced count. Returns the entry index.
    uint32_t inject(const Entry& e)
    {
        const uint32_t index = produced_ & (kRingEntries - 1);
        uint32_t address = e.address;
        if (address == 0) {
            if (next_ + e.length > dma_.size())
                next_ = 0;
            address = kPhysical + next_;
            next_ += e.length;
        }
        // A crafted address gets a good packet where it lies inside the buffer, so that only the
        // bounds can refuse it.
        const uint32_t place = address - kPhysical;
        if (address >= kPhysical && place <= dma_.size() && dma_.size() - place >= packet::kHeaderSize) {
            packet::HeaderFields f;
            f.stream_id = e.stream_id;
            f.length = e.length;
            f.previous_length = 0x3FFFFF;
            f.pts = 9000;
            f.dts = 9000;
            f.frame_byte = e.frame_byte;
            f.stuffing_byte = 0xC0;
            uint8_t* p = dma_.data() + place;
            std::memset(p, e.fill, std::min<size_t>(e.length, dma_.size() - place));
            packet::build_header(p, f);
        }
        const uint32_t units = e.descriptor_units ? e.descriptor_units : e.length / 32;
        const uint32_t nibble = e.stream_id & 0x0F;
        put_word(board::layout::enc::kDescriptors + 4 * index,
                 e.type | nibble << 4 | (e.motion ? 0x100u : 0) | units << 16);
        put_word(board::layout::enc::kAddresses + 4 * index, address);
        put_word(board::layout::enc::kTicks + 4 * index, static_cast<uint32_t>(e.ticks));
        put_bytes(board::layout::enc::kDates + 2 * index, e.date, 2);
        put_bytes(board::layout::enc::kChips + index, e.chip, 1);
        set_produced(produced_ + 1);
        return index;
    }

    void set_produced(uint32_t produced)
    {
        produced_ = produced;
        board::WordBlock(enc_sm_.data(), board::layout::kEncSmSize)
            .store(board::layout::enc::kProduced / 4, produced);
    }
    void set_running(uint32_t mask) { put_word(board::layout::enc::kRunning, mask); }
    uint32_t consumed_packets()
    {
        return board::WordBlock(command_.data(), board::layout::word(board::layout::command::kWords))
            .load(board::layout::command::consumedPackets);
    }
    uint8_t* dma() { return dma_.data(); }

    // The audio-only board's slots.
    void neb_word(uint32_t byte_offset, uint32_t value) { neb_[byte_offset / 4] = value; }
    uint32_t neb_word(uint32_t byte_offset) const { return neb_[byte_offset / 4]; }

private:
    // Whole words, as the ring reads them, so a test may run the producer on a thread of its own.
    void put_word(uint32_t byte_offset, uint32_t value)
    {
        std::atomic_ref<uint32_t>(enc_sm_[byte_offset / 4]).store(value, std::memory_order_relaxed);
    }
    void put_bytes(uint32_t byte_offset, uint32_t value, uint32_t count)
    {
        std::atomic_ref<uint32_t> w(enc_sm_[byte_offset / 4]);
        const uint32_t shift = 8 * (byte_offset % 4);
        const uint32_t mask = (count == 2 ? 0xFFFFu : 0xFFu) << shift;
        uint32_t old = w.load();
        while (!w.compare_exchange_weak(old, (old & ~mask) | (value << shift & mask)))
            ;
    }

    std::vector<uint32_t> enc_sm_, command_;
    std::vector<uint8_t> dma_;
    std::vector<uint32_t> neb_;
    bool audio_only_;
    uint32_t produced_ = 0;
    uint32_t next_ = 0;
};

// Every channel's input is its own number, audio is on, no alarm input triggers.
class TestRepairContext : public packet::RepairContext
{
public:
    long device() const override { return 1; }
    double motion_set_count(unsigned, unsigned) const override { return 3; }
    double motion_clear_count(unsigned, unsigned) const override { return 3; }
    int video_input(unsigned, unsigned channel) const override { return static_cast<int>(channel); }
    bool audio_enabled(unsigned, unsigned) const override { return true; }
    bool alarm_triggers(unsigned) const override { return false; }
    void log(int, const std::string&) const override {}
};

} // namespace qmb::stream::testing

// Test side of the encoder engine: a stepped board with its encoder chips loaded, channels
// switched on by their chip commands, and the host's reading of the packet ring written from the
// host/DSP interface's offsets (not from the firmware's layout header).
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <vector>

#include <unistd.h>

#include "vboard/boardfw/encoder_engine.h"
#include "vboard/boardfw/testing/board_host.h"
#include "vboard/images/firmware_image_layout.h"

namespace vboard::boardfw::testing {

// EncSM offsets and codes of the host/DSP interface.
constexpr uint32_t kProduced = 4, kDescriptors = 8, kAddresses = 4104, kTicks = 8200, kDates = 12296,
                   kChips = 14344;
constexpr uint32_t kConsumedWord = 29;

struct HostPacket
{
    uint32_t descriptor = 0;
    uint32_t ticks = 0;
    uint16_t date = 0;
    uint8_t chip = 0;
    std::vector<uint8_t> bytes;
};

inline uint32_t length_of(const uint8_t* p)
{
    return uint32_t(p[0] & 0x7F) << 15 | uint32_t(p[1] >> 4) << 11 | uint32_t(p[1] & 7) << 8 | p[2];
}

// The payload of a (merged) packet: after the header and the map, without the stuffing.
inline std::vector<uint8_t> payload_of(const std::vector<uint8_t>& p)
{
    const uint32_t extension = (p[20] & 0x7F) == 0x53 ? 72 : 0;
    const uint32_t stuffing = (p[29] & 0xE0) == 0xC0 ? p[29] & 0x1F : 0;
    return {p.begin() + 32 + extension, p.end() - stuffing};
}

// The merge the host makes of an intra-only packet's sub-packets (each after the first loses its
// header), written from the packet format.
inline std::vector<uint8_t> merged(const std::vector<uint8_t>& p, unsigned* parts)
{
    std::vector<uint8_t> out;
    size_t at = 0;
    *parts = 0;
    while (at + 32 <= p.size()) {
        EXPECT_TRUE(p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1) << "sub-packet at " << at;
        const size_t own = (size_t(p[at + 4]) << 8 | p[at + 5]) + 6;
        EXPECT_EQ(own % 32, 0u);
        EXPECT_LE(at + own, p.size());
        out.insert(out.end(), p.begin() + long(at + (at ? 32 : 0)),
                   p.begin() + long(std::min(at + own, p.size())));
        at += own;
        ++*parts;
    }
    EXPECT_EQ(at, p.size());
    return out;
}

// IMA ADPCM blocks of `block_bytes` (the board's layout, which a WAV file's IMA format also takes)
// decoded by the ffmpeg program, and the signal-to-noise ratio in dB of what it gives against the
// board's tone of `hz` at 8 kHz; empty when ffmpeg failed or gave another number of samples.
inline std::optional<double> ffmpeg_tone_snr(const std::vector<uint8_t>& blocks, uint32_t block_bytes,
                                             double hz)
{
    namespace fs = std::filesystem;
    const uint32_t codes = (block_bytes - 4) * 2;
    const uint32_t per_block = codes + 1; // the decoder gives the predictor as a sample first
    const size_t count = blocks.size() / block_bytes;
    const fs::path wav = fs::temp_directory_path() / ("qmb_tone_" + std::to_string(getpid()) + ".wav");
    const fs::path pcm = fs::path(wav).replace_extension(".raw");
    {
        std::ofstream f(wav, std::ios::binary);
        auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
        f.write("RIFF", 4);
        u32(uint32_t(4 + 28 + 8 + blocks.size()));
        f.write("WAVEfmt ", 8);
        u32(20);
        u16(0x11); // IMA ADPCM
        u16(1);
        u32(8000);
        u32(8000 * block_bytes / per_block);
        u16(uint16_t(block_bytes));
        u16(4);
        u16(2);
        u16(uint16_t(per_block));
        f.write("data", 4);
        u32(uint32_t(blocks.size()));
        f.write(reinterpret_cast<const char*>(blocks.data()), long(blocks.size()));
    }
    const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + wav.string() +
                            "' -f s16le -acodec pcm_s16le '" + pcm.string() + "'";
    const int rc = std::system(cmd.c_str());
    std::ifstream in(pcm, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), {});
    fs::remove(wav);
    fs::remove(pcm);
    std::vector<int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    if (rc != 0 || count == 0 || samples.size() != count * per_block)
        return std::nullopt;
    // Each block's codes continue the tone where the last block ended (sample b x codes on).
    double signal = 0, error = 0;
    for (size_t b = 0; b < count; ++b)
        for (size_t k = 1; k < per_block; ++k) {
            const double t = double(b * codes + k - 1) / 8000;
            const double want = 8000.0 * std::sin(2 * std::numbers::pi * hz * t);
            const double got = samples[b * per_block + k];
            signal += want * want;
            error += (got - want) * (got - want);
        }
    return 10 * std::log10(signal / error);
}

class EncoderEngineTest : public BoardFirmwareTest
{
protected:
    void boot_board(const std::string& text = "board TOKAQ7 revision=2 assembly=3\n")
    {
        make(text);
        boot_through();
        auto bus = board_->local_bus();
        ASSERT_TRUE(bus);
        for (unsigned n = 0; n < bus->chip_count(); ++n)
            load_chip(n);
        now_ms_ += 25;
        for (unsigned n = 0; n < bus->chip_count(); ++n)
            bus->read(n * 0x20000 + 0x18000, 2);
        ASSERT_EQ(bus->chip(0).state(), ChipState::running);
    }
    void load_chip(unsigned n)
    {
        auto bus = board_->local_bus();
        const auto file = images::make_mpeg_image();
        std::vector<uint8_t> padded = file;
        padded.resize((file.size() + 3) / 4 * 4 + 32, 0);
        const uint32_t w = n * 0x20000;
        bus->write(w + 0x10000, 2, 2);
        for (size_t i = 0; i < padded.size(); i += 4) {
            bus->write(w + 0x4000, uint32_t(padded[i + 2] | padded[i + 3] << 8), 2);
            bus->write(w + 0x4000, uint32_t(padded[i] | padded[i + 1] << 8), 2);
        }
        bus->write(w + 0x10000, 1, 2);
    }
    EncoderChip& chip(unsigned n) { return board_->local_bus()->chip(n); }
    uint32_t shared_word(uint32_t word) const { return sm(word * 4); }
    // A channel switched on with a region of w x h.
    void channel_on(unsigned n, unsigned c, int w = 192, int h = 144)
    {
        const uint16_t ch = uint16_t(c << 7);
        ASSERT_TRUE(chip(n).command({uint16_t(ch | 0xA847), 0, 0, uint16_t(w / 16), uint16_t(h / 16)}));
        ASSERT_TRUE(chip(n).command({uint16_t(ch | 0xA803), 1}));
    }
    void start(unsigned n) { ASSERT_EQ(exchange(3, 1, n), 0); }
    void run(EncoderEngine& engine, int64_t ms)
    {
        // The engine and the firmware's passes in small steps, as both run on the board.
        const int64_t end = now_ms_ + ms;
        while (now_ms_ < end) {
            now_ms_ = std::min(end, now_ms_ + 10);
            engine.run_until(now_ms_);
            step();
        }
    }
    // Takes every waiting packet as the host does (and tells the DSP they were consumed).
    std::vector<HostPacket> take_all(bool consume = true)
    {
        std::vector<HostPacket> out;
        const uint32_t produced = tables_->get(enc_sm_ + kProduced);
        for (; consumed_ != produced; ++consumed_) {
            const uint32_t i = consumed_ % 1024;
            HostPacket p;
            p.descriptor = tables_->get(enc_sm_ + kDescriptors + 4 * i);
            const uint32_t address = tables_->get(enc_sm_ + kAddresses + 4 * i);
            p.ticks = tables_->get(enc_sm_ + kTicks + 4 * i);
            std::memcpy(&p.date, tables_->host(enc_sm_ + kDates + 2 * i), 2);
            p.chip = *tables_->host(enc_sm_ + kChips + i);
            const uint32_t length = (p.descriptor >> 16 & 0x7FFF) * 32;
            EXPECT_GE(address, dma_.phys);
            EXPECT_LE(address - dma_.phys + length, dma_.size);
            const uint8_t* at = dma_.host + (address - dma_.phys);
            p.bytes.assign(at, at + length);
            out.push_back(std::move(p));
            if (consume)
                set_cb(kConsumedWord, consumed_ + 1);
        }
        return out;
    }

    uint32_t consumed_ = 0;
};

} // namespace vboard::boardfw::testing

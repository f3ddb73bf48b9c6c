/*
 * Loads firmware into each AT204x encoder chip over the PLX local bus, configures it with a fixed
 * command sequence, and carries later chip commands through the DSP's mailbox. load_encoder_chips
 * programs the PLX registers and runs load_mpeg for each encoder in turn. load_mpeg streams the
 * image through LocalBus, waits for the chip's ready word, then configures the chip through send,
 * which calls at204x_rx_fifo. at204x_rx_fifo spaces each command from that encoder's last start or
 * stop time in SlotState and serializes commands with the slot's command semaphore.
 */
#include "sdk/bringup/encoder_chips.h"

#include <cstring>
#include <vector>

#include "platform/hlkpci/mapped_registers.h"
#include "platform/win32/windows.h"
#include "sdk/board/shared_layout.h"
#include "sdk/bringup/bring_up.h"
#include "sdk/bringup/firmware_files.h"
#include "sdk/threads/command_semaphore.h"

namespace qmb::bringup {
namespace {

namespace lay = board::layout;
using core::kLevelError;

// Byte offsets of the chip's status, control and data-in/data-out registers within its local-bus
// window.
constexpr uint32_t kStatus = 0x18000, kControl = 0x10000, kDataOut = 0x8000, kDataIn = 0x4000;
constexpr uint16_t kSchStart = 2, kAccessEna = 1;
constexpr uint16_t kConfiguring = 0x100, kConfigError = 0x4040, kReadyMessage = 0x8003;
constexpr uint32_t kMpegMax = 300000;
constexpr uint32_t kCommandBytes = 128;
constexpr int kAttempts = 3;
// Encoder channel parameter defaults the configuration sends (GOP N, the packed field word).
constexpr int kGopN = 10;
constexpr uint32_t kPackedFields = 84166853;

uint32_t plx_read(const SlotState& s, uint32_t offset)
{
    return hlkpci::read_register32(s.plx_registers + offset);
}
void plx_write(const SlotState& s, uint32_t offset, uint32_t value)
{
    hlkpci::write_register32(s.plx_registers + offset, value);
}

// Every local-bus access holds the DSP's hardware semaphore (the DSP reaches the chips too) and
// clears bit 1 of the PLX register at 0x18 first. Without the semaphore the bus is not touched and
// the semaphore is not given back: its owner's transfer would be cut into and its claim freed.
class LocalBus
{
public:
    LocalBus(SlotState& s, int chip, core::DebugLog& log)
        : s_(s), window_(s.chip_window[chip]), chip_(chip), log_(log)
    {
    }

    int status(uint16_t* value)
    {
        return access([&] {
            *value = hlkpci::read_register16(window_ + kStatus);
            log_.verbose("chip=%d, sr=%x\n", chip_, *value);
        });
    }
    int control(uint16_t value)
    {
        return access([&] { hlkpci::write_register16(window_ + kControl, value); });
    }
    int data(uint16_t* value)
    {
        return access([&] { *value = hlkpci::read_register16(window_ + kDataOut); });
    }
    // The words go in pairs, the second of each pair first.
    int block(const uint8_t* bytes, size_t count)
    {
        return access([&] {
            const size_t words = count / 2;
            // Little-endian pairing: bytes 0x34, 0x12 give the word 0x1234.
            auto word = [&](size_t i) { return static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8); };
            // With five words the writes go word 1, word 0, word 3, word 2, then word 4 alone. A
            // trailing odd byte is not written, which is why load_encoder_chips pads the image to
            // an even length.
            for (size_t i = 0; i + 1 < words; i += 2) {
                hlkpci::write_register16(window_ + kDataIn, word(i + 1));
                hlkpci::write_register16(window_ + kDataIn, word(i));
            }
            if (words % 2)
                hlkpci::write_register16(window_ + kDataIn, word(words - 1));
        });
    }

private:
    template <typename F> int access(F f)
    {
        if (const int r = s_.mailbox->take_hw_semaphore(false); r != 0)
            return r;
        plx_write(s_, 0x18, plx_read(s_, 0x18) & ~2u);
        f();
        s_.mailbox->give_hw_semaphore();
        return 0;
    }

    SlotState& s_;
    uint8_t* window_;
    int chip_;
    core::DebugLog& log_;
};

int send(int slot, core::DeviceRecord& bd, SlotState& s, int encoder, std::initializer_list<uint16_t> words,
         core::DebugLog& log)
{
    const std::vector<uint16_t> w(words);
    return at204x_rx_fifo(slot, bd, s, encoder, w.data(), static_cast<int>(w.size()), log);
}

int load_mpeg(int slot, core::DeviceRecord& bd, SlotState& s, int e, const std::vector<uint8_t>& image,
              const core::BringUpConfig& cfg, core::DebugLog& log)
{
    LocalBus bus(s, e, log);
    // Sent after the image as sixteen more words, in the same pair order.
    const std::vector<uint8_t> zeros(32, 0);
    if (bus.control(kSchStart) != 0)
        return log.line(kLevelError, "LoadMPEG: SDRAM_SCH_START failed\n");
    if (bus.block(image.data(), image.size()) != 0)
        return log.line(kLevelError, "LoadMPEG: first mpegBinBuffer failed\n");
    if (bus.block(zeros.data(), zeros.size()) != 0)
        return log.line(kLevelError, "LoadMPEG: second mpegBinBuffer failed\n");
    if (bus.control(kAccessEna) != 0)
        return log.line(kLevelError, "LoadMPEG: SDRAM_ACCESS_ENA failed\n");
    Sleep(100);
    uint16_t status = 0;
    bus.status(&status);
    const DWORD start = timeGetTime();
    // Polls every 2 ms while the configuring bit is set and gives up once 100 ms have passed since
    // the first read. A status read that fails leaves the previous value in status.
    while (status & kConfiguring) {
        if (timeGetTime() - start >= 100)
            return log.line(kLevelError, "MPEG %d didn't configure sr=%x\n", e, status);
        Sleep(2);
        bus.status(&status);
    }
    // The status counts as a configuration error only when both bits of kConfigError are set; a
    // single bit passes on to the ready check.
    if ((status & kConfigError) == kConfigError)
        return log.line(kLevelError, "MPEG %d config error\n", e);
    uint16_t ready = 0;
    bus.data(&ready);
    if (ready != kReadyMessage)
        return log.line(kLevelError, "MPEG %d chip ready message error=%x sr=%x\n", e, ready, status);

    // Puts the last start or stop exactly kStartStopSpacingMs back, so the echo of the ready word
    // passes the spacing check without sleeping.
    s.encoder_start_stop_ms[e].store(timeGetTime() - kStartStopSpacingMs);
    send(slot, bd, s, e, {kReadyMessage}, log);
    log.verbose("MPEG dev %d code loaded and TX ack received\n", e);

    const uint32_t flags = bd.info.encoders.flags[e];
    // Mode 2 selects the lower three rows of encoder_channel_count's table.
    const int mode = (flags & QMB_ENCODER_FLAG_MODE2) ? 2 : 1;
    const uint32_t memory = bd.info.encoders.memory[e];
    const int gop_m = cfg.max_gop_m;
    const int channels =
        encoder_channel_count(gop_m, mode, memory, bd.type, bd.board_revision, bd.info.assembly);
    // The count is kept in SlotState, and the per-channel loop below also runs over it.
    s.encoder_channels[e] = channels;
    log.verbose("Chan size=%d, mode=%d, MAX_GOPM=%d, MBits=%d, index=%d\n", channels, mode, gop_m,
                static_cast<int>(uint64_t{memory} * 8 / 0x100000), 0);
    // Narrows to 16 bits for the command words.
    const auto u = [](int v) { return static_cast<uint16_t>(v); };
    send(slot, bd, s, e, {0x8005, u(mode)}, log);
    send(slot, bd, s, e, {0x8007, u(static_cast<int>(uint64_t{memory} * 8 / 0x100000))}, log);
    send(slot, bd, s, e, {0x800B, u(channels)}, log);
    send(slot, bd, s, e, {0x800D, u(gop_m)}, log);
    send(slot, bd, s, e, {0x8025, 0}, log);
    send(slot, bd, s, e, {0x8027, 255}, log);
    send(slot, bd, s, e, {0x8029, 0, 255}, log);
    send(slot, bd, s, e, {0xA005, 1}, log);
    send(slot, bd, s, e, {0xA007, 0}, log);
    send(slot, bd, s, e, {0xA009, 1}, log);
    send(slot, bd, s, e, {0xA00B, 16, 17}, log);
    send(slot, bd, s, e, {0xA011, 15}, log);
    send(slot, bd, s, e, {0xA02B, 1}, log);
    send(slot, bd, s, e, {0xA019, 3}, log);
    send(slot, bd, s, e, {0xA029, 16}, log);
    if (mode == 2) {
        send(slot, bd, s, e, {0xC017, 17, 255, 17, 255}, log);
        send(slot, bd, s, e, {0xC031, 1}, log);
        send(slot, bd, s, e, {0xC033, 4, 2, 2}, log);
        send(slot, bd, s, e, {0xC047, 0}, log);
        send(slot, bd, s, e, {0xC041, 112, 128, 128}, log);
        send(slot, bd, s, e, {0xC04B, 1}, log);
    }
    if (flags & QMB_ENCODER_FLAG_AUDIO) {
        log.verbose("Audio: chipNum = %d\n", e);
        send(slot, bd, s, e, {0xD00B, 1}, log);
        send(slot, bd, s, e, {0xD00D, 64}, log);
        send(slot, bd, s, e, {0xB021, 12}, log);
        // The channel number goes in from bit 7 up: channel 15 turns 0xB803 into 0xBF83.
        for (int ch = 0; ch < 16; ++ch)
            send(slot, bd, s, e, {u(0xB803 | ch << 7), 0}, log);
    }
    const uint32_t v = kPackedFields;
    // Uses the same channel placement: channel 3 turns 0xA80F into 0xA98F. The 0xA84D command
    // splits kPackedFields into bits 0–2, 3–8, 9–15, 16–23 and 24–31.
    for (int ch = 0; ch < channels; ++ch) {
        send(slot, bd, s, e, {u(0xA80F | ch << 7), 2, u(kGopN), u(gop_m)}, log);
        send(slot, bd, s, e, {u(0xA817 | ch << 7), cfg.mpeg}, log);
        send(slot, bd, s, e,
             {u(0xA84D | ch << 7), u(v & 7), u((v >> 3) & 0x3F), u((v >> 9) & 0x7F), u((v >> 16) & 0xFF),
              u((v >> 24) & 0xFF)},
             log);
        if (mode == 2) {
            send(slot, bd, s, e, {u(0xC845 | ch << 7), 1}, log);
            send(slot, bd, s, e, {u(0xC847 | ch << 7), 128}, log);
            send(slot, bd, s, e, {u(0xC82F | ch << 7), 10}, log);
        }
    }
    // Puts the last start or stop 500 ms back, so the first command after the load still waits
    // about 1000 ms of the 1500 ms spacing.
    s.encoder_start_stop_ms[e].store(timeGetTime() - 500);
    return 0;
}

} // namespace

int encoder_channel_count(int gop_m, int mode, uint32_t memory_bytes, uint16_t type, int board_revision,
                          int assembly)
{
    // Rows are GOP M 1 to 3 for mode 1, then GOP M 1 to 3 for mode 2. The column comes from the
    // chip memory.
    static constexpr int kTable[6][5] = {
        {2, 4, 9, 16, 16}, {1, 4, 9, 16, 16}, {1, 2, 8, 16, 16},
        {0, 1, 4, 16, 16}, {0, 1, 4, 9, 16},  {0, 1, 4, 9, 16},
    };
    if (type == 0x100 && board_revision == 1 && assembly < 3 && mode == 1)
        return 4;
    int column = 0;
    // Example: 32 MiB gives 0x2000000 × 8 / 0x4000000 = 4, and 4 >> 2 == 1 picks column 2. With
    // GOP M 2 in mode 1 that is row 1, which gives 9 channels. The highest set bit wins, so 6 also
    // gives column 2. A value of 0, or of 32 and above, leaves column 0.
    const uint64_t scaled = uint64_t{memory_bytes} * 8 / 0x4000000;
    for (int k = 4; k >= 0; --k)
        if ((scaled >> k) == 1) {
            column = k;
            break;
        }
    // GOP M is clamped to 1..3: 0 reads as 1 and 5 reads as 3.
    const int m = gop_m < 1 ? 1 : gop_m > 3 ? 3 : gop_m;
    return kTable[(mode == 2 ? 3 : 0) + m - 1][column];
}

int at204x_rx_fifo(int slot, core::DeviceRecord& bd, SlotState& s, int encoder, const uint16_t* words,
                   int count, core::DebugLog& log)
{
    // 56 words are 112 bytes, which fill command block bytes 128..239.
    if (count < 0 || count > kCommandWordsMax || s.mailbox == nullptr)
        return QMB_ERR_VALUE;
    // The DWORD subtraction stays correct across a timeGetTime wrap. Example: a last start at 1000
    // and now 1400 gives since = 400, so the code sleeps 1100 ms.
    const DWORD since = timeGetTime() - s.encoder_start_stop_ms[encoder].load();
    if (since < kStartStopSpacingMs) {
        log.line(core::kLevelEncoderCommand, "enc %d cmd delay %u ms", encoder,
                 static_cast<unsigned>(kStartStopSpacingMs - since));
        Sleep(kStartStopSpacingMs - since);
    }
    const int first = count > 0 ? words[0] : 0;
    // The semaphore is taken only after the spacing sleep, so the wait does not hold other
    // commands on the slot.
    if (int r = threads::command_semaphore(slot, threads::CommandSemaphoreOp::take, bd.command_timeout_ms);
        r != 0) {
        log.line(kLevelError, "do_mutex in at204x %ld RxFifo 0x%04x error %ld\n", static_cast<long>(encoder),
                 first, static_cast<long>(r));
        return r;
    }
    log.line(core::kLevelEncoderCommand, "At204x command processing enc=%d cmd=0x%x count=%d\n", encoder,
             first, count);
    uint32_t result = 0;
    // The encoder goes in the high half of the command word and the word count in the low half:
    // encoder 1 with 3 words gives 0x00010003. The words are copied as raw bytes from offset 128,
    // count × 2 bytes.
    const int r = s.mailbox->command(
        lay::command::at204xCommand, static_cast<uint32_t>(encoder) << 16 | static_cast<uint32_t>(count),
        [&](const board::WordBlock& cb) {
            cb.copy_in(kCommandBytes, reinterpret_cast<const uint8_t*>(words),
                       static_cast<uint32_t>(count) * 2);
        },
        &result);
    if (r == QMB_ERR_TIMEOUT)
        log.line(kLevelError, "timeout At204x command enc=%d cmd=0x%x count=%d\n", encoder, first, count);
    // A command the chip refused is written down; its callers go on as with one it took.
    else if (result != 0)
        log.line(kLevelError, "At204x command enc=%d cmd=0x%x count=%d rejected (%d)\n", encoder, first,
                 count, static_cast<int>(result));
    // Reached on every path that took the semaphore, whatever the mailbox returned.
    threads::command_semaphore(slot, threads::CommandSemaphoreOp::give);
    // Only a timeout reaches the caller; every other mailbox result and any chip rejection return
    // 0.
    return r == QMB_ERR_TIMEOUT ? r : 0;
}

int load_encoder_chips(int slot, core::DeviceRecord& bd, SlotState& s, const core::LoadConfig& config,
                       const core::BringUpConfig& bring_up, core::DebugLog& log)
{
    std::vector<uint8_t> image;
    if (!config.mpeg_file.empty()) {
        if (read_firmware_file(config.mpeg_file, kMpegMax, image) != 0) {
            log.line(core::kLevelAlways, "LoadMPEG: %s not found (MPEG File)", config.mpeg_file.c_str());
            return -1;
        }
        log.line(core::kLevelInfo, "MPEG file %s = %d bytes\n", config.mpeg_file.c_str(),
                 static_cast<int>(image.size()));
    } else {
        load_firmware_resource("TOKA-MPEG", kMpegMax, image, log);
    }
    // Catches a failed resource load as well as an empty file, since both leave the image empty.
    if (image.empty())
        return log.line(kLevelError, "LoadMPEG: MPEG LoadResource failed\n");
    // The block write goes in 16-bit pairs: an odd byte count is padded.
    if (image.size() % 2)
        image.push_back(0);
    const int encoders = bd.info.encoders.count;
    // Each attempt resets every chip and reprograms the PLX registers. The first encoder that
    // fails ends the attempt, and the next attempt starts again at encoder 0.
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        plx_local_reset(s);
        log.verbose("MPEG Reset Done, attempt %d\n", attempt);
        plx_write(s, 0x04, plx_read(s, 0x04) | 1u);
        plx_write(s, 0x08, (plx_read(s, 0x08) & ~(1u << 31)) | 0x13000000u);
        plx_write(s, 0x0C, plx_read(s, 0x0C) | 1u << 4);
        plx_write(s, 0x18, (plx_read(s, 0x18) & ~0x3Fu) | 0x141u);
        bool all = true;
        // With zero encoders the loop never runs, and the first attempt succeeds.
        for (int e = 0; e < encoders && all; ++e) {
            all = load_mpeg(slot, bd, s, e, image, bring_up, log) == 0;
            if (all)
                Sleep(1);
        }
        if (all) {
            // These register values are written only once every chip has loaded.
            plx_write(s, 0x68, 0x000D0000u);
            plx_write(s, 0x0C, plx_read(s, 0x0C) | 0xC0u);
            plx_write(s, 0x80, 0x2C41);
            plx_write(s, 0x94, 0x2C41);
            plx_write(s, 0x90, 8);
            plx_write(s, 0xA4, 0);
            plx_write(s, 0xA8, 0x101);
            return 0;
        }
    }
    return -1;
}

} // namespace qmb::bringup

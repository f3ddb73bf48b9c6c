// The AT204x encoder chips on the PLX local bus: four windows of 0x20000 bytes, each with 16-bit
// registers: status (0x18000, read), control (0x10000, write), data out (0x8000, read) and data in
// (0x4000, write).
//
// Load handshake: control 2 starts loading the chip's SDRAM, the firmware's words follow on data
// in, control 1 ends it. The chip then configures for a while (status bit 0x100), checks the image
// (mpeg_image.h) and, when it is good, puts its ready message 0x8003 in data out; a bad image sets
// the configuration error bits 0x4040. The PLX bridge's local reset returns every chip to its
// power-on state (no firmware).
//
// Once running, a chip takes commands through its receive FIFO (the DSP relays the host's): word
// 0 is the command code; a code with bit 11 set is a channel command, its channel in bits 7-10.
// Each chip keeps a log of the last commands it took (at204x::kept_commands) and, per channel,
// the arguments of the last command of each code (the interpreter's state: coding mode, quality, rate
// control, GOP, frame rate and mask, region, on/pause, audio, watermark, decoder window placement...).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "vboard/bounded_log.h"
#include "vboard/register_handler.h"

namespace vboard::boardfw {

namespace at204x {
inline constexpr uint32_t window = 0x20000;
inline constexpr uint32_t status = 0x18000;
inline constexpr uint32_t control = 0x10000;
inline constexpr uint32_t data_out = 0x8000;
inline constexpr uint32_t data_in = 0x4000;
inline constexpr uint16_t control_load_start = 2; // SDRAM_SCH_START
inline constexpr uint16_t control_load_end = 1;   // SDRAM_ACCESS_ENA
inline constexpr uint16_t status_configuring = 0x100;
inline constexpr uint16_t status_config_error = 0x4040;
inline constexpr uint16_t status_ready = 0x0040; // no error pair, not configuring
inline constexpr uint16_t ready_message = 0x8003;
inline constexpr uint32_t configure_ms = 20;
inline constexpr unsigned channels = 16;
inline constexpr size_t kept_commands = 512; // more than a bring-up sends a chip
constexpr bool channel_command(uint16_t code)
{
    return code & 0x0800;
}
constexpr unsigned channel_of(uint16_t code)
{
    return (code >> 7) & 0xF;
}
constexpr uint16_t base_code(uint16_t code)
{
    return channel_command(code) ? uint16_t(code & ~(0xF << 7)) : code;
}
static_assert(base_code(0xA80F | 3 << 7) == 0xA80F && channel_of(0xA80F | 3 << 7) == 3);
static_assert(!channel_command(0xA00B) && channel_command(0xC803));
} // namespace at204x

// How a chip fails its loads (a knob): the next `attempts` loads fail this way.
enum class LoadFailure
{
    none,
    never_configures, // status stays 0x140
    config_error,     // 0x4040
    wrong_ready,      // data out is not 0x8003
};

enum class ChipState
{
    reset,
    loading,
    configuring,
    failed,
    running,
};

struct ChipCommand
{
    std::vector<uint16_t> words;
    bool rejected = false;
};

class EncoderChip
{
public:
    uint16_t read(uint32_t offset, int64_t now_ms);
    void write(uint32_t offset, uint16_t value, int64_t now_ms);
    void reset();
    // The receive FIFO: false when the chip rejects the command (not running, or a knob).
    bool command(const std::vector<uint16_t>& words);

    ChipState state() const;
    // The commands the chip took, oldest first (the last kept_commands of them); how many it took
    // in all, and those from number `first` on.
    std::vector<ChipCommand> commands() const { return log_.entries(); }
    uint64_t command_count() const { return log_.total(); }
    std::vector<ChipCommand> commands_since(uint64_t first) const { return log_.since(first); }
    // Arguments of the last command of `code` (channel code without its channel bits) on a channel,
    // or of a chip-wide command (channel ignored).
    std::optional<std::vector<uint16_t>> last(uint16_t code, unsigned channel = 0) const;
    uint64_t loads() const;

    void fail_loads(LoadFailure how, unsigned attempts);
    void reject_code(std::optional<uint16_t> code);

private:
    void finish_configuring(int64_t now_ms);

    mutable std::mutex mutex_;
    ChipState state_ = ChipState::reset;
    std::vector<uint16_t> received_;
    int64_t configured_at_ = 0;
    uint16_t status_ = 0;
    uint16_t data_out_ = 0;
    uint64_t loads_ = 0;
    LoadFailure failure_ = LoadFailure::none;
    unsigned failures_left_ = 0;
    LoadFailure this_load_ = LoadFailure::none;
    std::optional<uint16_t> reject_;
    BoundedLog<ChipCommand> log_{at204x::kept_commands};
    std::map<uint16_t, std::vector<uint16_t>> chip_state_;
    std::map<uint16_t, std::vector<uint16_t>> channel_state_[at204x::channels];
};

// Local-bus window 0 of the PLX bridge: the encoder chips the board has (a window without a chip
// reads all ones and ignores writes).
class LocalBus : public RegisterHandler
{
public:
    explicit LocalBus(unsigned chips, std::function<int64_t()> now_ms);
    uint32_t read(uint32_t offset, unsigned width_bytes) override;
    void write(uint32_t offset, uint32_t value, unsigned width_bytes) override;

    void reset(); // the PLX local reset
    unsigned chip_count() const { return unsigned(chips_.size()); }
    EncoderChip& chip(unsigned n) { return *chips_.at(n); }

private:
    std::function<int64_t()> now_ms_;
    std::vector<std::unique_ptr<EncoderChip>> chips_;
};

} // namespace vboard::boardfw

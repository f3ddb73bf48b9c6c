// The encoder chips' coding engine: what the AT204x chips make of the host's commands. For each
// running chip (its bit in the running mask) and each channel switched on (0xA803 1) the engine
// takes the camera routed to the channel, renders it at the channel's region size and codes it in
// the channel's mode: 4 is MPEG-4 with the board's watermark, 0 motion JPEG (intra only; a picture
// longer than one PES packet goes out as consecutive sub-packets), 1-3 MPEG-1, MPEG-2 and H.263
// through the codec library's encoders (chip_video_coder.h). Chips with audio also code
// each enabled audio input's tone as IMA ADPCM blocks. Packets go into the encoder ring with the
// raw header the DSP writes, and event 0 tells the host.
//
// Pacing: frame slots at the video standard's rate (25 PAL, 30 NTSC) from the chip's start, on
// the process clock; a channel codes the slots its frame rate (or, in frame-mask mode, its mask)
// selects. Running on its own thread the engine skips slots it could not code in time and counts
// them, as a loaded chip drops frames; time stamps stay those of the slots, read from the board's
// clock as it stood at the slot even when the host has set it since. Stepped (run_until) it codes
// every due slot, for exact tests.
//
// The audio-only board has no chips on a local bus: its DSP codes each audio input's tone itself
// while the audio engine runs (audioCommand), one block per input at each block time, into the
// slots of NEBAudioSM.
//
// Every packet put or dropped goes into the packet log, the oracle of the recorder's tests; it keeps
// the last kept_packets of them (an engine codes for as long as the client runs).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "vboard/boardfw/board_firmware.h"
#include "vboard/boardfw/ima_adpcm.h"
#include "vboard/boardfw/packet_ring_writer.h"
#include "vboard/boardfw/raw_packet.h"
#include "vboard/bounded_log.h"

namespace vboard {
class Mpeg4Encoder;
}

namespace vboard::boardfw {

class ChipVideoCoder;

inline constexpr uint32_t audio_sample_rate = 8000;
inline constexpr unsigned audio_channel_base = 16; // audio input n is channel 16 + n

struct PacketLogEntry
{
    unsigned chip = 0;
    unsigned channel = 0; // 0-15 video, 16 + n audio input n
    bool key = false;     // a group of pictures starts here (audio: every block)
    bool motion = false;  // the camera's scripted motion (descriptor bit 8 clear)
    uint8_t stream_id = 0;
    uint32_t length = 0;   // bytes put in the ring
    uint32_t checksum = 0; // FNV-1a of the payload (what the header repair never touches)
    uint32_t payload_length = 0;
    uint32_t ticks = 0; // capture time, 900 Hz
    uint16_t date = 0;
    int64_t at_ms = 0; // process time of the slot
    RingPut put = RingPut::ok;
    uint32_t sequence = 0; // the ring's produced count before this packet (when put)
};

uint32_t payload_checksum(std::span<const uint8_t> bytes);

struct EncoderEngineOptions
{
    // Region size when the host programmed none (a 16-window page's window).
    int default_width = 192;
    int default_height = 144;
    // Intra-only pictures longer than this go out as sub-packets.
    uint32_t largest_sub_packet = raw_packet::largest_sub_packet;
};

// What a channel is set to, read from its chip's interpreter state.
struct ChannelProgram
{
    bool on = false;
    int mode = 4;
    int quality = 5;
    int gop_n = 10;
    int width = 192, height = 144;
    int frame_rate = 1, frame_rate_base = 1; // slots: one coded every rate / base
    bool mask_mode = false;
    uint32_t frame_mask = 0;
    int slots_per_second = 25;
    bool watermark = false;
    int watermark_level = 0;
    std::array<uint8_t, 16> watermark_value{};
};
ChannelProgram channel_program(const EncoderChip& chip, unsigned channel,
                               const EncoderEngineOptions& options);
// Whether a channel codes frame slot `slot` (counted from the chip's start).
bool slot_selected(const ChannelProgram& program, uint64_t slot);

class EncoderEngine
{
public:
    EncoderEngine(BoardFirmware& firmware, EncoderEngineOptions options = {});
    ~EncoderEngine();
    EncoderEngine(const EncoderEngine&) = delete;
    EncoderEngine& operator=(const EncoderEngine&) = delete;

    // Paced on a thread of its own until stop() (or destruction).
    void start();
    void stop();
    // Stepped: codes every slot due up to process time `ms` (no skipping).
    void run_until(int64_t ms);

    static constexpr size_t kept_packets = 8192;
    std::vector<PacketLogEntry> log() const { return log_.entries(); }
    struct Stats
    {
        uint64_t packets = 0;
        uint64_t skipped = 0; // pictures not coded in time
        uint64_t dropped = 0; // packets that found the ring or the buffer full
    };
    Stats stats() const;

private:
    struct Channel
    {
        ChannelProgram program;
        std::unique_ptr<Mpeg4Encoder> mpeg4;
        std::unique_ptr<ChipVideoCoder> video; // modes 0-3
        uint32_t pictures = 0;                 // since the coder was made: the GOP counts from here
        std::map<int64_t, int64_t> capture_ms; // pictures a coder still holds, by number
        uint32_t previous_length = raw_packet::no_previous;
        bool refused = false; // the core cannot code the program: no pictures until it changes

        // A new group of pictures with a coder made afresh.
        void restart();
    };
    struct Audio
    {
        ImaAdpcmEncoder coder;
        uint64_t blocks = 0;
        uint32_t previous_length = raw_packet::no_previous;
    };
    struct Chip
    {
        bool running = false;
        int64_t start_ms = 0;
        uint64_t next_slot = 0;
        std::array<Channel, 16> channels;
        std::map<unsigned, Audio> audio;
    };

    // The audio-only board: one block per audio input each block time, into NEBAudioSM's slots.
    struct AudioOnly
    {
        uint64_t start = 0; // the ring's start count this run began at (0: none yet)
        int64_t start_ms = 0;
        uint64_t rounds = 0;
        std::array<ImaAdpcmEncoder, 4> coders;
    };

    void run_locked(int64_t ms, bool skip_late);
    void run_audio_only(int64_t ms);
    void run_chip(unsigned n, Chip& chip, int64_t ms, bool skip_late, const BoardFirmware::RingBlocks& ring);
    void code_picture(unsigned n, Chip& chip, unsigned c, uint64_t slot, int64_t at_ms,
                      const BoardFirmware::RingBlocks& ring);
    void code_audio(unsigned n, unsigned input, Audio& audio, int rate_code, int64_t at_ms,
                    const BoardFirmware::RingBlocks& ring);
    RingPut deliver(const BoardFirmware::RingBlocks& ring, std::span<const uint8_t> packet,
                    PacketLogEntry entry, uint32_t descriptor);
    // The camera a channel sees: its number modulo the board's inputs. Motion per camera and the
    // tone of each audio input are the board's (BoardFirmware).
    unsigned camera_of(unsigned channel) const;
    void thread_body();

    BoardFirmware& firmware_;
    const EncoderEngineOptions options_;
    mutable std::mutex mutex_;
    std::vector<Chip> chips_;
    PacketRingWriter ring_;
    uint64_t ring_run_ = ~uint64_t(0);
    AudioOnly audio_only_;
    BoundedLog<PacketLogEntry> log_{kept_packets};
    Stats stats_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One engine per board with encoder chips, on its board's firmware (installed as needed), paced on
// its own thread; kept with the machine and stopped before the firmware goes.
void install_encoder_engines(Machine& machine);
EncoderEngine* encoder_engine_of(Machine& machine, unsigned index);

} // namespace vboard::boardfw

// The decoder engine of encoder/decoder chip 0: what the board does with the packets the host
// places in the decode ring.
//
// The ring (DecSM): word 0 the running state the board writes, word 1 the host's write index w,
// word 2 the board's read index r, words 3 + i the offset in DecDMA of slot i's bytes and words
// 259 + i their length (the packet and the 32 zero bytes the host writes after it).
//
// r is the read index: the slot the chip takes next (the one it is taking), every slot before it
// taken, so the ring holds (w - r) & 0xFF slots still to be taken and an empty ring has r = w.
// After the decoder start the board sets the state to 1 and r to 0, and takes slot 0 as soon as
// the host fills it (at once, paused or not: the still a paused player shows); every later slot is
// taken when its picture is due. Taking a slot shows its picture, then moves r past it: its room
// is the host's again, and the board tells the host so (event 1). A host that drops the slots after
// r (its flush) leaves slot r to the chip, which takes it as it took every other.
//
// When a picture is due: at its time stamp, on the channel's clock (decoder_engine_pace.h), at the
// speed of the trick-play code in force: 256 normal, 289 and 290 two and four times as fast, 321
// and 322 half and a quarter; 128 pauses; 96 shows one more picture and pauses; 512 takes the
// slots as fast as it can. Every trick-play command starts the channels' clocks again at their
// next pictures, so a paused chip does not make up for the pause and the first picture after a
// jump (which the host makes with a pause around its flush) is shown at once.
//
// Each slot is checked before the chip sees it: inside DecDMA, the packet's start code, its length
// field (bytes 24-26) against the slot's length (a packet whose stuffing the host dropped still
// counts it there), and the 32 zero bytes. A bad slot is logged and passed over at once, as the
// chip skips what it cannot parse. A good one is decoded (the chip's codec for the channel, as the
// host set it with the channel's 0xC803 command) and its picture drawn into the decoder's output
// frame at the window whose stream id command names the channel, scaled and placed as the
// window commands (0xC809 on/off, 0xC80D stream id, 0xC821 scale codes, 0xC823 offset in 16-pixel
// units, 0xC021 zoom of window 0) placed it. The output frame is what the FPGA takes as the
// decoder's picture.
//
// The engine is a chip of its own: on the board it runs beside the DSP. Paced, it has its own
// thread on the process clock; stepped (tests), `poll` and `take_one` are called directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vboard/boardfw/decoder_engine_pace.h"
#include "vboard/boardfw/shared_words.h"
#include "vboard/bounded_log.h"
#include "vboard/encoder/picture.h"
#include "vboard/firmware/dsp_bus.h"

namespace mediakit {
class VideoDecoder;
}

namespace vboard::boardfw {

namespace decoder {
inline constexpr uint32_t state = 0;
inline constexpr uint32_t write_index = 1;
inline constexpr uint32_t read_index = 2;
inline constexpr uint32_t offsets = 3;
inline constexpr uint32_t lengths = 259;
inline constexpr uint32_t slots = 256;
inline constexpr uint32_t trailer = 32; // zero bytes after each packet
inline constexpr uint32_t frame_width = 720;
inline constexpr unsigned windows = 16;
static_assert(offsets * 4 == 12 && lengths * 4 == 1036 && (lengths + slots) * 4 == 2060);

// The chip's window commands (channel commands: the window in bits 7-10).
inline constexpr uint16_t cmd_mode = 0xC803;
inline constexpr uint16_t cmd_display = 0xC809;
inline constexpr uint16_t cmd_priority = 0xC80B;
inline constexpr uint16_t cmd_stream = 0xC80D;
inline constexpr uint16_t cmd_scale = 0xC821;
inline constexpr uint16_t cmd_offset = 0xC823;
inline constexpr uint16_t cmd_zoom = 0xC021;
inline constexpr uint16_t cmd_deinterlace = 0xC025;
// Size of a picture `size` pixels long shown at scale code `code` (0 whole, 4 two thirds, 1 half,
// 2 a third, 3 a quarter).
int scaled_size(int size, unsigned code);
} // namespace decoder

struct DecoderKnobs
{
    bool stall = false;                   // the chip takes nothing
    uint32_t slow_ms = 0;                 // every slot takes that much longer
    bool read_index_out_of_range = false; // r published with bit 8 set (a board fault)
};

// One slot the engine took.
struct ConsumedSlot
{
    uint32_t slot = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    uint8_t stream_id = 0;
    unsigned channel = 0;
    unsigned kind = 0;
    uint32_t checksum = 0; // FNV-1a of the packet bytes (the slot without its trailer)
    bool decoded = false;  // a picture came out
    std::string error;     // why the slot was passed over (empty: it was good)
};

// The decoder's pictures are 4:2:0 pictures like the cameras'.
using DecodedPicture = Picture;

// Where a window shows its channel in the output frame.
struct WindowPlacement
{
    unsigned window = 0;
    unsigned channel = 0;
    int x = 0, y = 0; // pixels
    unsigned scale_h = 0, scale_v = 0;
    bool zoom = false;
};

class DecoderEngine
{
public:
    // Chip 0's interpreter state: the arguments of the last command of a code (channel commands
    // by window), none when the host never sent it.
    using ChipState = std::function<std::optional<std::vector<uint16_t>>(uint16_t code, unsigned channel)>;

    DecoderEngine(const firmware::DspBus& bus, ChipState chip_state, std::function<int64_t()> now_ms);
    ~DecoderEngine();
    DecoderEngine(const DecoderEngine&) = delete;
    DecoderEngine& operator=(const DecoderEngine&) = delete;

    // DecSM as the firmware found it at boot (invalid: the host made none).
    void attach(SharedWords dec_sm);
    // The decoder commands. start: DecDMA at its DSP address; frame height 480 or 576.
    bool start(uint32_t dec_dma_address, uint32_t dec_dma_size, int frame_height);
    void stop();
    void set_mode(uint32_t code);
    void reset(); // a DSP restart

    // Takes the slots due by the board time now; the number taken.
    unsigned poll();
    // Stepped: the next slot whatever the pace (not while stalled or stopped); false when none
    // waits.
    bool take_one();
    // Decoder-space events to raise since the last call (the firmware raises them on its thread).
    uint64_t take_events() { return events_.exchange(0); }

    // Paced operation on a thread of its own.
    void start_thread();
    void stop_thread();

    void set_knobs(const DecoderKnobs& knobs);
    bool running() const;
    uint32_t mode() const;
    // The last slots taken, oldest first (at most kept_slots: a board plays for months).
    std::vector<ConsumedSlot> consumed() const;
    static constexpr size_t kept_slots = 1024;
    DecodedPicture output() const;
    std::optional<DecodedPicture> last_picture(unsigned channel) const;
    std::vector<WindowPlacement> windows() const;

private:
    bool take_locked(int64_t now);
    uint32_t waiting_locked() const;
    bool due_locked(int64_t now) const;
    void decode_locked(ConsumedSlot& slot, const std::vector<uint8_t>& packet, size_t payload_start,
                       size_t payload_end);
    void draw_locked(unsigned channel, const DecodedPicture& picture);
    std::vector<WindowPlacement> windows_locked() const;
    void clear_output_locked(int height);

    const firmware::DspBus& bus_;
    const ChipState chip_state_;
    const std::function<int64_t()> now_ms_;
    mutable std::mutex mutex_;
    SharedWords dec_sm_;
    uint32_t dma_address_ = 0, dma_size_ = 0;
    bool running_ = false;
    uint32_t mode_ = decoder::mode_normal;
    uint32_t r_ = 0;
    bool shown_since_start_ = false; // the start's first picture is not paced
    decoder::ChannelClocks clocks_;
    int64_t not_before_ms_ = 0; // a slow chip's next take
    DecoderKnobs knobs_;
    BoundedLog<ConsumedSlot> consumed_{kept_slots};
    DecodedPicture output_;
    std::map<unsigned, DecodedPicture> last_;
    struct ChannelDecoder;
    std::map<unsigned, std::unique_ptr<ChannelDecoder>> decoders_;
    std::atomic<uint64_t> events_{0};
    std::atomic<bool> thread_stop_{false};
    std::thread thread_;
};

} // namespace vboard::boardfw

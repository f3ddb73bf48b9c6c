/*
 * Turns each encoder chip's last programmed commands into coded video and audio packets and puts
 * them in the firmware's packet ring, on a timeline counted from the moment the chip starts
 * running. run_locked is called from a background thread every 5 ms, which skips late slots, or
 * from run_until, which codes every due slot, and both hold mutex_. It resets state when the
 * ring's run changes, restarts chips that have just begun running, and hands each one to run_chip.
 * run_chip reads every channel's program, codes audio blocks whose samples are complete and walks
 * picture slots up to the given time. code_picture and code_audio build raw packets, and deliver
 * counts and logs them. Audio-only boards go through a separate path fed by the audio ring.
 */
#include "vboard/boardfw/encoder_engine.h"

#include <algorithm>
#include <stdexcept>

#include "base/clock/process_clock.h"
#include "vboard/boardfw/chip_video_coder.h"
#include "vboard/encoder/camera_picture_source.h"
#include "vboard/encoder/mpeg4_encoder.h"

namespace vboard::boardfw {

namespace {
// The chip's command codes (channel codes without their channel bits).
constexpr uint16_t code_on = 0xA803;
constexpr uint16_t code_mode = 0xA807;
constexpr uint16_t code_quality = 0xA80B;
constexpr uint16_t code_gop = 0xA80F;
constexpr uint16_t code_region = 0xA847;
constexpr uint16_t code_frame_rate = 0xA849;
constexpr uint16_t code_frame_mask = 0xA851;
constexpr uint16_t code_mask_mode = 0xA037;
constexpr uint16_t code_standard = 0xA003;
constexpr uint16_t code_watermark_on = 0xA01B;
constexpr uint16_t code_watermark_level = 0xA01D;
constexpr uint16_t code_watermark_value = 0xA01F;
constexpr uint16_t code_audio_enable = 0xB803;
constexpr uint16_t code_audio_rate = 0xB021;

constexpr uint32_t type_video = 2;
constexpr uint32_t type_audio = 3;
constexpr uint32_t descriptor_no_motion = 0x100;
constexpr int default_audio_rate = 12;
constexpr int64_t thread_period_ms = 5;

// A command never given, or one with too few arguments, gives nullopt, so callers' value_or
// defaults apply and comparisons such as == 1 come out false.
std::optional<uint16_t> arg(const std::optional<std::vector<uint16_t>>& args, size_t i)
{
    if (!args || args->size() <= i)
        return std::nullopt;
    return (*args)[i];
}

// Rounds down: at 30 slots a second, slot 1 is at start + 33 ms and slot 2 at start + 66 ms.
int64_t slot_ms(int64_t start, uint64_t slot, int per_second)
{
    return start + int64_t(slot * 1000 / uint64_t(per_second));
}

// Decides whether a channel's coder must be rebuilt. on, the frame rate pair, frame_mask and
// mask_mode are left out, so changing which slots get coded keeps the running group of pictures.
bool same_coding(const ChannelProgram& a, const ChannelProgram& b)
{
    return a.mode == b.mode && a.quality == b.quality && a.gop_n == b.gop_n && a.width == b.width &&
           a.height == b.height && a.slots_per_second == b.slots_per_second && a.watermark == b.watermark &&
           a.watermark_level == b.watermark_level && a.watermark_value == b.watermark_value;
}
} // namespace

// XORs in each byte and then multiplies, so byte order matters; an empty span returns the starting
// value.
uint32_t payload_checksum(std::span<const uint8_t> bytes)
{
    uint32_t h = 2166136261u;
    for (uint8_t b : bytes)
        h = (h ^ b) * 16777619u;
    return h;
}

// Codes such as the standard, mask mode and watermark are read chip-wide with no channel; the
// others per channel. Without commands, mode is 4 and quality 5.
ChannelProgram channel_program(const EncoderChip& chip, unsigned channel, const EncoderEngineOptions& options)
{
    ChannelProgram p;
    p.width = options.default_width;
    p.height = options.default_height;
    p.on = arg(chip.last(code_on, channel), 0) == 1;
    p.mode = arg(chip.last(code_mode, channel), 0).value_or(4);
    p.quality = arg(chip.last(code_quality, channel), 0).value_or(5);
    // The second argument, held to at least 1 because code_picture uses gop_n as a modulus.
    if (auto gop = chip.last(code_gop, channel))
        p.gop_n = std::max<int>(1, arg(gop, 1).value_or(10));
    if (auto region = chip.last(code_region, channel)) {
        // Arguments 2 and 3 count 16-pixel units: 45 and 36 give 720 x 576.
        const int w = arg(region, 2).value_or(0) * 16, h = arg(region, 3).value_or(0) * 16;
        // A region the coder cannot take keeps the default size.
        if (w >= 16 && w <= 720 && h >= 16 && h <= 576) {
            p.width = w;
            p.height = h;
        }
    }
    if (auto rate = chip.last(code_frame_rate, channel)) {
        // Both are held to at least 1, so slot_selected never takes a modulus of zero.
        p.frame_rate_base = std::max<int>(1, arg(rate, 0).value_or(1));
        p.frame_rate = std::max<int>(1, arg(rate, 1).value_or(1));
    }
    // 480 gives 30 slots a second and any other value 25; a frame mask command below overrides
    // either.
    if (auto standard = chip.last(code_standard))
        p.slots_per_second = arg(standard, 1) == 480 ? 30 : 25;
    if (auto mask = chip.last(code_frame_mask, channel)) {
        p.slots_per_second = arg(mask, 0) == 30 ? 30 : 25;
        // Two 15-bit halves: argument 1 fills bits 0..14 and argument 2 bits 15..29, one bit for
        // each slot within a second.
        p.frame_mask =
            uint32_t(arg(mask, 1).value_or(0) & 0x7FFF) | uint32_t(arg(mask, 2).value_or(0) & 0x7FFF) << 15;
    }
    p.mask_mode = arg(chip.last(code_mask_mode), 0) == 1;
    p.watermark = arg(chip.last(code_watermark_on), 0) == 1;
    p.watermark_level = std::min<int>(4, arg(chip.last(code_watermark_level), 0).value_or(0));
    if (auto value = chip.last(code_watermark_value))
        for (size_t i = 0; i < 16 && i < value->size(); ++i)
            p.watermark_value[i] = uint8_t((*value)[i]);
    return p;
}

// In mask mode a slot is chosen by its bit within the second: with 25 slots, slot 27 reads bit 2.
bool slot_selected(const ChannelProgram& p, uint64_t slot)
{
    if (p.mask_mode)
        return (p.frame_mask >> (slot % uint64_t(p.slots_per_second))) & 1;
    // With base 1 and rate 3, slot * 1 % 3 < 1 picks slots 0, 3, 6 and so on.
    if (p.frame_rate_base >= p.frame_rate)
        return true;
    // One slot in every rate / base, the first slot among them.
    return (slot * uint64_t(p.frame_rate_base)) % uint64_t(p.frame_rate) < uint64_t(p.frame_rate_base);
}

// chips_ holds one Chip for each encoder chip of the board's population.
EncoderEngine::EncoderEngine(BoardFirmware& firmware, EncoderEngineOptions options)
    : firmware_(firmware), options_(options), chips_(firmware.population().encoder_chips)
{
}

EncoderEngine::~EncoderEngine()
{
    // The thread uses this object, so it is joined before any member goes away.
    stop();
}

void EncoderEngine::start()
{
    // Calling start again while the thread runs does nothing.
    if (thread_.joinable())
        return;
    stop_ = false;
    thread_ = std::thread([this] { thread_body(); });
}

void EncoderEngine::stop()
{
    // The thread reads stop_ once per pass, so join can wait for a whole pass and its 5 ms sleep.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void EncoderEngine::thread_body()
{
    while (!stop_) {
        {
            std::lock_guard lock(mutex_);
            // With skip_late, a thread that falls behind real time codes only the newest due slot.
            run_locked(firmware_.now_ms(), true);
        }
        process_clock::sleep_for(std::chrono::milliseconds(thread_period_ms));
    }
}

void EncoderEngine::run_until(int64_t ms)
{
    std::lock_guard lock(mutex_);
    // Stepped runs pass false, so every due slot is coded, however far behind.
    run_locked(ms, false);
}

void EncoderEngine::run_locked(int64_t ms, bool skip_late)
{
    // Chip 0's flags alone decide whether the whole board is audio-only.
    if (firmware_.population().encoder_flags[0] & encoder_flag_audio_only) {
        run_audio_only(ms);
        return;
    }
    const auto ring = firmware_.ring_blocks();
    if (!ring || !ring->bus)
        return;
    // A changed run number means a new run of the ring: the ring cursor and every chip's running
    // state start over.
    if (ring->run != ring_run_) {
        // The DSP started again: the host made a new EncSM and nothing is outstanding.
        ring_run_ = ring->run;
        ring_.reset();
        for (Chip& chip : chips_)
            chip.running = false;
    }
    const uint32_t running = firmware_.running_encoders();
    auto bus = firmware_.local_bus();
    for (unsigned n = 0; n < chips_.size(); ++n) {
        Chip& chip = chips_[n];
        // A chip counts as running only when its bit is set and the local bus shows it in the
        // running state; a null bus stops every chip.
        const bool now_running = (running >> n & 1) && bus && bus->chip(n).state() == ChipState::running;
        if (!now_running) {
            chip.running = false;
            continue;
        }
        if (!chip.running) {
            // A start begins every channel's group of pictures anew.
            chip.running = true;
            // The slot clock starts at this call's time, so slot 0 is due and coded in the same
            // call.
            chip.start_ms = ms;
            chip.next_slot = 0;
            for (Channel& c : chip.channels)
                c.restart();
            for (auto& [input, audio] : chip.audio)
                audio.blocks = 0;
        }
        run_chip(n, chip, ms, skip_late, *ring);
    }
}

void EncoderEngine::Channel::restart()
{
    // Drops both coders, so the next picture builds one from the current program; clearing refused
    // lets new settings be tried again.
    mpeg4.reset();
    video.reset();
    capture_ms.clear();
    pictures = 0;
    refused = false;
}

void EncoderEngine::run_chip(unsigned n, Chip& chip, int64_t ms, bool skip_late,
                             const BoardFirmware::RingBlocks& ring)
{
    const EncoderChip& encoder = firmware_.local_bus()->chip(n);
    // Programs are re-read on every call, so a new command takes effect from the next due slot.
    std::array<ChannelProgram, 16> programs;
    for (unsigned c = 0; c < 16; ++c)
        programs[c] = channel_program(encoder, c, options_);
    // Channel 0's program sets the slot rate for all 16 channels of the chip.
    const int per_second = programs[0].slots_per_second;

    // Audio first within a slot's time is not needed: packets go in time order per kind, and the
    // host orders nothing across channels.
    const BoardPopulation& population = firmware_.population();
    // Per-chip audio runs only when the chip has the audio flag and is not audio-only.
    if ((population.encoder_flags[n] & encoder_flag_audio) &&
        !(population.encoder_flags[n] & encoder_flag_audio_only)) {
        // The rate code is held to 8..12, 12 by default; a block holds 2 << code samples, so 12
        // gives 8192.
        const int rate =
            std::clamp<int>(arg(encoder.last(code_audio_rate), 0).value_or(default_audio_rate), 8, 12);
        for (unsigned input = 0; input < population.audio_inputs; ++input) {
            // An input never given an enable command counts as enabled.
            if (arg(encoder.last(code_audio_enable, input), 0).value_or(1) == 0)
                continue;
            Audio& audio = chip.audio[input];
            const uint64_t samples = uint64_t(2) << rate;
            // A block goes out once its last sample is captured.
            while (chip.start_ms + int64_t((audio.blocks + 1) * samples * 1000 / audio_sample_rate) <= ms)
                code_audio(n, input, audio, rate, chip.start_ms, ring);
        }
    }

    while (slot_ms(chip.start_ms, chip.next_slot, per_second) <= ms) {
        // next_slot moves on first, so a slot is late when the slot after it is due as well.
        const uint64_t slot = chip.next_slot++;
        // At 25 a second from start 0 with ms = 100, slots 0 and 1 are late because 40 and 80 are
        // due, and slot 2 is coded because 120 is not.
        const bool late = skip_late && slot_ms(chip.start_ms, chip.next_slot, per_second) <= ms;
        for (unsigned c = 0; c < 16; ++c) {
            Channel& channel = chip.channels[c];
            const ChannelProgram& p = programs[c];
            // Channels that are off or unselected are passed over without counting as skipped.
            if (!p.on || !slot_selected(p, slot))
                continue;
            if (late) {
                ++stats_.skipped;
                continue;
            }
            // A change of coding settings rebuilds the coder and starts a new group of pictures.
            if (!same_coding(channel.program, p))
                channel.restart();
            channel.program = p;
            code_picture(n, chip, c, slot, slot_ms(chip.start_ms, slot, per_second), ring);
        }
    }
}

unsigned EncoderEngine::camera_of(unsigned channel) const
{
    // Channels go round the cameras: with 4 inputs, channel 6 takes camera 2; with none, every
    // channel takes camera 0.
    const unsigned inputs = std::max(1u, firmware_.population().video_inputs);
    return channel % inputs;
}

void EncoderEngine::code_picture(unsigned n, Chip& chip, unsigned c, uint64_t slot, int64_t at_ms,
                                 const BoardFirmware::RingBlocks& ring)
{
    Channel& channel = chip.channels[c];
    const ChannelProgram& p = channel.program;
    const unsigned camera = camera_of(c);
    // A refused channel stays silent until restart. Without a signal, pictures is not counted
    // either.
    if (channel.refused || !firmware_.camera(camera).signal)
        return; // no picture without a signal
    // The picture is a function of the camera and the slot number.
    const Picture picture = CameraPictureSource(int(camera), p.width, p.height).picture(uint32_t(slot));
    std::vector<uint8_t> payload;
    bool key = true;
    if (p.mode == 4) {
        if (!channel.mpeg4) {
            EncoderSettings s;
            s.width = p.width;
            s.height = p.height;
            // Quality is used as the quantiser, held to 1..31.
            s.quant = std::clamp(p.quality, 1, 31);
            s.intra_period = p.gop_n;
            s.frame_rate = p.slots_per_second;
            s.watermark = p.watermark;
            s.watermark_level = p.watermark_level;
            for (size_t i = 0; i < 16; ++i)
                s.watermark_key[i] = p.watermark_value[i];
            if (!encoder_settings_error(s).empty()) {
                channel.refused = true;
                return;
            }
            channel.mpeg4 = std::make_unique<Mpeg4Encoder>(s);
        }
        // Worked out before pictures is counted up, so pictures 0, gop_n, 2 * gop_n and so on are
        // keys.
        key = channel.pictures % uint32_t(p.gop_n) == 0;
        payload = channel.mpeg4->encode(picture);
    } else if (p.mode >= 0 && p.mode <= 3) {
        if (!channel.video) {
            try {
                channel.video = std::make_unique<ChipVideoCoder>(p.mode, p.width, p.height, p.quality,
                                                                 p.gop_n, p.slots_per_second);
            } catch (const std::exception&) {
                channel.refused = true; // settings the chip's core cannot code: no picture
                return;
            }
        }
        // The time is filed under this picture's number before encoding, because the core may
        // return an earlier picture, named by coded.picture.
        channel.capture_ms[channel.pictures] = at_ms;
        ChipVideoCoder::Coded coded = channel.video->encode(picture);
        // Mode 0 makes every picture a key.
        key = p.mode == 0 || coded.key;
        payload = std::move(coded.bytes);
        // A picture the core held back goes out with its own capture time.
        const auto held = channel.capture_ms.find(coded.picture);
        if (!payload.empty() && held != channel.capture_ms.end()) {
            at_ms = held->second;
            // Removes the returned picture's time and every older one, which can no longer come
            // out.
            channel.capture_ms.erase(channel.capture_ms.begin(), std::next(held));
        }
    } else
        return; // no such coding mode
    // Counted even when the core returns nothing, so group-of-pictures and capture numbering
    // follow the pictures given to it.
    ++channel.pictures;
    if (payload.empty())
        return;

    const bool motion = firmware_.motion(camera);
    const BoardTime t = firmware_.board_time_at(at_ms);
    raw_packet::Fields f;
    // 0xD0 plus the channel in mode 0, 0xE0 plus the channel otherwise; with 16 channels the two
    // ranges do not overlap.
    f.stream_id = uint8_t((p.mode == 0 ? 0xD0 : 0xE0) + c);
    f.previous_length = channel.previous_length;
    f.pts = f.dts = uint64_t(t.ticks) * 100;
    f.kind = key ? raw_packet::Kind::key : raw_packet::Kind::predicted;
    f.chip = uint8_t(n);
    f.date = t.date;
    if (motion) {
        std::array<uint8_t, raw_packet::motion_map_bytes> map;
        // A camera with motion gets a map with every bit set; without motion the map is absent.
        map.fill(0xFF);
        f.motion_map = map;
    }
    // Mode 0 packets are split into sub-packets no larger than the option allows.
    const std::vector<uint8_t> packet = p.mode == 0
                                            ? raw_packet::build_split(f, payload, options_.largest_sub_packet)
                                            : raw_packet::build(f, payload);
    PacketLogEntry e;
    e.chip = n;
    e.channel = c;
    e.key = key;
    e.motion = motion;
    e.stream_id = f.stream_id;
    e.length = uint32_t(packet.size());
    e.checksum = payload_checksum(payload);
    e.payload_length = uint32_t(payload.size());
    e.ticks = t.ticks;
    e.date = t.date;
    e.at_ms = at_ms;
    // The type sits in bits 0..3, the channel in bits 4..7, the no-motion flag above them and the
    // length in 32-byte units from bit 16: a 4096-byte packet on channel 3 with motion gives 2 |
    // 0x30 | 128 << 16.
    const uint32_t descriptor =
        type_video | c << 4 | (motion ? 0 : descriptor_no_motion) | (uint32_t(packet.size()) / 32) << 16;
    // Only a packet that entered the ring becomes the previous_length of the next one.
    if (deliver(ring, packet, e, descriptor) == RingPut::ok)
        channel.previous_length = uint32_t(packet.size());
}

void EncoderEngine::code_audio(unsigned n, unsigned input, Audio& audio, int rate_code, int64_t start_ms,
                               const BoardFirmware::RingBlocks& ring)
{
    const uint64_t samples = uint64_t(2) << rate_code;
    // Block k starts at sample k * samples, so the tone and its timestamp carry on from block to
    // block.
    const uint64_t first = audio.blocks * samples;
    const int64_t at_ms = start_ms + int64_t(first * 1000 / audio_sample_rate);
    ++audio.blocks;
    const double hz = firmware_.tone(input);
    const auto pcm = tone_samples(hz, audio_sample_rate, first, size_t(samples));
    const std::vector<uint8_t> block = audio.coder.encode_block(pcm);

    const BoardTime t = firmware_.board_time_at(at_ms);
    raw_packet::Fields f;
    // Audio streams are 0xC0 plus the input.
    f.stream_id = uint8_t(0xC0 + input);
    f.previous_length = audio.previous_length;
    f.pts = f.dts = uint64_t(t.ticks) * 100;
    f.kind = raw_packet::Kind::key;
    f.chip = uint8_t(n);
    f.date = t.date;
    const std::vector<uint8_t> packet = raw_packet::build(f, block);
    PacketLogEntry e;
    e.chip = n;
    e.channel = audio_channel_base + input;
    e.key = true;
    e.stream_id = f.stream_id;
    e.length = uint32_t(packet.size());
    e.checksum = payload_checksum(block);
    e.payload_length = uint32_t(block.size());
    e.ticks = t.ticks;
    e.date = t.date;
    e.at_ms = at_ms;
    if (deliver(ring, packet, e,
                type_audio | input << 4 | descriptor_no_motion | (uint32_t(packet.size()) / 32) << 16) ==
        RingPut::ok)
        audio.previous_length = uint32_t(packet.size());
}

void EncoderEngine::run_audio_only(int64_t ms)
{
    const auto ring = firmware_.audio_ring();
    // Nothing is coded unless the ring runs with 1 up to as many channels as there are coders.
    if (!ring || !ring->running || ring->channels == 0 || ring->channels > audio_only_.coders.size())
        return;
    AudioOnly& a = audio_only_;
    // A new start clears rounds and coder state and takes the ring's start time.
    if (a.start != ring->start) { // every start of the ring counts up
        a = AudioOnly{};
        a.start = ring->start;
        a.start_ms = ring->start_ms;
    }
    // A block goes out once its last sample is captured; blocks that find no room are dropped, as
    // the DSP drops audio the host has not taken in time (a stepped engine codes each one).
    const uint64_t samples = uint64_t(ring->block_bytes - 4) * 2;
    while (a.start_ms + int64_t((a.rounds + 1) * samples * 1000 / audio_sample_rate) <= ms) {
        const uint64_t first = a.rounds * samples;
        const int64_t at_ms = a.start_ms + int64_t(first * 1000 / audio_sample_rate);
        ++a.rounds;
        const BoardTime t = firmware_.board_time_at(at_ms);
        // A disabled channel keeps an empty block, which is sent as empty and not logged.
        std::vector<std::vector<uint8_t>> blocks(ring->channels);
        for (unsigned n = 0; n < ring->channels; ++n)
            if (ring->enabled >> n & 1) {
                blocks[n] = a.coders[n].encode_block(
                    tone_samples(firmware_.tone(n), audio_sample_rate, first, size_t(samples)));
            }
        // One put carries a round of blocks, one for every channel.
        const RingPut put = firmware_.put_audio_round(a.start, t, blocks);
        if (put == RingPut::run_ended)
            return; // stopped, or the DSP with it: the blocks go nowhere
        for (unsigned n = 0; n < ring->channels; ++n) {
            if (blocks[n].empty())
                continue;
            PacketLogEntry e;
            e.channel = audio_channel_base + n;
            e.key = true;
            e.stream_id = uint8_t(0xC0 + n);
            // The logged length adds the block offset to the coded bytes.
            e.length = uint32_t(blocks[n].size()) + layout::neb::block_offset;
            e.checksum = payload_checksum(blocks[n]);
            e.payload_length = uint32_t(blocks[n].size());
            e.ticks = t.ticks;
            e.date = t.date;
            e.at_ms = at_ms;
            e.put = put;
            // Each channel's block counts once, as a packet or as a drop.
            if (put == RingPut::ok)
                ++stats_.packets;
            else
                ++stats_.dropped;
            log_.push(e);
        }
    }
}

RingPut EncoderEngine::deliver(const BoardFirmware::RingBlocks& ring, std::span<const uint8_t> packet,
                               PacketLogEntry entry, uint32_t descriptor)
{
    // The sequence is the ring's produced count before this put.
    entry.sequence = ring_.produced();
    RingEntry re;
    re.descriptor = descriptor;
    re.ticks = entry.ticks;
    re.date = entry.date;
    re.chip = uint8_t(entry.chip);
    entry.put = firmware_.put_packet(ring.run, ring_, packet, re);
    // An ended run is neither counted nor logged.
    if (entry.put == RingPut::run_ended)
        return entry.put; // the DSP stopped while the picture was coded: the chip stopped with it
    if (entry.put == RingPut::ok) {
        ++stats_.packets;
        // The encoder data event is asked for only when a packet entered the ring.
        firmware_.request_event(layout::Event::encoder_data);
    } else
        ++stats_.dropped;
    log_.push(entry);
    return entry.put;
}

EncoderEngine::Stats EncoderEngine::stats() const
{
    std::lock_guard lock(mutex_);
    return stats_;
}

namespace {
struct Engines
{
    std::mutex mutex;
    // The firmwares outlive their engines: members go in reverse order.
    std::vector<std::shared_ptr<BoardFirmware>> firmwares;
    std::vector<std::unique_ptr<EncoderEngine>> engines;
};
} // namespace

void install_encoder_engines(Machine& machine)
{
    // install returns one firmware per board, in board order, some possibly null.
    const auto firmwares = install(machine);
    auto& installed = machine.attachment<Engines>();
    std::lock_guard lock(installed.mutex);
    installed.firmwares.resize(firmwares.size());
    installed.engines.resize(firmwares.size());
    for (size_t i = 0; i < firmwares.size(); ++i) {
        // Boards that already have an engine, a null firmware or no encoder chips are left as they
        // are, so calling again adds only new boards.
        if (installed.engines[i] || !firmwares[i] || firmwares[i]->population().encoder_chips == 0)
            continue;
        installed.firmwares[i] = firmwares[i];
        installed.engines[i] = std::make_unique<EncoderEngine>(*firmwares[i]);
        // Each engine starts its thread as soon as it is made.
        installed.engines[i]->start();
    }
}

EncoderEngine* encoder_engine_of(Machine& machine, unsigned index)
{
    auto& installed = machine.attachment<Engines>();
    std::lock_guard lock(installed.mutex);
    // An index past the list, or a board without an engine, gives nullptr.
    return index < installed.engines.size() ? installed.engines[index].get() : nullptr;
}

} // namespace vboard::boardfw

/*
 * Runs chip 0's decode ring. Each slot the host placed in DecDMA is checked, decoded with a codec
 * kept per channel, and drawn into the output frame at every window whose stream command names
 * that channel. Every public method takes mutex_, and the *_locked helpers expect it to be held
 * already. poll and take_one both end in take_locked, which reads slot r_, checks it, feeds the
 * channel clocks, decodes, logs the slot and moves r_ on. due_locked paces this from mode_, the
 * clocks and the header of slot r_. Nothing is taken until attach has supplied a valid DecSM and
 * start has run.
 */
#include "vboard/boardfw/decoder_engine.h"

#include <algorithm>
#include <chrono>

#include "base/clock/process_clock.h"
#include "base/mediakit/media_data.h"
#include "base/mediakit/video_data.h"
#include "base/mediakit/video_decoder.h"

namespace vboard::boardfw {

namespace decoder {

int scaled_size(int size, unsigned code)
{
    // Worked sizes for a 720-pixel line: code 0 gives 720, code 4 gives 480, code 1 gives 360,
    // code 2 gives 240, and code 3 or any other value gives 180.
    switch (code) {
    case 0:
        return size;
    case 4:
        return size * 2 / 3;
    case 1:
        return size / 2;
    case 2:
        return size / 3;
    default:
        return size / 4;
    }
}

} // namespace decoder

namespace {

// 32-bit FNV-1a: the standard offset basis, then for each byte an xor followed by a multiply by
// the FNV prime.
uint32_t fnv1a(const uint8_t* data, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

// The 22-bit length coding of the packet header (marker bits ignored).
uint32_t coded_length(const uint8_t* p)
{
    // The four fields stack into 7 + 4 + 3 + 8 = 22 bits. Bit 7 of byte 0 and bit 3 of byte 1 are
    // skipped.
    return uint32_t(p[0] & 0x7F) << 15 | uint32_t(p[1] >> 4) << 11 | uint32_t(p[1] & 0x07) << 8 | p[2];
}

unsigned channel_of_stream(uint8_t id)
{
    // A stream id with bit 4 or 5 set names channels 0-15 by its low nibble: 0xE3 gives 3.
    // Otherwise the channel is 16-31: 0xC5 gives 21.
    return (id & 0x30) ? (id & 0x0F) : 16u + (id & 0x0F);
}

mediakit::VideoCodec codec_of_mode(unsigned mode)
{
    // Mode 4 is the codec used for channels that have no 0xC803 arguments, and for channels 16 and
    // above.
    switch (mode) {
    case 0:
        return mediakit::VideoCodec::MJPEG;
    case 1:
    case 2:
        return mediakit::VideoCodec::MPEG2;
    case 3:
        return mediakit::VideoCodec::H263;
    default:
        return mediakit::VideoCodec::MPEG4;
    }
}

// The paced thread sleeps this long between polls.
constexpr int64_t kThreadPollMs = 2;
// The fixed packet header that precedes the payload. Its bytes 0-3 hold the start code and stream
// id, and bytes 9-13 the PTS.
constexpr size_t kHeaderBytes = 32;
// When byte 20, without bit 7, equals this value, kMotionMapBytes more bytes sit between the
// header and the payload.
constexpr uint8_t kMotionMapField = 0x53;
constexpr size_t kMotionMapBytes = 72;

} // namespace

struct DecoderEngine::ChannelDecoder
{
    // Matches the fallback mode in decode_locked, so a channel without a mode command keeps this
    // decoder.
    unsigned mode = 4;
    mediakit::VideoDecoder decoder;
};

DecoderEngine::DecoderEngine(const firmware::DspBus& bus, ChipState chip_state,
                             std::function<int64_t()> now_ms)
    : bus_(bus), chip_state_(std::move(chip_state)), now_ms_(std::move(now_ms))
{
    // The output frame exists before any start, so output() returns a blank 576-line frame.
    clear_output_locked(576);
}

DecoderEngine::~DecoderEngine()
{
    // Joins the paced thread before any member it uses is destroyed.
    stop_thread();
}

void DecoderEngine::attach(SharedWords dec_sm)
{
    std::lock_guard lock(mutex_);
    dec_sm_ = dec_sm;
}

bool DecoderEngine::start(uint32_t dec_dma_address, uint32_t dec_dma_size, int frame_height)
{
    std::lock_guard lock(mutex_);
    // Without an attached DecSM there is no ring to serve, so the start is refused and nothing
    // changes.
    if (!dec_sm_.valid())
        return false;
    dma_address_ = dec_dma_address;
    dma_size_ = dec_dma_size;
    running_ = true;
    r_ = 0;
    shown_since_start_ = false;
    clocks_.restart();
    not_before_ms_ = 0;
    // Every channel's codec is created afresh for the new stream.
    decoders_.clear();
    // Any height other than 480 gives a 576-line frame.
    clear_output_locked(frame_height == 480 ? 480 : 576);
    // r is published as 0 before the state becomes 1, so the host never sees the running state
    // with an old read index.
    dec_sm_.set(decoder::read_index, 0);
    dec_sm_.set(decoder::state, 1);
    return true;
}

void DecoderEngine::stop()
{
    std::lock_guard lock(mutex_);
    running_ = false;
    dec_sm_.set(decoder::state, 0);
}

void DecoderEngine::set_mode(uint32_t code)
{
    std::lock_guard lock(mutex_);
    mode_ = code;
    // Every channel's next picture is shown at once under the new code, so time spent paused is
    // not made up.
    clocks_.restart();
    // The start's first picture is on the screen before any command takes effect: a pause right
    // after the start shows it.
    if (running_ && !knobs_.stall && !shown_since_start_ && waiting_locked() > 0)
        take_locked(now_ms_());
}

void DecoderEngine::reset()
{
    std::lock_guard lock(mutex_);
    running_ = false;
    mode_ = decoder::mode_normal;
    // An empty DecSM makes start refuse until attach is called again.
    dec_sm_ = {};
    decoders_.clear();
}

void DecoderEngine::set_knobs(const DecoderKnobs& knobs)
{
    std::lock_guard lock(mutex_);
    knobs_ = knobs;
    // A chip released from a stall does not make up for it.
    clocks_.restart();
    // Drops a pending slow-chip wait as well.
    not_before_ms_ = 0;
}

bool DecoderEngine::running() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

uint32_t DecoderEngine::mode() const
{
    std::lock_guard lock(mutex_);
    return mode_;
}

std::vector<ConsumedSlot> DecoderEngine::consumed() const
{
    std::lock_guard lock(mutex_);
    return consumed_.entries();
}

DecodedPicture DecoderEngine::output() const
{
    std::lock_guard lock(mutex_);
    return output_;
}

std::optional<DecodedPicture> DecoderEngine::last_picture(unsigned channel) const
{
    std::lock_guard lock(mutex_);
    auto it = last_.find(channel);
    if (it == last_.end())
        return std::nullopt;
    return it->second;
}

std::vector<WindowPlacement> DecoderEngine::windows() const
{
    std::lock_guard lock(mutex_);
    return windows_locked();
}

uint32_t DecoderEngine::waiting_locked() const
{
    // w is the host's word: only its low byte can name a slot.
    return (dec_sm_.get(decoder::write_index) - r_) & 0xFF;
}

bool DecoderEngine::due_locked(int64_t now) const
{
    if (now < not_before_ms_)
        return false;
    if (!shown_since_start_)
        return true; // the first picture after a start, paused or not
    if (mode_ == decoder::mode_pause)
        return false;
    // board_ms returns nothing for pause, one picture and flat out. Pause returned above, so here
    // one picture and flat out take the slot at once.
    if (!decoder::board_ms(mode_, 0))
        return true; // one picture, flat out
    const uint32_t offset = dec_sm_.get(decoder::offsets + r_);
    const uint32_t length = dec_sm_.get(decoder::lengths + r_);
    uint8_t header[kHeaderBytes];
    // A slot the chip cannot parse has no time: it is passed over at once.
    if (length < kHeaderBytes || uint64_t(offset) + length > dma_size_ ||
        !bus_.read_block(dma_address_ + offset, header, sizeof header) || header[0] != 0 || header[1] != 0 ||
        header[2] != 1)
        return true;
    // Reads only the 32-byte header of slot r_ to learn its channel and PTS. The whole slot is
    // read later, in take_locked.
    return now >= clocks_.due_ms(channel_of_stream(header[3]), decoder::header_pts(header), mode_, now);
}

unsigned DecoderEngine::poll()
{
    std::lock_guard lock(mutex_);
    if (!running_ || knobs_.stall)
        return 0;
    const int64_t now = now_ms_();
    unsigned taken = 0;
    // At most a ring's worth per call, so a late thread never loops for long.
    while (taken < decoder::slots && waiting_locked() > 0 && due_locked(now)) {
        const bool start_picture = !shown_since_start_;
        take_locked(now);
        ++taken;
        // The start's unpaced first picture does not use up the one picture; the next taken
        // picture does, and then the chip pauses.
        if (mode_ == decoder::mode_one_picture && !start_picture) {
            mode_ = decoder::mode_pause;
            break;
        }
    }
    return taken;
}

bool DecoderEngine::take_one()
{
    std::lock_guard lock(mutex_);
    // Ignores pace, pause and not_before_ms_, but still honours stall and stop.
    if (!running_ || knobs_.stall || waiting_locked() == 0)
        return false;
    take_locked(now_ms_());
    return true;
}

bool DecoderEngine::take_locked(int64_t now)
{
    ConsumedSlot slot;
    slot.slot = r_;
    slot.offset = dec_sm_.get(decoder::offsets + slot.slot);
    slot.length = dec_sm_.get(decoder::lengths + slot.slot);
    std::vector<uint8_t> bytes;
    size_t payload_start = 0, payload_end = 0;
    // A slot must hold at least a header plus the zero trailer, 64 bytes. Widening to 64 bits
    // keeps offset + length from wrapping past dma_size_.
    if (slot.length < kHeaderBytes + decoder::trailer || uint64_t(slot.offset) + slot.length > dma_size_)
        slot.error = "slot outside DecDMA";
    else {
        bytes.resize(slot.length);
        if (!bus_.read_block(dma_address_ + slot.offset, bytes.data(), bytes.size()))
            slot.error = "DecDMA not reachable";
    }
    if (slot.error.empty()) {
        const uint32_t packet_length = slot.length - decoder::trailer;
        const uint8_t* p = bytes.data();
        // The checksum covers the packet without its trailer, and is recorded even for slots that
        // fail the checks below.
        slot.checksum = fnv1a(p, packet_length);
        const uint32_t coded = coded_length(p + 24);
        const uint8_t stuffing_byte = p[29];
        // Stuffing counts only when byte 29's top three bits are 110. For example, 0xC4 means 4
        // stuffing bytes.
        const uint32_t stuffing = (stuffing_byte & 0xE0) == 0xC0 ? stuffing_byte & 0x1F : 0;
        const size_t extension = (p[20] & 0x7F) == kMotionMapField ? kMotionMapBytes : 0;
        // Checks run in order, and only the first failure is recorded.
        if (p[0] != 0 || p[1] != 0 || p[2] != 1)
            slot.error = "no start code";
        else if (coded != packet_length && coded != packet_length + stuffing)
            slot.error =
                "length field " + std::to_string(coded) + " for a slot of " + std::to_string(slot.length);
        else if (std::any_of(p + packet_length, p + slot.length, [](uint8_t b) { return b != 0; }))
            slot.error = "trailer not zero";
        else if (kHeaderBytes + extension > packet_length)
            slot.error = "no payload";
        else {
            slot.stream_id = p[3];
            slot.channel = channel_of_stream(p[3]);
            slot.kind = p[27] & 0x03;
            payload_start = kHeaderBytes + extension;
            // With stuffing still present, the payload stops before it: with 0xC4, 4 bytes short
            // of the packet end. When the stuffing was dropped, the payload runs to the packet
            // end. The max below keeps the payload size from going negative.
            payload_end =
                coded == packet_length ? packet_length - std::min(stuffing, packet_length) : packet_length;
            payload_end = std::max(payload_end, payload_start);
            // Only good slots move a channel's clock; a bad slot leaves the clock where it was.
            clocks_.shown(slot.channel, decoder::header_pts(p), mode_, now);
        }
    }
    // Slots whose stream id is 0xC0-0xCF are checked, paced and logged, but no picture is decoded
    // from them.
    if (slot.error.empty() && (slot.stream_id & 0xF0) != 0xC0)
        decode_locked(slot, bytes, payload_start, payload_end);
    consumed_.push(slot);
    // r_ advances for bad slots too, and the first-picture flag is set either way, so one bad slot
    // cannot hold up the ring.
    r_ = (r_ + 1) & 0xFF;
    shown_since_start_ = true;
    // The out-of-range knob publishes r with bit 8 set, while r_ itself stays within 0-255.
    dec_sm_.set(decoder::read_index, knobs_.read_index_out_of_range ? r_ | 0x100 : r_);
    // One decoder-space event per slot taken, collected later by take_events.
    events_.fetch_add(1);
    if (knobs_.slow_ms > 0) {
        // A slow chip waits slow_ms before its next take, and every channel clock is pushed back
        // by the same amount so it does not race to catch up.
        not_before_ms_ = now + knobs_.slow_ms;
        clocks_.delay(knobs_.slow_ms);
    }
    return slot.error.empty();
}

void DecoderEngine::decode_locked(ConsumedSlot& slot, const std::vector<uint8_t>& packet,
                                  size_t payload_start, size_t payload_end)
{
    std::optional<std::vector<uint16_t>> mode_args;
    // Only windows 0-15 carry mode commands. Channels 16-31 always get mode 4.
    if (chip_state_ && slot.channel < decoder::windows)
        mode_args = chip_state_(decoder::cmd_mode, slot.channel);
    const unsigned mode = mode_args && !mode_args->empty() ? (*mode_args)[0] : 4;
    auto& d = decoders_[slot.channel];
    // A change of the channel's 0xC803 mode throws away the old decoder and its state.
    if (!d || d->mode != mode) {
        d = std::make_unique<ChannelDecoder>();
        d->mode = mode;
        mediakit::VideoDecoderParams params;
        params.codec = codec_of_mode(mode);
        params.threads = 1;
        if (d->decoder.init(params) != mediakit::kOk) {
            slot.error = "codec for mode " + std::to_string(mode) + " not available";
            // Leaves an empty entry, so the next slot of this channel tries to create the codec
            // again.
            d.reset();
            return;
        }
    }
    mediakit::MediaData in(packet.data() + payload_start, payload_end - payload_start);
    mediakit::VideoData out;
    // Up to four calls to get a picture out of one payload. The loop stops early once the input
    // reports no bytes left.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (d->decoder.get_frame(&in, &out) == mediakit::kOk && out.has_picture())
            break;
        if (in.data_size() == 0)
            break;
    }
    if (!out.has_picture() || out.plane_count < 3 || out.width <= 1 || out.height <= 1)
        return;
    DecodedPicture picture;
    // Sizes are rounded down to even so the 4:2:0 planes hold exactly half in each direction.
    // Example: 353 x 289 becomes 352 x 288.
    picture.width = out.width & ~1;
    picture.height = out.height & ~1;
    picture.y.resize(size_t(picture.width) * picture.height);
    picture.u.resize(size_t(picture.width / 2) * (picture.height / 2));
    picture.v.resize(picture.u.size());
    // A YUV420 source already has half-height chroma rows. Any other format is read as having
    // full-height chroma, so every second row is used.
    const bool half_height_chroma = out.format == mediakit::ColorFormat::YUV420;
    for (int row = 0; row < picture.height; ++row)
        std::copy_n(out.planes[0].data + size_t(row) * out.planes[0].pitch, picture.width,
                    picture.y.begin() + size_t(row) * picture.width);
    for (int row = 0; row < picture.height / 2; ++row) {
        const int source_row = half_height_chroma ? row : row * 2;
        const int cw = picture.width / 2;
        std::copy_n(out.planes[1].data + size_t(source_row) * out.planes[1].pitch, cw,
                    picture.u.begin() + size_t(row) * cw);
        std::copy_n(out.planes[2].data + size_t(source_row) * out.planes[2].pitch, cw,
                    picture.v.begin() + size_t(row) * cw);
    }
    slot.decoded = true;
    draw_locked(slot.channel, picture);
    // Stored after drawing so last_picture returns the picture the windows just showed.
    last_[slot.channel] = std::move(picture);
}

std::vector<WindowPlacement> DecoderEngine::windows_locked() const
{
    std::vector<WindowPlacement> placed;
    if (!chip_state_)
        return placed;
    auto word = [&](uint16_t code, unsigned window, size_t i) -> std::optional<uint16_t> {
        auto args = chip_state_(code, window);
        if (!args || args->size() <= i)
            return std::nullopt;
        return (*args)[i];
    };
    const auto zoom = word(decoder::cmd_zoom, 0, 0);
    for (unsigned k = 0; k < decoder::windows; ++k) {
        // A window shows only when its display command's first argument is exactly 1 and a stream
        // command was sent for it.
        if (word(decoder::cmd_display, k, 0).value_or(0) != 1)
            continue;
        const auto stream = word(decoder::cmd_stream, k, 0);
        if (!stream)
            continue;
        WindowPlacement w;
        w.window = k;
        w.channel = *stream;
        w.scale_h = word(decoder::cmd_scale, k, 0).value_or(0);
        w.scale_v = word(decoder::cmd_scale, k, 1).value_or(0);
        // Offsets are in 16-pixel units: an argument of 3 places the window at 48 pixels.
        w.x = int(word(decoder::cmd_offset, k, 0).value_or(0)) * 16;
        w.y = int(word(decoder::cmd_offset, k, 1).value_or(0)) * 16;
        // Only window 0 can zoom, and only when the zoom command's first argument is 3.
        w.zoom = k == 0 && zoom.value_or(0) == 3;
        placed.push_back(w);
    }
    return placed;
}

void DecoderEngine::draw_locked(unsigned channel, const DecodedPicture& picture)
{
    for (const WindowPlacement& w : windows_locked()) {
        if (w.channel != channel)
            continue;
        // Scaling comes first, then zoom doubles it. Example: 720 at code 1 with zoom gives 360,
        // then 720.
        int width = decoder::scaled_size(picture.width, w.scale_h);
        int height = decoder::scaled_size(picture.height, w.scale_v);
        if (w.zoom) {
            width *= 2;
            height *= 2;
        }
        // Nearest sample; the window is clipped at the frame's edges.
        for (int row = 0; row < height && w.y + row < output_.height; ++row) {
            // Nearest row of the source. Example: drawn height 288 from a 576-line picture gives
            // row 10 → source row 20.
            const int sy = int(int64_t(row) * picture.height / std::max(1, height));
            for (int col = 0; col < width && w.x + col < output_.width; ++col) {
                const int sx = int(int64_t(col) * picture.width / std::max(1, width));
                output_.y[size_t(w.y + row) * output_.width + size_t(w.x + col)] =
                    picture.y[size_t(sy) * picture.width + size_t(sx)];
                // Chroma is written only at even output positions, from the source sample at
                // (sy/2, sx/2). Windows drawn later overwrite earlier ones where they overlap.
                if (((w.y + row) & 1) == 0 && ((w.x + col) & 1) == 0) {
                    const size_t o = size_t((w.y + row) / 2) * (output_.width / 2) + size_t((w.x + col) / 2);
                    const size_t s = size_t(sy / 2) * (picture.width / 2) + size_t(sx / 2);
                    output_.u[o] = picture.u[s];
                    output_.v[o] = picture.v[s];
                }
            }
        }
    }
}

void DecoderEngine::clear_output_locked(int height)
{
    output_.width = decoder::frame_width;
    output_.height = height;
    // Y = 16 with chroma at 128 is black in video range.
    output_.y.assign(size_t(output_.width) * height, 16);
    output_.u.assign(size_t(output_.width / 2) * (height / 2), 128);
    output_.v.assign(output_.u.size(), 128);
}

void DecoderEngine::start_thread()
{
    // Calling this while the thread already runs does nothing.
    if (thread_.joinable())
        return;
    thread_stop_ = false;
    thread_ = std::thread([this] {
        while (!thread_stop_.load()) {
            poll();
            process_clock::sleep_for(std::chrono::milliseconds(kThreadPollMs));
        }
    });
}

void DecoderEngine::stop_thread()
{
    // The flag is set before the join so the loop ends after its current poll. This is also
    // harmless when no thread was ever started.
    thread_stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

} // namespace vboard::boardfw

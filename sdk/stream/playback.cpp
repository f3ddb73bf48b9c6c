#include "sdk/stream/playback.h"

#include <algorithm>
#include <cstring>

#include "common/packet/header_decode.h"
#include "qmb/QMBAPI.h"
#include "sdk/display/window_layout.h"

namespace qmb::stream {

namespace {

constexpr uint16_t kCmdZoom = 0xC021;
constexpr uint16_t kCmdDeinterlace = 0xC025;
constexpr uint16_t kCmdDisplay = 0xC809;
constexpr uint16_t kCmdPriority = 0xC80B;
constexpr uint16_t kCmdStream = 0xC80D;
constexpr uint16_t kCmdScale = 0xC821;
constexpr uint16_t kCmdOffset = 0xC823;
constexpr uint16_t kPriorityTop = 1, kPriorityBottom = 4;
constexpr int kFrameWidth = 720;
constexpr int kDeinterlaceHeight16 = 19;

uint16_t window_code(uint16_t code, int window)
{
    return uint16_t(window << 7 | code);
}

bool key_frame(unsigned kind)
{
    return kind <= 1;
}

const char* const kSpeedNames[] = {"pausing", "slower", "slow", "normal", "fast", "faster"};
const int kSpeedCodes[] = {128, 322, 321, 256, 289, 290};

} // namespace

int play_mode_code(int mode)
{
    return mode >= kPlayPause && mode <= kPlayFaster ? kSpeedCodes[mode] : 0;
}

int window_scale_code(int a, int v)
{
    if (a >= v)
        return 0;
    if (a >= 2 * v / 3)
        return 4;
    if (a >= v / 2)
        return 1;
    if (a >= v / 3)
        return 2;
    return 3;
}

Playback::Playback(int device, DecoderRing& ring, PlaybackDevice& owner, core::DebugLog& log)
    : device_(device), ring_(ring), owner_(owner), log_(log), buffer_(kPlayReadBuffer)
{
    fed_.fill({kNotFed, 0});
    reported_.fill(kNotFed);
    ring_.set_start_listener([this] {
        std::lock_guard lock(lock_);
        rewind_locked();
        reset_reports_locked(0);
    });
}

Playback::~Playback()
{
    ring_.set_start_listener(nullptr);
}

uint32_t Playback::next() const
{
    std::lock_guard lock(lock_);
    return next_;
}

uint32_t Playback::last_key() const
{
    std::lock_guard lock(lock_);
    return last_key_;
}

uint32_t Playback::end() const
{
    std::lock_guard lock(lock_);
    return end_;
}

uint32_t Playback::report_index() const
{
    std::lock_guard lock(lock_);
    return report_;
}

void Playback::reset_reports_locked(uint32_t report, uint32_t fed)
{
    ++reports_reset_;
    report_ = report & (kDecoderSlots - 1);
    for (auto& q : queues_)
        q.clear();
    fed_.fill({fed, 0});
}

void Playback::pass_over_ring_locked(uint32_t r)
{
    reset_reports_locked(r, kFedBefore);
}

void Playback::forget_fed_locked()
{
    for (Fed& fed : fed_)
        if (known(fed.packet))
            fed = {kNotFed, 0};
    for (auto& q : queues_)
        for (Taken& t : q)
            t.packet = kNotFed;
}

void Playback::begin_at_key_frames_locked()
{
    ++reports_reset_;
    wants_key_.fill(true);
    reported_.fill(kNotFed);
}

void Playback::forget_feed_locked()
{
    channels_.clear();
    next_ = last_key_ = end_ = 0;
    jump_landing_ = kNotFed;
    // What the ring still holds belongs to the recording before: none of it is a position of
    // the next one.
    pass_over_ring_locked(ring_.read_index());
    begin_at_key_frames_locked();
}

int Playback::open(const char* path)
{
    std::lock_guard lock(lock_);
    if (reader_.reading())
        reader_.Close();
    // The old recording's slots go as a jump drops them, so the new one follows at once; a decoder
    // that could not be paused for it logged its time-out and plays them out unreported.
    ring_.flush();
    // A new recording: nothing of the old one's feed may index into it.
    forget_feed_locked();
    const int status = reader_.Open(path);
    open_ = status == 0;
    return status;
}

int Playback::close()
{
    std::lock_guard lock(lock_);
    if (reader_.reading())
        reader_.Close();
    open_ = false;
    forget_feed_locked();
    return 0;
}

int Playback::get_channels(int* count, int* channels, ChannelInfo* descriptions)
{
    if (!count || !channels || !descriptions)
        return QMB_ERR_NULL_POINTER;
    std::lock_guard lock(lock_);
    if (!open_)
        return -1;
    *count = 0;
    for (unsigned c = 0; c < kPlayChannels; ++c) {
        if (reader_.Count(uint16_t(c)) == 0)
            continue;
        ChannelInfo info{};
        if (reader_.GetChannelInfo(c, &info) == 0) {
            ChannelInfo& d = descriptions[*count];
            d.streamType = info.streamType;
            d.streamId = info.streamId;
            d.width16 = info.width16;
            d.height16 = info.height16;
            d.input = info.input;
        }
        channels[*count] = int(c);
        ++*count;
    }
    return 0;
}

int Playback::send(const std::vector<uint16_t>& words)
{
    return owner_.chip0_command(words);
}

int Playback::set_sequence(int count, const int* channels)
{
    const int chip_channels = owner_.encoder0_channels();
    if (count < 1 || count > chip_channels || count > display::kMaxWindows)
        return QMB_ERR_WINDOW_COUNT;
    if (!channels)
        return QMB_ERR_NULL_POINTER;
    std::lock_guard lock(lock_);
    if (!open_)
        return -1;

    // Everything is checked before the first command goes out, so a bad channel never leaves
    // part of the windows programmed.
    struct Window
    {
        uint16_t channel;
        ChannelInfo info;
        int x, y, w, h;
    };
    std::vector<Window> windows(static_cast<size_t>(count));
    // Before a display sequence has placed the decoder's picture there is no width recorded;
    // the full frame width keeps the windows where the layout puts them.
    int picture_width = owner_.decoder_picture_width();
    if (picture_width <= 0)
        picture_width = kFrameWidth;
    for (int k = 0; k < count; ++k) {
        Window& win = windows[size_t(k)];
        win.channel = uint16_t(channels[k]);
        win.info = {};
        const int got = win.channel < kPlayChannels ? reader_.GetChannelInfo(win.channel, &win.info) : -1;
        if (got != 0) {
            log_.line(core::kLevelError, "play file chan %u get info error %d\n", unsigned(win.channel), got);
            return -1;
        }
        display::WindowRect rect;
        const int placed = display::window_rect(count, k, owner_.standard(), &rect);
        if (placed != 0)
            return placed;
        win.x = (rect.x & ~15) * picture_width / kFrameWidth;
        win.y = rect.y * picture_width / kFrameWidth;
        win.w = (rect.width & ~15) * picture_width / kFrameWidth;
        win.h = rect.height * picture_width / kFrameWidth;
    }

    int status = 0;
    auto command = [&](std::vector<uint16_t> words) {
        const int sent = send(words);
        if (sent != 0 && status == 0)
            status = sent;
    };
    for (int k = 0; k < count; ++k) {
        const Window& win = windows[size_t(k)];
        if (k == 0) {
            const bool zoom = count == 1 && win.info.width16 * 2 < win.w / 16;
            const bool deinterlace = count == 1 && win.info.height16 >= kDeinterlaceHeight16 && !zoom;
            log_.line(core::kLevelInfo, "zoom %s deinterlace %s\n", zoom ? "true" : "false",
                      deinterlace ? "true" : "false");
            command({kCmdZoom, uint16_t(zoom ? 3 : 0)});
            command({kCmdDeinterlace, uint16_t(deinterlace ? 1 : 0)});
            owner_.set_zoom(zoom);
        }
        command({window_code(kCmdDisplay, k), 1});
        log_.line(core::kLevelInfo, "cid %d display on\n", k);
        command({window_code(kCmdPriority, k), kPriorityTop});
        log_.line(core::kLevelInfo, "cid %d priority top\n", k);
        command({window_code(kCmdStream, k), win.channel});
        log_.line(core::kLevelInfo, "cid %d stream id %u\n", k, unsigned(win.channel));
        const int scale_h = window_scale_code(win.w / 16, win.info.width16);
        const int scale_v = window_scale_code(win.h / 16, win.info.height16);
        command({window_code(kCmdScale, k), uint16_t(scale_h), uint16_t(scale_v)});
        log_.line(core::kLevelInfo, "cid %d scale width %d height %d\n", k, scale_h, scale_v);
        command({window_code(kCmdOffset, k), uint16_t(win.x / 16), uint16_t(win.y / 16)});
        log_.line(core::kLevelInfo, "cid %d display offset x %d y %d\n", k, win.x / 16, win.y / 16);
    }
    for (int k = count; k < chip_channels && k < display::kMaxWindows; ++k) {
        command({window_code(kCmdDisplay, k), 0});
        log_.line(core::kLevelInfo, "cid %d display off\n", k);
        command({window_code(kCmdPriority, k), kPriorityBottom});
        log_.line(core::kLevelInfo, "cid %d priority bottom\n", k);
    }

    channels_.clear();
    for (const Window& win : windows)
        channels_.push_back(win.channel);
    // Packet numbers of the sequence before mean nothing in this one.
    forget_fed_locked();
    begin_at_key_frames_locked();
    // Rewound: the player stands at the first packet, as after a jump to it.
    next_ = last_key_ = jump_landing_ = 0;
    end_ = reader_.CountEx(unsigned(channels_.size()), channels_.data());
    // A drained ring raises no decoder-space event: a playing decoder gets the channels now.
    feed_locked();
    return status;
}

int Playback::start()
{
    std::lock_guard lock(lock_);
    // Under the play lock, so no decoder-space step runs between the decoder start and the play
    // flag (a step then would feed nothing, and an empty ring sends no further event).
    const int status = ring_.start();
    if (status != 0) {
        log_.line(core::kLevelError, "play start decoder error %d\n", status);
        return status;
    }
    play_flag_.store(true);
    feed_locked();
    return 0;
}

int Playback::stop()
{
    play_flag_.store(false);
    return ring_.stop();
}

void Playback::step()
{
    std::lock_guard lock(lock_);
    report_locked();
    feed_locked();
}

void Playback::report_locked()
{
    constexpr uint32_t mask = kDecoderSlots - 1;
    // The slots the decoder has taken: those fed but not reported, less those from r on. A read
    // index outside the slots fed passes none.
    const uint32_t w = ring_.write_index();
    const uint32_t unreported = (w - report_) & mask;
    const uint32_t from_r = (w - ring_.read_index()) & mask;
    for (uint32_t n = unreported > from_r ? unreported - from_r : 0; n > 0 && play_flag_.load(); --n) {
        const Fed& fed = fed_[report_];
        if (known(fed.packet))
            jump_landing_ = kNotFed; // a picture of the last jump is on the screen
        uint32_t length = 0;
        const uint8_t* packet = fed.packet == kFedBefore ? nullptr : ring_.slot_packet(report_, &length);
        PacketHeaderInfo info{};
        // A slot whose bytes are no packet has no position to report.
        if (packet && packet::decode_packet_header(packet, length, &info) == 0 &&
            info.channel < kPlayChannels) {
            auto& queue = queues_[info.channel];
            queue.push_back({info, fed.channel == info.channel ? fed.packet : kNotFed});
            if (queue.size() > size_t(kReportDelay)) {
                const Taken oldest = queue.front();
                queue.pop_front();
                uint32_t& reported = reported_[info.channel];
                // After a restart the feed shows again what led up to its first new position.
                if (oldest.packet == kNotFed || reported == kNotFed || oldest.packet > reported) {
                    if (oldest.packet != kNotFed)
                        reported = oldest.packet;
                    const uint32_t resets = reports_reset_;
                    owner_.play_position(oldest.info);
                    // The client opened, chose, jumped or restarted from its callback: the slots
                    // this step counted are gone or not yet taken.
                    if (reports_reset_ != resets)
                        return;
                }
            }
        }
        report_ = (report_ + 1) & mask;
    }
}

uint32_t Playback::oldest_slot_locked() const
{
    // The slot whose position is reported next; slot r, should a board's read index ever lie
    // behind it, when the feed reached that first.
    constexpr uint32_t mask = kDecoderSlots - 1;
    const uint32_t w = ring_.write_index(), r = ring_.read_index();
    return ((w - report_) & mask) >= ((w - r) & mask) ? report_ : r;
}

int Playback::describe(uint32_t index, PacketRecord* record)
{
    *record = {};
    record->index = index;
    return reader_.ReadEx(record, unsigned(channels_.size()), channels_.data());
}

void Playback::feed_locked()
{
    while (play_flag_.load() && open_ && next_ < end_) {
        PacketRecord record{};
        record.index = next_;
        record.buffer = buffer_.data();
        record.length = uint32_t(buffer_.size());
        const int read = reader_.ReadEx(&record, unsigned(channels_.size()), channels_.data());
        // A packet that cannot be read, or that no decoder buffer can hold, is passed over with
        // its line: waiting for it would stop playback for good.
        if (read != 0) {
            log_.line(core::kLevelError, "play file read %u error %d\n", next_, read);
            ++next_;
            continue;
        }
        const uint16_t channel = record.channel;
        const bool key = key_frame(record.kind);
        if (channel < kPlayChannels && wants_key_[channel] && !key) {
            ++next_;
            continue;
        }
        if (!ring_.fits_buffer(record.length)) {
            log_.line(core::kLevelError, "play packet %u length %u larger than the decoder buffer\n", next_,
                      record.length);
            ++next_;
            continue;
        }
        unsigned state = 0;
        int filled = 0;
        const int room = ring_.check(&state, &filled, record.length, int(oldest_slot_locked()));
        if (room == QMB_ERR_FULL)
            return;
        if (room != 0) {
            log_.line(core::kLevelError, "decoder check length[%u] error[%d] count[%u]\n", record.length,
                      room, unsigned(filled));
            return;
        }
        const uint32_t slot = ring_.write_index();
        const int copied = ring_.copy(record.length, record.buffer, int(oldest_slot_locked()));
        if (copied != 0) {
            log_.line(core::kLevelError, "decoder copy length[%u] error[%d]\n", record.length, copied);
            return;
        }
        fed_[slot] = {next_, channel};
        if (channel < kPlayChannels)
            wants_key_[channel] = false;
        if (key)
            last_key_ = next_;
        ++next_;
    }
}

void Playback::rewind_locked()
{
    std::array<uint32_t, kPlayChannels> oldest;
    oldest.fill(kNotFed);
    auto note = [&](uint16_t channel, uint32_t packet) {
        if (channel < kPlayChannels && known(packet))
            oldest[channel] = std::min(oldest[channel], packet);
    };
    for (uint16_t c = 0; c < kPlayChannels; ++c)
        for (const Taken& t : queues_[c])
            note(c, t.packet);
    for (uint32_t s = report_; s != ring_.write_index(); s = (s + 1) & (kDecoderSlots - 1))
        note(fed_[s].channel, fed_[s].packet);
    uint32_t from = kNotFed;
    for (uint16_t c = 0; c < kPlayChannels; ++c)
        if (oldest[c] != kNotFed)
            from = std::min(from, key_frame_at_or_before(c, oldest[c]));
    if (from == kNotFed)
        return;
    next_ = last_key_ = from;
    jump_landing_ = from;
    wants_key_.fill(true);
}

uint32_t Playback::key_frame_at_or_before(uint16_t channel, uint32_t packet)
{
    for (uint32_t i = packet + 1; i-- > 0;) {
        PacketRecord record{};
        if (const int read = describe(i, &record); read != 0) {
            log_.line(core::kLevelError, "resume read %u error %d\n", i, read);
            return packet;
        }
        if ((channel == kAnyChannel || record.channel == channel) && key_frame(record.kind))
            return i;
    }
    return 0;
}

int Playback::flush_locked(uint32_t* shown)
{
    uint32_t r = 0;
    const int status = ring_.flush(&r);
    if (status != 0)
        return status;
    // The decoder shows the last slot it took, the one before r.
    const uint32_t on_screen = fed_[(r - 1) & (kDecoderSlots - 1)].packet;
    *shown = known(on_screen) ? on_screen : kNotFed;
    // The flush keeps slot r, which the decoder still takes; like every slot the ring held, it is
    // from before the jump, and no position of before the jump may follow it.
    pass_over_ring_locked(r);
    begin_at_key_frames_locked();
    return 0;
}

int Playback::mode(int mode)
{
    std::lock_guard lock(lock_);
    if (mode >= kPlayPause && mode <= kPlayFaster) {
        log_.line(core::kLevelInfo, "%s\n", kSpeedNames[mode]);
        // The decoder's answer is not the caller's: a code the board missed is in the debug log.
        ring_.mode(play_mode_code(mode));
        return 0;
    }
    if (mode != kPlayFirst && mode != kPlayPrevious && mode != kPlayNext && mode != kPlayLast) {
        log_.line(core::kLevelError, "device %d invalid play mode %d\n", device_, mode);
        return -1;
    }
    const int status = jump_locked(mode);
    // Feeding runs on decoder-space events, and a drained ring raises none: feed here.
    feed_locked();
    return status;
}

int Playback::jump_locked(int mode)
{
    static const char* const names[] = {"first", "previous", "", "next", "last"};
    log_.line(core::kLevelInfo, "%s\n", names[mode - kPlayFirst]);
    uint32_t shown = kNotFed;
    const int flushed = flush_locked(&shown);
    if (flushed != 0)
        return flushed;
    // Where the player stands: the picture on the screen, or, while no picture of the last jump is
    // shown, where that one landed (not the feed, which has run on since).
    const uint32_t at = shown < end_ ? shown : jump_landing_ < end_ ? jump_landing_ : kNotFed;
    if (at != kNotFed) {
        next_ = at;
        last_key_ = first_of_key_run(key_frame_at_or_before(kAnyChannel, at));
    }
    const int landed = land_locked(mode, at);
    if (landed == 0 && next_ < end_)
        jump_landing_ = next_;
    return landed;
}

int Playback::land_locked(int mode, uint32_t at)
{
    PacketRecord record{};
    switch (mode) {
    case kPlayFirst:
        next_ = last_key_ = 0;
        return 0;
    case kPlayPrevious:
        while (last_key_ > 0) {
            --last_key_;
            if (const int read = describe(last_key_, &record); read != 0) {
                log_.line(core::kLevelError, "prev I read %u error %d\n", last_key_, read);
                return -1;
            }
            if (key_frame(record.kind))
                break;
        }
        next_ = last_key_ = first_of_key_run(last_key_);
        return 0;
    case kPlayNext: {
        // Past the picture where the player stands and past its own run of key frames: a player
        // standing on a key frame moves on to the next one.
        const uint32_t after = at == kNotFed ? next_ : std::max(at + 1, end_of_key_run(last_key_));
        for (next_ = after; next_ < end_; ++next_) {
            if (const int read = describe(next_, &record); read != 0) {
                log_.line(core::kLevelError, "next I read %u error %d\n", next_, read);
                return -1;
            }
            if (key_frame(record.kind)) {
                next_ = last_key_ = first_of_key_run(next_, after);
                break;
            }
        }
        return 0;
    }
    default: // last
        for (uint32_t i = next_; i < end_; ++i) {
            if (const int read = describe(i, &record); read != 0) {
                log_.line(core::kLevelError, "last I read %u error %d\n", i, read);
                return -1;
            }
            if (key_frame(record.kind))
                last_key_ = i;
        }
        next_ = last_key_ = first_of_key_run(last_key_);
        return 0;
    }
}

uint32_t Playback::first_of_key_run(uint32_t key, uint32_t floor)
{
    return walk_key_run(key, -1, floor);
}

uint32_t Playback::end_of_key_run(uint32_t key)
{
    return walk_key_run(key, +1, end_ > 0 ? end_ - 1 : 0) + 1;
}

uint32_t Playback::walk_key_run(uint32_t key, int step, uint32_t limit)
{
    // The cameras of one encoder chip begin their groups of pictures together, so their key
    // frames lie side by side in the file. A jump to the last of them lands on the first: every
    // camera then starts at once, instead of waiting for its next group. One key frame a channel,
    // so a channel of key frames only (intra-only video, audio) never walks far.
    std::array<bool, kPlayChannels> in_run{};
    PacketRecord record{};
    if (describe(key, &record) != 0 || !key_frame(record.kind) || record.channel >= kPlayChannels)
        return key;
    in_run[record.channel] = true;
    while ((step < 0 ? key > limit : key < limit) && describe(uint32_t(int64_t(key) + step), &record) == 0 &&
           key_frame(record.kind) && record.channel < kPlayChannels && !in_run[record.channel]) {
        in_run[record.channel] = true;
        key = uint32_t(int64_t(key) + step);
    }
    return key;
}

} // namespace qmb::stream

// Playback: a recording shown through the board's decoder. A client opens a recording, chooses
// the channels and the windows they appear in, starts the decoder and steers speed or jumps to
// key frames; the device's streamer thread feeds the decoder ring at each decoder-space event.
//
// States (each transition under the play lock):
//   no recording --open--> recording open --set_sequence--> channels chosen --start--> playing
//   playing --stop--> channels chosen; open (again) --> recording open, the feed forgotten and
//   dropped from the ring as a jump drops it; close --> no recording. mode() works whenever a
//   recording and channels are chosen. Choosing channels while playing feeds at once.
//
// The feed (step, on the streamer thread):
//   1. report: every slot the decoder has taken since the last step (those before its read index
//      r), in ring order; a packet's header joins its channel's queue, and once two later packets
//      of that channel were taken the oldest is reported as the play position;
//   2. feed: the next packets of the chosen channels in file order go into the ring while they
//      fit. After a start or a jump each channel begins at a key frame of its own: its packets
//      before that are passed over, since the decoder would build them on a picture from
//      elsewhere in the recording (or on none).
// The feed never writes over a slot whose position was not reported, nor over slot r: its room is
// reckoned from the report index, not from the DSP's read index, which may have moved on since
// step 1.
//
// A jump flushes the ring, which keeps only slot r (the decoder still takes it), and feeds at once,
// since no decoder-space event comes from an empty ring. Every slot fed before the jump is marked
// as such: the decoder takes it, but its position is never reported, so nothing of before the jump
// is reported after it. Opening another recording drops the ring's slots the same way: the decoder
// goes on to the new recording at once, not after a ring's worth of the old one.
// Jumps are reckoned from where the player stands, not from the feed, which runs up to a ring's
// worth of packets ahead of it: the picture on the screen (the slot before r) when it is one fed
// since the last jump; else where the last jump, a channel choice or a restart placed the feed,
// none of whose pictures is shown yet, so that jumps in a row each step on from the one before.
// The key frames of the cameras of one chip lie side by side when their groups begin together: a
// run of key frames, one a channel, counts as one key frame. "previous" lands on the run before
// the one of the picture where the player stands, "next" on the first run after that picture and
// its own run, so a paused player steps forward even when it stands on a key frame. A jump lands
// on the first of its run, so that every camera starts again at once.
// A decoder start resets the ring: the feed first goes back so that nothing fed and not yet
// reported is lost (each channel from the key frame before its oldest such packet), and what was
// reported before the start is not reported again.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "qmb/QMBAPI.h"
#include "sdk/core/log.h"
#include "sdk/stream/decoder_ring.h"
#include "strevo/recording_store.h"

namespace qmb::stream {

inline constexpr int kPlayChannels = 32;
inline constexpr uint32_t kPlayReadBuffer = 0x200000;
inline constexpr int kReportDelay = 2; // later packets of a channel taken before one is reported

enum PlayMode
{
    kPlayPause = 0,
    kPlaySlower = 1,
    kPlaySlow = 2,
    kPlayNormal = 3,
    kPlayFast = 4,
    kPlayFaster = 5,
    kPlayFirst = 6,
    kPlayPrevious = 7,
    kPlayNext = 9,
    kPlayLast = 10,
};
// The decoder's trick-play code of a speed mode (0-5), else 0.
int play_mode_code(int mode);
// Scale code of a window `window16` units wide for a picture `picture16` units wide.
int window_scale_code(int window16, int picture16);

// What playback asks of its device.
class PlaybackDevice
{
public:
    virtual ~PlaybackDevice() = default;
    virtual int encoder0_channels() = 0; // QMB_ENCODER_PARM_CHANNELS of chip 0
    virtual int standard() = 0;          // 0 NTSC, else PAL
    // The width the display tables last recorded for the decoder's picture (0: none yet).
    virtual int decoder_picture_width() = 0;
    // One command to encoder chip 0's receive FIFO: 0 or a status.
    virtual int chip0_command(const std::vector<uint16_t>& words) = 0;
    virtual void set_zoom(bool zoom) = 0;                         // FPGA register 1, bit 1
    virtual void play_position(const PacketHeaderInfo& info) = 0; // QMB_CBEX_PLAY_POSITION
};

class Playback
{
public:
    Playback(int device, DecoderRing& ring, PlaybackDevice& owner, core::DebugLog& log);
    ~Playback();

    int open(const char* path);
    int close();
    int get_channels(int* count, int* channels, ChannelInfo* descriptions);
    int set_sequence(int count, const int* channels);
    int start();
    int stop();
    int mode(int mode);
    // The decoder-space step (streamer thread).
    void step();

    bool playing() const { return play_flag_.load(); }
    // The feed's position (for tests and the debug dump).
    uint32_t next() const;
    uint32_t last_key() const;
    uint32_t end() const;
    uint32_t report_index() const;

private:
    // A channel's picture the decoder took, with the index of its packet (kNotFed: not one of the
    // feed's, such as a packet of a sequence chosen before).
    struct Taken
    {
        PacketHeaderInfo info;
        uint32_t packet;
    };
    // What the feed placed in a ring slot.
    struct Fed
    {
        uint32_t packet;
        uint16_t channel;
    };
    static constexpr uint32_t kNotFed = UINT32_MAX;
    // A slot fed before the last jump (or of the recording before): taken, never reported.
    static constexpr uint32_t kFedBefore = UINT32_MAX - 1;
    static bool known(uint32_t packet) { return packet < kFedBefore; }

    // The reports go on from slot `report`; every slot is marked `fed` (kNotFed or kFedBefore).
    void reset_reports_locked(uint32_t report, uint32_t fed = kNotFed);
    // Nothing the ring holds now is reported: the reports go on from the read index `r`.
    void pass_over_ring_locked(uint32_t r);
    void forget_feed_locked();
    void forget_fed_locked();
    void begin_at_key_frames_locked();
    void rewind_locked();
    // The last key frame of `channel` (kAnyChannel: of any) at or before `packet`.
    uint32_t key_frame_at_or_before(uint16_t channel, uint32_t packet);
    static constexpr uint16_t kAnyChannel = 0xFFFF;
    // The first of the key frames of other channels right before `key`, none before `floor`.
    uint32_t first_of_key_run(uint32_t key, uint32_t floor = 0);
    // The packet after the key frames of other channels right after `key` (key + 1 when there
    // are none or `key` is no key frame).
    uint32_t end_of_key_run(uint32_t key);
    // The far end of the run of key frames, one a channel, that `key` is in, walking by `step`
    // (-1 or +1) up to `limit`; `key` when it is no key frame.
    uint32_t walk_key_run(uint32_t key, int step, uint32_t limit);
    int describe(uint32_t index, PacketRecord* record);
    // The oldest slot the feed must not write over.
    uint32_t oldest_slot_locked() const;
    void report_locked();
    void feed_locked();
    // 0 with the packet on the screen when it was fed since the last jump (else kNotFed), or the
    // flush's failure.
    int flush_locked(uint32_t* shown);
    int jump_locked(int mode);
    // The mode's landing from next and last key as the jump reckoned them from the packet `at`
    // where the player stands (kNotFed: none, from next and last key alone).
    int land_locked(int mode, uint32_t at);
    int send(const std::vector<uint16_t>& words);

    const int device_;
    DecoderRing& ring_;
    PlaybackDevice& owner_;
    core::DebugLog& log_;
    // Recursive: a decoder start inside start() resets the reports through the ring's listener.
    mutable std::recursive_mutex lock_;
    store::RecordingStore reader_;
    bool open_ = false;
    std::vector<uint16_t> channels_;
    uint32_t next_ = 0, last_key_ = 0, end_ = 0;
    std::vector<uint8_t> buffer_;
    uint32_t report_ = 0;
    std::array<std::deque<Taken>, kPlayChannels> queues_;
    std::array<Fed, kDecoderSlots> fed_;
    // Per channel: whether its next fed packet must be a key frame, and the packet last reported.
    std::array<bool, kPlayChannels> wants_key_{};
    std::array<uint32_t, kPlayChannels> reported_{};
    // Where the last jump, channel choice or restart placed the feed, until a picture fed after it
    // is taken: kNotFed when there is none.
    uint32_t jump_landing_ = kNotFed;
    // Counts the resets of the reports: a play-position callback that opened, chose, jumped or
    // restarted leaves the step nothing of what it had read of the ring.
    uint32_t reports_reset_ = 0;
    std::atomic<bool> play_flag_{false};
};

} // namespace qmb::stream

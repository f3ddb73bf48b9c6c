// The recorder: the packets of each encoder chip wait in that encoder's queue until enough later
// key frames of their channel have arrived (the pre-trigger depth); then their group of pictures
// is decided as a whole, written or dropped, by the channel's record parameters, the frame flags
// of its packets and the client's record filter. Switching files finishes the groups the old file
// began and keeps the rest for the new one.
//
// Queue invariants (per encoder slot, under its lock):
//  1. Entries are in arrival order; a channel has entries only once it delivered a key frame
//     into the queue (its started flag).
//  2. Only the front entry is ever written or released; a front key frame is written only once
//     its group is decided, and the rest of the group follows under the same decision.
//  3. The queued bytes never exceed the slot's cap: over it the oldest undecided group goes
//     (counted), so memory stays bounded whatever the pre-trigger depth.
//  4. A group is decided only once the key frame after it is queued, however long that takes:
//     the group is then whole, so the record filter is asked about every packet that is written
//     and a flag on its last picture still marks it. A channel that falls silent holds the
//     queue; the cap above bounds what waits behind it.
//
// Transitions: packet() appends and runs the decision loop on a key frame; open() flushes the
// head tails into the old file, closes it and opens the next; start() empties the queue and
// forgets the last session's decisions, so no file holds P pictures without their key frame;
// stop() only clears the record bit.
//
// Mended against the SDK's original behaviour: a failed start leaves the record mask as it was; a
// write error closes its recording and is answered once, by the encoder's next close (an open
// without a file), while start and stop answer for the encoder alone and an open of a new file
// answers for the new file and forgets it; packets shorter than a header, and packets the
// pool or the cap cannot hold, are dropped and counted; a trigger mask that is not a number in
// 0..255 counts as 0; record parameters are atomics (the streamer reads them without the slot
// lock); open without a file still drops the head tails; the record filter runs with the slot lock
// held, and open, close or start of the same encoder from inside it answer -9043 instead of
// changing the queue under the loop, while its stop goes through (it leaves the queue alone).
// The packet function runs with no lock held: any export may be called from it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "qmb/STREVO.h"
#include "sdk/core/log.h"
#include "sdk/stream/block_pool.h"
#include "sdk/stream/encoder_parameters.h"

namespace qmb::stream {

inline constexpr int kRecordChannels = 32;
inline constexpr int kRecordParmKinds = 8;
inline constexpr int kRecordSlots = 4;
inline constexpr double kPreTriggerMax = 108'000;
inline constexpr uint64_t kDefaultQueueCap = 64ull << 20;

// Record parameters, read by the streamer thread without the slot lock.
class RecordParameters
{
public:
    // Width, height and input default to -1 for video channels below the video input count.
    explicit RecordParameters(int video_inputs);
    int set(int encoder, int channel, unsigned kind, double value);
    int get(int encoder, int channel, int kind, double* value) const;
    double value(int encoder, int channel, unsigned kind) const
    {
        return values_[encoder][channel][kind].load(std::memory_order_relaxed);
    }
    // The window layout's own kinds (width, height, input), refused to clients.
    void set_layout(int encoder, int channel, unsigned kind, double value);
    // The trigger mask as a byte (NaN and values outside 0..255 give 0); only its frame flag bits
    // (0xE0) can mark a group.
    uint8_t trigger_mask(int encoder, int channel) const;
    uint32_t pre_trigger(int encoder, int channel) const;

private:
    std::atomic<double> values_[kRecordSlots][kRecordChannels][kRecordParmKinds];
};

// What the recorder writes through: the recording store in the library, a fake in tests.
class RecordWriter
{
public:
    virtual ~RecordWriter() = default;
    virtual int open(const char* path, const ::FileInfo* file, int channel_count,
                     const ::ChannelInfo* channels) = 0;
    virtual int write(uint8_t* packet, unsigned length) = 0;
    virtual int close() = 0;
    virtual bool writing() const = 0;
};
std::unique_ptr<RecordWriter> make_store_writer();

struct RecorderCallbacks
{
    // QMB_CBEX_PACKET: (0, chip, packet, length), result unused.
    std::function<void(int chip, uint8_t* packet, int length)> packet;
    // QMB_CBEX_RECORD_FILTER: (1, chip, packet, length); non-zero marks the group for writing.
    std::function<int(int chip, uint8_t* packet, int length)> filter;
};

// What the recording's channel table is built from.
struct RecorderBoard
{
    const EncoderParameters* encoder_parameters = nullptr;
    int audio_inputs = 0;
};

struct RecorderCounts
{
    uint64_t written = 0;
    uint64_t dropped_groups = 0;  // over the queue's cap
    uint64_t dropped_packets = 0; // over the cap, no pool memory, or short
    uint64_t short_packets = 0;
};

class Recorder
{
public:
    using WriterFactory = std::function<std::unique_ptr<RecordWriter>()>;
    Recorder(int device, core::DebugLog& log, BlockPool& pool, RecordParameters& parameters,
             RecorderBoard board, WriterFactory writers, uint64_t queue_cap = kDefaultQueueCap);
    // Closes every encoder's recording as close() does and drops the queues.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    void set_callbacks(RecorderCallbacks callbacks);

    // The streamer's packet handler; returns 0.
    int packet(int chip, uint8_t* packet, uint32_t length);

    int open(int encoder, const char* path); // path null: close
    int close(int encoder) { return open(encoder, nullptr); }
    // start_encoder: QMB_Encoder_Start; the record bit is set only when it succeeds.
    int start(int encoder, const std::function<int()>& start_encoder);
    int stop(int encoder, const std::function<int()>& stop_encoder);
    uint32_t record_mask() const { return record_mask_.load(); }

    RecorderCounts counts(int encoder) const;
    size_t queued(int encoder) const;
    uint64_t queued_bytes(int encoder) const;

private:
    struct Entry
    {
        uint8_t* chunk;
        uint32_t length;
        uint8_t channel;
        bool key;
    };
    // One encoder chip's recording: its writer, its queue and the decisions per channel.
    struct RecordSlot
    {
        mutable std::mutex lock;
        std::unique_ptr<RecordWriter> writer;
        std::deque<Entry> queue;
        uint64_t bytes = 0;
        std::array<bool, kRecordChannels> write{};
        std::array<bool, kRecordChannels> started{};
        int write_error = 0;
        RecorderCounts counts;
    };

    void decide(int e, RecordSlot& s);
    void decide_group(int e, RecordSlot& s);
    void drop_front_group(RecordSlot& s);
    void release_front(RecordSlot& s);
    void write_front(int e, RecordSlot& s, const char* failure_text);
    void flush_heads(int e, RecordSlot& s);
    int open_locked(int e, RecordSlot& s, const char* path);
    void close_log(int e, RecordSlot& s);
    bool in_filter(int e) const;

    [[maybe_unused]] const int device_; // the slot, for the debugger
    core::DebugLog& log_;
    BlockPool& pool_;
    RecordParameters& parameters_;
    const RecorderBoard board_;
    const WriterFactory writers_;
    const uint64_t cap_;
    std::array<RecordSlot, kRecordSlots> slots_;
    std::atomic<uint32_t> record_mask_{0};
    std::mutex callbacks_lock_;
    RecorderCallbacks callbacks_;
};

} // namespace qmb::stream

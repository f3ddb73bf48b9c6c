/*
 * Buffers each encoder chip's packets in a per-slot queue, decides whole groups of pictures once
 * enough later key frames of their channel have arrived, and writes the chosen ones through a
 * RecordWriter. packet() copies each packet into pool memory, trims the queue to the byte cap by
 * dropping whole groups, and on a key frame runs decide(). decide() gets a verdict from
 * decide_group(), then hands front entries to write_front() before releasing them. open(), close()
 * and the destructor all go through open_locked(), which flushes group tails into the old file and
 * builds the next file's channel table. Each slot's mutex guards its state, and thread-locals mark
 * a thread that is inside the record filter.
 */
#include "sdk/stream/recorder.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "common/packet/packet_header.h"
#include "qmb/QMBAPI.h"
#include "strevo/recording_store.h"

namespace qmb::stream {

namespace {
// The encoder whose record filter this thread is running, so the filter cannot reach back into
// the queue it is being asked about.
thread_local const void* filtering_recorder = nullptr;
// -1 matches no encoder, because encoder indices run from 0 to kRecordSlots - 1.
thread_local int filtering_encoder = -1;

// Adapts the recording store to the RecordWriter interface by forwarding each call unchanged and
// returning the store's status.
class StoreWriter : public RecordWriter
{
public:
    int open(const char* path, const ::FileInfo* file, int channel_count,
             const ::ChannelInfo* channels) override
    {
        return store_.OpenWrite(path, file, channel_count, channels);
    }
    int write(uint8_t* packet, unsigned length) override { return store_.Write(packet, length); }
    int close() override { return store_.Close(); }
    bool writing() const override { return store_.writing(); }

private:
    store::RecordingStore store_;
};
} // namespace

// Each call yields a new writer with its own store, so it can serve as the WriterFactory that
// open_locked() calls once per opened file.
std::unique_ptr<RecordWriter> make_store_writer()
{
    return std::make_unique<StoreWriter>();
}

RecordParameters::RecordParameters(int video_inputs)
{
    for (int e = 0; e < kRecordSlots; ++e)
        for (int c = 0; c < kRecordChannels; ++c) {
            // The layout value is -1 only for channels below both the video input count and
            // kEncoderChannels; every other channel gets 0.
            const double layout = c < video_inputs && c < kEncoderChannels ? -1 : 0;
            // Indexed by kind: positions 0, 1 and 5 take the layout value, positions 2 and 3 start
            // at 0, and the rest start at 1.
            const double defaults[kRecordParmKinds] = {layout, layout, 0, 0, 1, layout, 1, 1};
            for (int k = 0; k < kRecordParmKinds; ++k)
                values_[e][c][k].store(defaults[k]);
        }
}

int RecordParameters::set(int encoder, int channel, unsigned kind, double value)
{
    if (channel < 0 || channel >= kRecordChannels)
        return QMB_ERR_CHANNEL;
    if (kind >= unsigned(kRecordParmKinds))
        return QMB_ERR_PARM_KIND;
    // These kinds change only through set_layout(), which does no checks at all.
    if (kind == QMB_RECORD_PARM_WIDTH || kind == QMB_RECORD_PARM_HEIGHT || kind == QMB_RECORD_PARM_INPUT)
        return QMB_ERR_NOT_SUPPORTED;
    // The negated range test also rejects NaN, since every comparison with NaN is false. For
    // example, 0.5 and 108001 are refused, while 1 and 108000 are stored.
    if (kind == QMB_RECORD_PARM_PRE_TRIGGER && !(value >= 1 && value <= kPreTriggerMax))
        return QMB_ERR_VALUE;
    values_[encoder][channel][kind].store(value);
    return 0;
}

int RecordParameters::get(int encoder, int channel, int kind, double* value) const
{
    if (channel < 0 || channel >= kRecordChannels)
        return QMB_ERR_CHANNEL;
    if (value == nullptr)
        return QMB_ERR_NULL_POINTER;
    // kind is signed here, so negatives need their own test; set() takes it unsigned, where a
    // negative wraps above the limit.
    if (kind < 0 || kind >= kRecordParmKinds)
        return QMB_ERR_PARM_KIND;
    *value = values_[encoder][channel][kind].load();
    return 0;
}

void RecordParameters::set_layout(int encoder, int channel, unsigned kind, double value)
{
    values_[encoder][channel][kind].store(value);
}

uint8_t RecordParameters::trigger_mask(int encoder, int channel) const
{
    const double v = value(encoder, channel, QMB_RECORD_PARM_TRIGGER_MASK);
    // NaN fails both comparisons and gives 0. A fractional value in range is truncated, so 224.7
    // yields 224.
    if (!(v >= 0 && v <= 255))
        return 0;
    // The whole mask, not its flag bits alone: a mask of only kind bits is a mask all the same and
    // marks no group (0 is the one mask that writes every group).
    return uint8_t(v);
}

uint32_t RecordParameters::pre_trigger(int encoder, int channel) const
{
    const double v = value(encoder, channel, QMB_RECORD_PARM_PRE_TRIGGER);
    // Out-of-range or NaN falls back to a depth of 1, and a fraction truncates, so 2.9 gives 2.
    return v >= 1 && v <= kPreTriggerMax ? uint32_t(v) : 1;
}

Recorder::Recorder(int device, core::DebugLog& log, BlockPool& pool, RecordParameters& parameters,
                   RecorderBoard board, WriterFactory writers, uint64_t queue_cap)
    : device_(device), log_(log), pool_(pool), parameters_(parameters), board_(board),
      writers_(std::move(writers)), cap_(queue_cap)
{
}

Recorder::~Recorder()
{
    // open_locked() with a null path writes each pending group tail into the current file and
    // closes it; whatever is still queued afterwards is released without being written.
    for (int e = 0; e < kRecordSlots; ++e) {
        RecordSlot& s = slots_[e];
        std::lock_guard lock(s.lock);
        open_locked(e, s, nullptr);
        while (!s.queue.empty())
            release_front(s);
    }
}

void Recorder::set_callbacks(RecorderCallbacks callbacks)
{
    std::lock_guard lock(callbacks_lock_);
    // Readers copy the callbacks under this lock and call the copy after unlocking, so a callback
    // may itself call set_callbacks() without deadlocking.
    callbacks_ = std::move(callbacks);
}

bool Recorder::in_filter(int e) const
{
    return filtering_recorder == this && filtering_encoder == e;
}

void Recorder::release_front(RecordSlot& s)
{
    // Copied by value, because a reference to the front would dangle once it is popped.
    const Entry f = s.queue.front();
    s.queue.pop_front();
    s.bytes -= f.length;
    pool_.release(f.chunk);
}

int Recorder::packet(int chip, uint8_t* packet, uint32_t length)
{
    // A bad chip or a null packet is ignored silently and is not counted.
    if (chip < 0 || chip >= kRecordSlots || packet == nullptr)
        return 0;
    RecorderCallbacks callbacks;
    {
        std::lock_guard lock(callbacks_lock_);
        callbacks = callbacks_;
    }
    if (callbacks.packet)
        callbacks.packet(chip, packet, int(length));
    RecordSlot& s = slots_[chip];
    // A packet shorter than its header has no stream id or kind to read.
    if (length < packet::kHeaderSize) {
        std::lock_guard lock(s.lock);
        ++s.counts.short_packets;
        ++s.counts.dropped_packets;
        log_.line(core::kLevelError, "record chip[%d] short packet len[%u] dropped\n", chip, length);
        return 0;
    }
    const int c = int(packet::channel_from_stream_id(packet[packet::offset::kStreamId]));
    const bool key = packet::is_key_frame(packet[packet::offset::kFrameFlags]);
    // The copy is made before the slot lock is taken, which keeps allocation and memcpy out of the
    // critical section.
    uint8_t* chunk = pool_.acquire(length);
    if (chunk == nullptr) {
        std::lock_guard lock(s.lock);
        ++s.counts.dropped_packets;
        log_.line(core::kLevelError, "record chip[%d] chan[%d] len[%u] dropped: no memory\n", chip, c,
                  length);
        return 0;
    }
    std::memcpy(chunk, packet, length);
    std::lock_guard lock(s.lock);
    // A key frame starts its channel before the test below, so the first key frame of a channel is
    // always queued.
    if (key)
        s.started[c] = true;
    // Packets that arrive before the channel's first key frame are freed without being counted as
    // drops.
    if (!s.started[c]) {
        pool_.release(chunk);
        return 0;
    }
    // Whole groups are dropped from the front until the packet fits. A packet larger than the cap
    // on its own empties the queue and is still dropped below.
    while (s.bytes + length > cap_ && !s.queue.empty())
        drop_front_group(s);
    if (s.bytes + length > cap_) {
        pool_.release(chunk);
        ++s.counts.dropped_packets;
        log_.line(core::kLevelError, "record chip[%d] chan[%d] len[%u] dropped: queue full\n", chip, c,
                  length);
        return 0;
    }
    s.queue.push_back({chunk, length, uint8_t(c), key});
    s.bytes += length;
    // Only a key frame can complete some channel's pending group, so the decision loop runs only
    // on key frames.
    if (key)
        decide(chip, s);
    return 0;
}

void Recorder::drop_front_group(RecordSlot& s)
{
    // The front entry goes first, whatever its kind. Then later non-key entries of the same
    // channel go until that channel's next key frame. For example, K0 P1 P0 P0 K0 loses K0 and
    // both P0 (3 packets) and keeps P1 K0.
    const int c = s.queue.front().channel;
    uint32_t packets = 0;
    release_front(s);
    ++packets;
    for (auto it = s.queue.begin(); it != s.queue.end();) {
        if (it->channel != c) {
            ++it;
            continue;
        }
        if (it->key)
            break;
        s.bytes -= it->length;
        pool_.release(it->chunk);
        it = s.queue.erase(it);
        ++packets;
    }
    ++s.counts.dropped_groups;
    s.counts.dropped_packets += packets;
    log_.line(core::kLevelError, "record queue full: chan[%d] group of %u packets dropped\n", c, packets);
}

void Recorder::decide_group(int e, RecordSlot& s)
{
    const int c = s.queue.front().channel;
    const uint8_t mask = parameters_.trigger_mask(e, c);
    // A zero mask writes every group; any other mask writes the group only if a packet's flags or
    // the filter mark it.
    bool write = mask == 0;
    RecorderCallbacks callbacks;
    {
        std::lock_guard lock(callbacks_lock_);
        callbacks = callbacks_;
    }
    bool first = true;
    for (Entry& g : s.queue) {
        if (g.channel != c)
            continue;
        // The scan starts at the front key frame and stops at the channel's next key frame, so it
        // covers exactly one group.
        if (g.key && !first)
            break;
        first = false;
        if (mask && (g.chunk[packet::offset::kFrameFlags] & mask & packet::kFrameFlagsMask))
            write = true;
        if (callbacks.filter) {
            // The slot lock is held here, so these markers let open(), close() and start() from
            // inside the filter return busy instead of relocking the same mutex.
            filtering_recorder = this;
            filtering_encoder = e;
            const int asked = callbacks.filter(e, g.chunk, int(g.length));
            filtering_recorder = nullptr;
            filtering_encoder = -1;
            if (asked != 0)
                write = true;
        }
    }
    // The verdict holds for every later front entry of this channel until the channel's next group
    // is decided.
    s.write[c] = write;
}

void Recorder::write_front(int e, RecordSlot& s, const char* failure_text)
{
    const Entry& f = s.queue.front();
    // Entries are skipped, not written, when there is no open file or when the channel's group was
    // decided against.
    if (!s.writer || !s.writer->writing() || !s.write[f.channel])
        return;
    const int status = s.writer->write(f.chunk, f.length);
    if (status == 0) {
        ++s.counts.written;
        return;
    }
    log_.line(core::kLevelError, failure_text, e, unsigned(f.channel), f.length, status);
    // Nothing more goes to this recording; the client hears of it at its next call.
    s.writer->close();
    // The status waits in write_error until the next close returns it.
    s.write_error = status;
}

void Recorder::decide(int e, RecordSlot& s)
{
    while (!s.queue.empty()) {
        const Entry& f = s.queue.front();
        const int c = f.channel;
        // DISABLE is reread for each front entry, so turning it on stops the current group
        // mid-way.
        if (parameters_.value(e, c, QMB_RECORD_PARM_DISABLE) != 0)
            s.write[c] = false;
        else if (f.key) {
            const uint32_t depth = parameters_.pre_trigger(e, c);
            uint32_t later = 0;
            // For example, at depth 2 a queue of K0 P0 K0 P0 holds only one later K0, so the loop
            // returns and waits; one more K0 lets the group be decided.
            for (size_t i = 1; i < s.queue.size() && later < depth; ++i)
                if (s.queue[i].channel == c && s.queue[i].key)
                    ++later;
            // However long that takes: waiting holds memory, which the cap bounds, while a group
            // decided before its next key frame is queued would have its later pictures written
            // without the filter seeing them, or dropped with the alarm flag they carry.
            if (later < depth)
                return;
            decide_group(e, s);
        }
        // Non-key front entries reach this point directly and follow the verdict of their group's
        // earlier key frame.
        write_front(e, s, "write packet chip[%d] chan[%u] len[%u] error[%d]");
        release_front(s);
    }
}

void Recorder::flush_heads(int e, RecordSlot& s)
{
    // Afterwards only channels that have a key frame in the queue count as started, so the new
    // file receives nothing of a channel until that channel's next key frame.
    s.started.fill(false);
    for (size_t i = 0; i < s.queue.size();) {
        Entry& entry = s.queue[i];
        const int c = entry.channel;
        if (s.started[c]) {
            ++i;
            continue;
        }
        // From a channel's first queued key frame onward, its entries stay for the next file.
        if (entry.key) {
            s.started[c] = true;
            ++i;
            continue;
        }
        // The tail of a group the old file began.
        if (s.writer && s.writer->writing() && s.write[c]) {
            const int status = s.writer->write(entry.chunk, entry.length);
            if (status == 0)
                ++s.counts.written;
            else {
                log_.line(core::kLevelError, "close write packet chip[%d] chan[%u] len[%u] error[%d]", e,
                          unsigned(c), entry.length, status);
                s.writer->close();
                s.write_error = status;
            }
        }
        log_.line(core::kLevelInfo, "flushing frame chan[%u]", unsigned(c));
        s.bytes -= entry.length;
        pool_.release(entry.chunk);
        // i is not advanced because the erase shifts the next entry into position i. For example,
        // P0 K1 P1 P0 K0 flushes both P0 entries and keeps K1 P1 K0.
        s.queue.erase(s.queue.begin() + long(i));
    }
}

void Recorder::close_log(int e, RecordSlot& s)
{
    const RecorderCounts& k = s.counts;
    // The counts are cumulative and are never reset on close, so the totals cover every file of
    // the slot so far.
    if (k.dropped_packets || k.dropped_groups)
        log_.line(core::kLevelError, "record chip[%d] dropped groups[%llu] packets[%llu] short[%llu]\n", e,
                  (unsigned long long)k.dropped_groups, (unsigned long long)k.dropped_packets,
                  (unsigned long long)k.short_packets);
}

int Recorder::open_locked(int e, RecordSlot& s, const char* path)
{
    // Taken before flush_heads(), whose write failure can close the writer.
    const bool had_file = s.writer && s.writer->writing();
    if (had_file)
        log_.line(core::kLevelInfo, "closing file\n");
    flush_heads(e, s);
    if (had_file) {
        // An earlier write error takes precedence over the close status and is reported instead.
        if (const int status = s.writer->close(); status != 0 && s.write_error == 0)
            s.write_error = status;
        close_log(e, s);
    }
    // Reset even when a path follows, so each file is written by a fresh writer from the factory.
    s.writer.reset();
    if (path == nullptr)
        return 0;

    ::FileInfo file{};
    ::ChannelInfo channels[kRecordChannels] = {};
    const EncoderParameters* ep = board_.encoder_parameters;
    // Byte 0 holds the encoder index even when there are no encoder parameters; the other bytes
    // then stay zero.
    file.bytes[0] = uint8_t(e);
    if (ep) {
        file.bytes[1] = uint8_t(int(ep->value(e, 0, QMB_ENCODER_PARM_ENCODER_SWITCH)));
        const WatermarkState& w = ep->watermark(e);
        file.bytes[2] = w.on;
        file.bytes[3] = w.level;
        // The words that would carry the watermark value stay zero: a recording holding its own key
        // would let anyone who has the file re-embed the watermark after changing the pictures. A
        // reviewer takes the key from the site's settings.
        double count = 0;
        ep->get(e, 0, QMB_ENCODER_PARM_CHANNELS, &count);
        // An out-of-range count gives no video channels, and a failed get leaves count at 0.
        const int video = count >= 0 && count <= kEncoderChannels ? int(count) : 0;
        for (int i = 0; i < video; ++i) {
            const uint8_t m = uint8_t(int(ep->value(e, i, QMB_ENCODER_PARM_MODE)));
            channels[i].streamType = m > 4 ? 0xFF : uint8_t(0x80 + m);
            channels[i].streamId = uint8_t((m == 0 ? 0xD0 : 0xE0) + i);
            channels[i].width16 = uint8_t(int(parameters_.value(e, i, QMB_RECORD_PARM_WIDTH)));
            channels[i].height16 = uint8_t(int(parameters_.value(e, i, QMB_RECORD_PARM_HEIGHT)));
            channels[i].input = uint8_t(int(parameters_.value(e, i, QMB_RECORD_PARM_INPUT)));
        }
        if (ep->facts().has_audio[e])
            for (int j = 0; j < board_.audio_inputs && 16 + j < kRecordChannels; ++j) {
                channels[16 + j].streamType = 0x91;
                channels[16 + j].streamId = uint8_t(0xC0 + j);
                channels[16 + j].input = uint8_t(j);
            }
    }
    // The writer is kept even when its open fails, and write_front() then skips writes for as long
    // as it reports no open file.
    s.writer = writers_();
    const int status = s.writer->open(path, &file, kRecordChannels, channels);
    log_.line(core::kLevelInfo, "open %s for writing %d", path, status);
    return status;
}

int Recorder::open(int encoder, const char* path)
{
    // Tested before locking: the filter runs under this slot's lock on this thread, so taking the
    // lock here would not return.
    if (in_filter(encoder))
        return QMB_ERR_STREAM_BUSY;
    RecordSlot& s = slots_[encoder];
    std::lock_guard lock(s.lock);
    const int status = open_locked(encoder, s, path);
    // A failed write closed its recording; the close answers for it, once. A new file answers for
    // itself: the error of the file it replaces was logged, and reporting it here would tell the
    // client that no file is open while the new one records.
    const int write_error = std::exchange(s.write_error, 0);
    // A close returns the pending write error; an open returns the new file's status and discards
    // that error.
    return path == nullptr ? write_error : status;
}

int Recorder::start(int encoder, const std::function<int()>& start_encoder)
{
    if (in_filter(encoder))
        return QMB_ERR_STREAM_BUSY;
    RecordSlot& s = slots_[encoder];
    {
        // The slot lock is released before start_encoder() runs, so the encoder call does not hold
        // up packet().
        std::lock_guard lock(s.lock);
        while (!s.queue.empty())
            release_front(s);
        // A new session decides from its own key frames only.
        s.started.fill(false);
        s.write.fill(false);
    }
    const int status = start_encoder();
    // Encoders 0 to 3 map to mask bits 0 to 3.
    if (status == 0)
        record_mask_.fetch_or(1u << encoder);
    return status;
}

int Recorder::stop(int encoder, const std::function<int()>& stop_encoder)
{
    const int status = stop_encoder();
    // The bit is cleared even when stop_encoder() fails; the queue and the file stay as they are.
    record_mask_.fetch_and(~(1u << encoder));
    return status;
}

RecorderCounts Recorder::counts(int encoder) const
{
    // These accessors return snapshots taken under the slot lock, which may already be stale when
    // the caller reads them.
    std::lock_guard lock(slots_[encoder].lock);
    return slots_[encoder].counts;
}

size_t Recorder::queued(int encoder) const
{
    std::lock_guard lock(slots_[encoder].lock);
    return slots_[encoder].queue.size();
}

uint64_t Recorder::queued_bytes(int encoder) const
{
    std::lock_guard lock(slots_[encoder].lock);
    return slots_[encoder].bytes;
}

} // namespace qmb::stream

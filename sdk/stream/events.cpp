/*
 * Implements the callback table, the dispatch of one event id, and the reader of the polled event
 * ring. Callbacks copies a function-and-user pair under its mutex and calls it after the lock is
 * released. EventDispatcher reads an event's status word through kEventTable, asks the EventHost
 * for device state and routes the result to Callbacks. PolledEvents hands out one id per call from
 * the ring the DSP writes.
 */
#include "sdk/stream/events.h"

#include "platform/win32/windows.h"

namespace qmb::stream {

namespace lay = board::layout;

template <class Function, size_t N>
int Callbacks::store(Pair<Function> (&pairs)[N], int kind, Function function, void* user)
{
    // Kinds outside the array return QMB_ERR_PARM_KIND before locking. A null function also stores
    // a null user, so a kind that is off holds an empty pair.
    if (kind < 0 || kind >= int(N))
        return QMB_ERR_PARM_KIND;
    std::lock_guard lock(lock_);
    pairs[kind] = {function, function != nullptr ? user : nullptr};
    return 0;
}

template <class Function, size_t N>
Callbacks::Pair<Function> Callbacks::take(const Pair<Function> (&pairs)[N], int kind) const
{
    // An out-of-range kind gives an empty pair, so is_set and call report false instead of
    // indexing past the array.
    if (kind < 0 || kind >= int(N))
        return {};
    std::lock_guard lock(lock_);
    return pairs[kind];
}

int Callbacks::set(int kind, QMB_CALLBACK function, void* user)
{
    return store(basic_, kind, function, user);
}

int Callbacks::set_ex(int kind, QMB_CALLBACK_EX function, void* user)
{
    return store(extended_, kind, function, user);
}

void Callbacks::clear()
{
    std::lock_guard lock(lock_);
    for (auto& pair : basic_)
        pair = {};
    for (auto& pair : extended_)
        pair = {};
}

bool Callbacks::is_set(int kind) const
{
    return take(basic_, kind).function != nullptr;
}

bool Callbacks::call(int kind, int value)
{
    const Pair<QMB_CALLBACK> pair = take(basic_, kind);
    if (pair.function == nullptr)
        return false;
    // Called with the lock released, so the callback may itself register, its own kind included,
    // without deadlocking on lock_.
    pair.function(pair.user, kind, value);
    return true;
}

bool Callbacks::call_ex(int kind, int index, void* data, int size, int* result)
{
    const Pair<QMB_CALLBACK_EX> pair = take(extended_, kind);
    if (pair.function == nullptr)
        return false;
    const int r = pair.function(pair.user, kind, index, data, size);
    if (result != nullptr)
        *result = r;
    return true;
}

uint32_t EventDispatcher::word(int id) const
{
    return host_.shared().load(static_cast<uint32_t>(kEventTable[id].status_word));
}

void EventDispatcher::dispatch(int id)
{
    if (id < 0 || id >= kEventCount) {
        log_.line(core::kLevelError, "event number out of range[%d]\n", id);
        return;
    }
    const EventSpec& event = kEventTable[id];
    // An event whose feature is 0 needs no board feature; otherwise the host's feature bits must
    // include it.
    const bool feature_present = event.feature == 0 || (host_.features() & event.feature) != 0;
    switch (id) {
    case 0:
        // While recording, the encoder packets go to the recorder and the client is not told.
        if (callbacks_.is_set(QMB_CB_ENCODER_DATA) && !host_.recording())
            callbacks_.call(QMB_CB_ENCODER_DATA, host_.packets_waiting());
        if (host_.recording())
            host_.drain_encoder();
        break;
    case 1:
        if (callbacks_.is_set(QMB_CB_DECODER_SPACE) && !host_.playing())
            callbacks_.call(QMB_CB_DECODER_SPACE, host_.decoder_slots_filled());
        // Runs whether or not the space callback was made.
        host_.play_step();
        break;
    case 2:
    case 3: {
        const uint32_t status = word(id);
        log_.line(core::kLevelEvents, id == 2 ? "BD.DinStatus = 0x%04x\n" : "BD.VinStatus = 0x%04x\n",
                  status);
        callbacks_.call(event.callback_kind, static_cast<int>(status));
        break;
    }
    case 4: {
        const uint32_t state = word(id);
        log_.line(core::kLevelEvents, "Button state %u\n", state);
        if (feature_present)
            callbacks_.call(QMB_CB_BUTTON, static_cast<int>(state));
        break;
    }
    case 5: {
        // A nonzero word means the threshold was crossed upward. The callback needs a successful
        // sensor read, the feature and a rising edge: word 1 with a 71-degree read calls the
        // temperature callback with 71, while word 0 only logs.
        const bool rising = word(id) != 0;
        int celsius = 0;
        const int status = host_.read_temperature(&celsius);
        log_.line(core::kLevelEvents, "Temp Threshold: %d C (%s)\n", celsius, rising ? "rising" : "falling");
        if (status == 0 && feature_present && rising)
            callbacks_.call(QMB_CB_TEMPERATURE, celsius);
        break;
    }
    case 6:
        ++bandwidth_events_;
        log_.line(core::kLevelEvents, "FPGA BW exceeded %u times, device number=%d, eventState=0x%x at %d\n",
                  bandwidth_events_, device_, word(id), static_cast<int>(timeGetTime()));
        break;
    case 7:
        host_.display_frames();
        break;
    case 8:
        // timeGetTime counts milliseconds, so the logged time is in whole seconds.
        log_.line(core::kLevelEvents, "Time=%d TM Vin Latency, device number=%d, %d us\n",
                  static_cast<int>(timeGetTime() / 1000), device_, static_cast<int>(word(id)));
        break;
    }
}

int PolledEvents::next()
{
    const uint32_t write = ring_.load(lay::evt::kWrite);
    // A write index outside the ring is logged only when it differs from the last bad one. It
    // leaves read_ unchanged, so no stale entries are handed out while it lasts.
    if (write >= lay::evt::kRingEntries) {
        if (write != bad_write_)
            log_.line(core::kLevelError, "event ring write index out of range[%u]\n", write);
        bad_write_ = write;
        return -1;
    }
    if (write == read_)
        return -1;
    // The read index advances before the load, matching the DSP's pre-increment writes. With read_
    // at the last entry it wraps to 0, and entry 0 holds the next id.
    read_ = (read_ + 1) % lay::evt::kRingEntries;
    return static_cast<int>(ring_.load(lay::evt::kRing + read_));
}

} // namespace qmb::stream

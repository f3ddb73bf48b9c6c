// The DSP's nine events and the client callbacks they reach. Normally each event is an OS event
// the DSP manager signals; in polled mode the DSP writes event ids into the EvtSigSM ring. The
// device's event thread takes them and dispatches here, one at a time.
//
// A callback's function and user word are registered and taken together, as one pair copied
// under a lock and called outside it: the event thread never calls a new function with an old user
// word, a call that is running keeps the pair it took while a client registers another, and a
// callback may itself register (its own kind too) without waiting for itself. A replaced pair is
// simply overwritten: nothing is kept, so a client that re-registers for months stays flat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "qmb/QMBAPI.h"
#include "sdk/board/dsp_memory.h"
#include "sdk/board/shared_layout.h"
#include "sdk/core/log.h"

namespace qmb::stream {

inline constexpr int kEventCount = 9;
inline constexpr int kCallbackKinds = 6;
inline constexpr int kCallbackExKinds = 4;
inline constexpr int32_t kNoWord = -1;
inline constexpr int kNoCallback = -1;

struct EventSpec
{
    int id;
    const char* name;
    int callback_kind;   // QMB_SetCallback kind, or kNoCallback
    int32_t status_word; // SharedMem word the event reports, or kNoWord
    uint32_t feature;    // the board feature without which no callback is made, or 0
};

inline constexpr EventSpec kEventTable[kEventCount] = {
    {0, "DSP_EVENT_ENCODER_DATA", QMB_CB_ENCODER_DATA, kNoWord, 0},
    {1, "DSP_EVENT_DECODER_SPACE", QMB_CB_DECODER_SPACE, kNoWord, 0},
    {2, "DSP_EVENT_DIN", QMB_CB_DIN, board::layout::shared::kDinState, 0},
    {3, "DSP_EVENT_VIN", QMB_CB_VIN, board::layout::shared::kVinStatus, 0},
    {4, "DSP_EVENT_BUTTON", QMB_CB_BUTTON, board::layout::shared::kButton, QMB_FEATURE_BUTTON},
    {5, "DSP_EVENT_TEMPERATURE", QMB_CB_TEMPERATURE, board::layout::shared::kTemperatureRising,
     QMB_FEATURE_TEMPERATURE},
    {6, "DSP_EVENT_FPGA_BANDWIDTH", kNoCallback, board::layout::shared::kEventState, 0},
    {7, "DSP_EVENT_VGA_FRAME", kNoCallback, kNoWord, 0},
    {8, "DSP_EVENT_VIN_LATENCY", kNoCallback, board::layout::shared::kVinLatency, 0},
};

class Callbacks
{
public:
    Callbacks() = default;
    Callbacks(const Callbacks&) = delete;
    Callbacks& operator=(const Callbacks&) = delete;

    // 0, or -9012 for a kind outside 0..5 (0..3). A null function turns the kind off.
    int set(int kind, QMB_CALLBACK function, void* user);
    int set_ex(int kind, QMB_CALLBACK_EX function, void* user);
    bool is_set(int kind) const;
    // Every kind off: the device's cleanup (a later bring-up of the slot must not call the
    // previous client's functions).
    void clear();
    // True when a function was set and called.
    bool call(int kind, int value);
    bool call_ex(int kind, int index, void* data, int size, int* result);

private:
    template <class Function> struct Pair
    {
        Function function = nullptr;
        void* user = nullptr;
    };
    template <class Function, size_t N>
    int store(Pair<Function> (&pairs)[N], int kind, Function function, void* user);
    template <class Function, size_t N> Pair<Function> take(const Pair<Function> (&pairs)[N], int kind) const;

    // Held only to copy a pair in or out, never across a call.
    mutable std::mutex lock_;
    Pair<QMB_CALLBACK> basic_[kCallbackKinds];
    Pair<QMB_CALLBACK_EX> extended_[kCallbackExKinds];
};

// What the dispatch asks of its device.
class EventHost
{
public:
    virtual ~EventHost() = default;
    virtual const board::WordBlock& shared() = 0;
    virtual uint32_t features() = 0;
    virtual bool recording() = 0;      // an encoder of the device records
    virtual int packets_waiting() = 0; // in the encoder ring
    virtual void drain_encoder() = 0;  // into the recorder
    virtual bool playing() = 0;
    virtual int decoder_slots_filled() = 0;
    virtual void play_step() = 0;
    // The sensor read of the temperature (never the export, whose frame could start a bring-up
    // on this thread).
    virtual int read_temperature(int* celsius) = 0;
    virtual void display_frames() = 0;
};

class EventDispatcher
{
public:
    EventDispatcher(int device, Callbacks& callbacks, EventHost& host, core::DebugLog& log)
        : device_(device), callbacks_(callbacks), host_(host), log_(log)
    {
    }
    void dispatch(int id);
    uint32_t bandwidth_events() const { return bandwidth_events_; }

private:
    uint32_t word(int id) const;

    const int device_;
    Callbacks& callbacks_;
    EventHost& host_;
    core::DebugLog& log_;
    uint32_t bandwidth_events_ = 0;
};

// The polled ring of EvtSigSM: the DSP's write index (0..1022) and its ids.
class PolledEvents
{
public:
    PolledEvents(board::WordBlock ring, core::DebugLog& log) : ring_(ring), log_(log) {}
    // The next id, or -1 when nothing waits. A write index outside the ring is written once and
    // taken as nothing waiting, never as a ring that is always full.
    int next();
    uint32_t read_index() const { return read_; }

private:
    board::WordBlock ring_;
    core::DebugLog& log_;
    uint32_t read_ = 0;
    uint32_t bad_write_ = UINT32_MAX;
};

} // namespace qmb::stream

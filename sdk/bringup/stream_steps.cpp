// The bring-up's last steps: the DSP events and the streamer, the recorder and the decoder ring with
// playback.
#include "sdk/bringup/bring_up_steps.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "sdk/bringup/encoder_chips.h"

namespace qmb::bringup::steps {

// ---- 34. DSP events and the streamer ----------------------------------------------------------------

int events_init(Context& c)
{
    c.s.event_api.dsp = c.s.dsp;
    c.s.events_registered = true;
    if (stream::register_events(c.slot, c.s.polled != 0, c.s.events, *c.s.mailbox, c.s.event_api, c.log) != 0)
        return -1;
    c.s.event_host.shared_block = c.s.memory.shared;
    c.s.event_host.feature_flags = c.bd.info.features;
    attach_device_streams(c.slot, c.bd, c.s, c.log);
    c.s.dispatcher = std::make_unique<stream::EventDispatcher>(c.slot, c.s.callbacks, c.s.event_host, c.log);
    // Polled mode has no OS events: the firmware writes the ids into EvtSigSM instead, and the
    // streamer reads them from there.
    stream::StreamerEvents sources;
    if (c.s.polled != 0) {
        c.s.polled_events = std::make_unique<stream::PolledEvents>(
            board::WordBlock(c.s.shared_address[kEvtSigSmIndex], lay::kEvtSigSmSize), c.log);
        sources.polled = c.s.polled_events.get();
    } else {
        for (int i = 0; i < stream::kEventCount; ++i)
            sources.handles[i] = c.s.events.os[i];
    }
    SlotState& s = c.s;
    c.s.streamer = std::make_unique<stream::Streamer>(sources, *c.s.dispatcher, c.log,
                                                      [&s](DWORD id) { s.streamer_thread.store(id); });
    return 0;
}

// ---- 35. The recorder, on the streamer's pool ----------------------------------------------------------

int recorder_init(Context& c)
{
    stream::RecorderBoard board{c.s.encoder_parameters.get(), std::clamp(c.bd.info.audioIn.count, 0, 16)};
    c.s.recorder = std::make_unique<stream::Recorder>(
        c.slot, c.log, c.s.streamer->pool(), *c.s.record_parameters, board, stream::make_store_writer);
    // The client's packet and record filter functions, looked up at each packet: the client sets
    // them with QMB_SetCallbackEx at any time after the bring-up, and without them the filter
    // answers 0 and the trigger rules alone decide.
    stream::Callbacks& client = c.s.callbacks;
    c.s.recorder->set_callbacks({[&client](int chip, uint8_t* packet, int length) {
                                     client.call_ex(QMB_CBEX_PACKET, chip, packet, length, nullptr);
                                 },
                                 [&client](int chip, uint8_t* packet, int length) {
                                     int asked = 0;
                                     client.call_ex(QMB_CBEX_RECORD_FILTER, chip, packet, length, &asked);
                                     return asked;
                                 }});
    c.s.event_host.recorder.store(c.s.recorder.get());
    return 0;
}

// The streamer's thread feeds the recorder: it stops first; then each encoder's recording is
// closed and the queues dropped, before the streamer's pool goes.
void recorder_exit(Context& c)
{
    if (c.s.streamer) {
        c.s.streamer->signal();
        c.s.streamer->waitfor();
    }
    c.s.event_host.recorder.store(nullptr);
    c.s.event_host.follow_record_mask();
    c.s.recorder.reset();
}

// The streamer goes first, so it never sees a half-released device.
void events_exit(Context& c)
{
    c.s.streamer.reset();
    c.s.streamer_thread.store(0);
    c.s.polled_events.reset();
    c.s.dispatcher.reset();
    detach_device_streams(c.s);
    if (c.s.events_registered)
        stream::remove_events(c.s.events, c.s.mailbox.get(), c.s.event_api, c.log);
    c.s.events_registered = false;
    // The client's functions go with the device: nothing calls them once the streamer stopped.
    c.s.callbacks.clear();
}

// The decoder ring and playback: made before the streamer that steps the playback, released
// after it. A board without a decoder or a decode buffer has none.
int playback_init(Context& c)
{
    const uint32_t decoders = c.s.memory.command.load(lay::command::kDecoderCount);
    if (c.audio_only() || decoders == 0 || c.s.dec.address == nullptr || c.s.shared_address[2] == nullptr)
        return 0;
    stream::DecoderRingMemory memory;
    memory.dec_sm = board::WordBlock(c.s.shared_address[2], lay::kDecSmSize);
    memory.dec_dma = c.s.dec.address;
    memory.dec_dma_size = c.s.dec.size;
    memory.dec_dma_physical = c.s.dec.physical;
    stream::DevicePlaybackLinks links;
    core::DeviceRecord& bd = c.bd;
    SlotState& s = c.s;
    core::DebugLog& log = c.log;
    const int slot = c.slot;
    links.command_timeout = [&bd] { return bd.command_timeout_ms; };
    links.chip_command = [slot, &bd, &s, &log](int chip, const std::vector<uint16_t>& words) {
        return at204x_rx_fifo(slot, bd, s, chip, words.data(), static_cast<int>(words.size()), log);
    };
    links.encoder_channels = [&s](int chip) {
        return chip >= 0 && chip < kLocalBusChips ? s.encoder_channels[static_cast<size_t>(chip)] : 0;
    };
    links.standard = [&s] {
        return s.memory.command.load(lay::command::kFieldHeight) == 240 ? QMB_STANDARD_NTSC
                                                                        : QMB_STANDARD_PAL;
    };
    links.decoder_count = static_cast<int>(std::min<uint32_t>(decoders, stream::kDecoders));
    c.s.playback = std::make_unique<stream::DevicePlayback>(c.slot, memory, *c.s.mailbox, c.log,
                                                            c.s.callbacks, std::move(links));
    c.s.event_host.playback.store(c.s.playback.get());
    return 0;
}

void playback_exit(Context& c)
{
    c.s.event_host.playback.store(nullptr);
    c.s.playback.reset();
}

// The PC display path on system buffers: the display frame table the DSP published, the frame
// events of the streamer. A board without the display path has none.

} // namespace qmb::bringup::steps

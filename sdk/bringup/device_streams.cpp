// The encoder ring and the streamer's view of the device, made at the end of the bring-up.
#include "platform/hlkpci/hlkpci.h"
#include "sdk/board/board_clock.h"
#include "sdk/board/board_io.h"
#include "sdk/board/shared_layout.h"
#include "sdk/bringup/bring_up.h"
#include "sdk/bringup/pci_access.h"

namespace qmb::bringup {

namespace lay = board::layout;

namespace {

constexpr int kEncSmIndex = 1;
constexpr int kNebAudioSmIndex = 4;

// The ring's packet function for the drain: the packet lies in the ring only during the call, the
// recorder copies it into its pool.
int to_recorder(void* user, int, int chip, void* packet, int length)
{
    return static_cast<stream::Recorder*>(user)->packet(chip, static_cast<uint8_t*>(packet),
                                                        static_cast<uint32_t>(length));
}

} // namespace

void DeviceEventHost::follow_record_mask()
{
    stream::Recorder* r = recorder.load();
    if (ring == nullptr)
        return;
    // Record start and stop run on client threads and the drain on the streamer: a copy made from
    // a mask that changed meanwhile is made again, so the ring ends on the recorder's last mask.
    uint32_t mask;
    do {
        mask = r != nullptr ? r->record_mask() : 0;
        ring->set_record_mask(mask);
    } while (mask != (r != nullptr ? r->record_mask() : 0));
}

void DeviceEventHost::drain_encoder()
{
    stream::Recorder* r = recorder.load();
    if (ring == nullptr || r == nullptr)
        return;
    follow_record_mask();
    // Every packet waiting now; a packet the header repair refuses is consumed and ends this
    // round, the next event takes up the rest.
    while (ring->record_mask() != 0) {
        int running = 0, waiting = 0;
        if (ring->check(&running, &waiting) != 0 || waiting <= 0)
            break;
        if (ring->proc(to_recorder, r) != 0)
            break;
    }
}

bool DeviceEventHost::recording()
{
    return ring != nullptr && ring->record_mask() != 0;
}

int DeviceEventHost::packets_waiting()
{
    int running = 0, waiting = 0;
    if (ring == nullptr || ring->check(&running, &waiting) != 0)
        return 0;
    return waiting;
}

int DeviceEventHost::read_temperature(int* celsius)
{
    *celsius = 0;
    if (i2c == nullptr || log == nullptr)
        return -1;
    return board::read_temperature(*i2c, feature_flags, device, *log, celsius);
}

int DeviceRing::command_timeout_ms()
{
    return record != nullptr ? record->command_timeout_ms : -1;
}

void DeviceRing::set_clock()
{
    if (log != nullptr)
        board::set_dsp_clock(clock, *log);
}

void attach_device_streams(int slot, core::DeviceRecord& record, SlotState& s, core::DebugLog& log)
{
    s.ring_device.record = &record;
    s.ring_device.clock = s.memory.clock;
    s.ring_device.log = &log;
    s.repair = std::make_unique<stream::DeviceRepairContext>(slot, record, s.memory.shared, log);
    stream::EncoderRingMemory m;
    m.enc_sm = board::WordBlock(s.shared_address[kEncSmIndex], lay::kEncSmSize);
    m.command = s.memory.command;
    m.enc_dma = s.enc.address;
    m.enc_dma_physical = s.enc.physical;
    m.enc_dma_size = s.enc.address != nullptr ? s.enc.size : 0;
    m.neb = board::WordBlock(s.shared_address[kNebAudioSmIndex], lay::kNebAudioSmSize);
    m.audio_only = (record.info.encoders.flags[0] & QMB_ENCODER_FLAG_AUDIO_ONLY_BOARD) != 0;
    s.ring = std::make_unique<stream::EncoderRing>(slot, m, log, s.repair_state, *s.repair, s.ring_device);
    s.event_host.device = slot;
    s.event_host.ring = s.ring.get();
    s.event_host.i2c = s.mailbox.get();
    s.event_host.log = &log;
}

void detach_device_streams(SlotState& s)
{
    s.event_host.ring = nullptr;
    s.event_host.i2c = nullptr;
    s.ring.reset();
    s.repair.reset();
    s.repair_state = {};
    s.ring_device = DeviceRing{};
}

void free_user_buffer(SlotState& s, core::DebugLog& log)
{
    if (s.user_dma.physical == 0 && s.user_dma.process_address == nullptr)
        return;
    log.verbose("Free user DMA of %d bytes\n", static_cast<int>(s.user_dma.size));
    HLK_FreeDMABuffer(pci_handle(), &s.user_dma);
    s.user_dma = DmaBufferRecord{};
}

} // namespace qmb::bringup

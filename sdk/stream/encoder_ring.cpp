#include "sdk/stream/encoder_ring.h"

#include <cstring>

#include "platform/win32/windows.h"
#include "qmb/QMBAPI.h"
#include "sdk/board/shared_layout.h"

namespace qmb::stream {

namespace lay = board::layout;

namespace {

constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;
constexpr uint32_t kAudioHeaderBytes = 60; // the 32-byte header and the 28 bytes after it
constexpr uint32_t kKeepRead = UINT32_MAX; // a slot that was not taken leaves the read index

uint32_t enc_word(const board::WordBlock& b, uint32_t byte_offset)
{
    return b.load(byte_offset / 4);
}
uint16_t enc_half(const board::WordBlock& b, uint32_t byte_offset)
{
    return static_cast<uint16_t>(b.load(byte_offset / 4) >> (8 * (byte_offset % 4)));
}
uint8_t enc_byte(const board::WordBlock& b, uint32_t byte_offset)
{
    return static_cast<uint8_t>(b.load(byte_offset / 4) >> (8 * (byte_offset % 4)));
}

} // namespace

EncoderRing::EncoderRing(int device, EncoderRingMemory memory, core::DebugLog& log,
                         packet::RepairState& repair_state, const packet::RepairContext& repair,
                         RingDevice& owner)
    : device_(device), memory_(memory), log_(log), repair_state_(repair_state), repair_(repair),
      owner_(owner), last_clock_ms_(timeGetTime()) // the bring-up has just set the clock
{
}

void EncoderRing::set_record_mask(uint32_t mask)
{
    std::lock_guard lock(lock_);
    record_mask_ = mask;
}

void EncoderRing::note_clock_set()
{
    std::lock_guard lock(lock_);
    last_clock_ms_ = timeGetTime();
}

int EncoderRing::audio_layout(uint32_t* slots, uint32_t* channels, uint32_t* write, uint32_t* read,
                              uint32_t* length)
{
    const board::WordBlock& neb = memory_.neb;
    *slots = enc_word(neb, lay::neb::kSlotCount);
    *channels = enc_word(neb, lay::neb::kChannelCount);
    *write = enc_word(neb, lay::neb::kWrite);
    *read = enc_word(neb, lay::neb::kRead);
    *length = enc_word(neb, lay::neb::kPacketLength);
    // Until the DSP has written them the block is zero: no modulus, no packet.
    if (*slots < 1 || *slots > lay::neb::kSlots || *channels < 1 || *channels > lay::neb::kMaxChannels ||
        *write >= *slots || *read >= *slots || *length < kAudioHeaderBytes || *length > lay::neb::kSlotSize) {
        log_.line(core::kLevelError,
                  "%d:audio ring out of range: slots %u channels %u write %u read %u length %u\n", device_,
                  *slots, *channels, *write, *read, *length);
        return QMB_ERR_PACKET;
    }
    return 0;
}

int EncoderRing::check_locked(int* running, int* waiting)
{
    const DWORD now = timeGetTime();
    if (now - last_clock_ms_ > kClockRefreshMs) {
        owner_.set_clock();
        last_clock_ms_ = now;
    }
    if (!memory_.audio_only) {
        const uint32_t produced = enc_word(memory_.enc_sm, lay::enc::kProduced);
        const uint32_t count = produced - consumed_.load();
        *running = static_cast<int>(enc_word(memory_.enc_sm, lay::enc::kRunning));
        if (count > kRingEntries) {
            *waiting = 0;
            log_.line(core::kLevelError, "%d:encoder ring count out of range: produced %u consumed %u\n",
                      device_, produced, consumed_.load());
            return QMB_ERR_PACKET;
        }
        *waiting = static_cast<int>(count);
        return 0;
    }
    uint32_t slots, channels, write, read, length;
    *running = static_cast<int>(enc_word(memory_.neb, lay::neb::kRunning));
    *waiting = 0;
    // The block is zero from the bring-up until the DSP lays its ring out when audio starts:
    // nothing waits yet, which is no fault.
    if (enc_word(memory_.neb, lay::neb::kSlotCount) == 0 &&
        enc_word(memory_.neb, lay::neb::kChannelCount) == 0)
        return 0;
    if (int status = audio_layout(&slots, &channels, &write, &read, &length); status != 0)
        return status;
    // Only filled slots of enabled channels are delivered; the read index moves to the first.
    uint32_t first = UINT32_MAX;
    for (uint32_t i = read; i != write; i = (i + 1) % slots) {
        const bool filled = enc_word(memory_.neb, lay::neb::kSlotTicks + 4 * i) != kEmptySlot;
        const bool enabled = enc_word(memory_.neb, lay::neb::kChannelEnable + 4 * (i % channels)) != 0;
        if (filled && enabled) {
            if (first == UINT32_MAX)
                first = i;
            ++*waiting;
        }
    }
    // A taker holds the slot at the read index: it moves the index on when it releases the slot.
    if (first != UINT32_MAX && first != read && !claimed_)
        memory_.neb.store(lay::neb::kRead / 4, first);
    return 0;
}

int EncoderRing::check(int* running, int* waiting)
{
    if (running == nullptr || waiting == nullptr)
        return QMB_ERR_NULL_POINTER;
    std::lock_guard lock(lock_);
    return check_locked(running, waiting);
}

void EncoderRing::release_video()
{
    std::lock_guard lock(lock_);
    consumed_.fetch_add(1);
    const board::WordBlock& cb = memory_.command;
    cb.store(lay::command::consumedPackets, cb.load(lay::command::consumedPackets) + 1);
    claimed_ = false;
    taker_ = std::thread::id{};
}

void EncoderRing::release_audio(uint32_t next_read)
{
    std::lock_guard lock(lock_);
    if (next_read != kKeepRead)
        memory_.neb.store(lay::neb::kRead / 4, next_read);
    claimed_ = false;
    taker_ = std::thread::id{};
}

int EncoderRing::take_video(const std::function<int(const Taken&)>& use, bool from_copy, int* chip)
{
    // The claim keeps the consumed count and the repair state to this taker until the release.
    struct Release
    {
        EncoderRing* ring;
        ~Release() { ring->release_video(); }
    } release{this};
    const uint32_t entry = consumed_.load() & (kRingEntries - 1);
    const board::WordBlock& sm = memory_.enc_sm;
    packet::RingEntry e;
    e.descriptor = enc_word(sm, lay::enc::kDescriptors + 4 * entry);
    const uint32_t address = enc_word(sm, lay::enc::kAddresses + 4 * entry);
    e.ticks = static_cast<int32_t>(enc_word(sm, lay::enc::kTicks + 4 * entry));
    e.date_code = enc_half(sm, lay::enc::kDates + 2 * entry);
    e.chip = enc_byte(sm, lay::enc::kChips + entry);
    if (chip != nullptr)
        *chip = e.chip; // before the repair, also for a packet it refuses
    Taken taken;
    taken.chip = e.chip;
    const uint32_t offset = address - memory_.enc_dma_physical;
    int status = 0;
    if (address < memory_.enc_dma_physical || offset >= memory_.enc_dma_size || memory_.enc_dma == nullptr) {
        log_.line(core::kLevelError, "%d:encoder ring entry %u at 0x%08x outside EncDMA\n", device_, entry,
                  address);
        status = QMB_ERR_PACKET;
    } else {
        taken.packet = memory_.enc_dma + offset;
        status = packet::repair_header(repair_state_, repair_, e, taken.packet, memory_.enc_dma_size - offset,
                                       &taken.length);
    }
    if (status != 0) {
        if (!from_copy)
            log_.line(core::kLevelError, "Data stream error=%ld tail=%lu\n", static_cast<long>(status),
                      static_cast<unsigned long>(entry));
        return status;
    }
    return use(taken);
}

int EncoderRing::take_audio(const std::function<int(const Taken&)>& use)
{
    uint32_t slots, channels, write, read, length;
    const int status = audio_layout(&slots, &channels, &write, &read, &length);
    struct Release
    {
        EncoderRing* ring;
        uint32_t next_read;
        ~Release() { ring->release_audio(next_read); }
    } release{this, status == 0 ? (read + 1) % slots : kKeepRead};
    if (status != 0)
        return status;
    uint8_t* slot = memory_.neb.bytes() + read * lay::neb::kSlotSize;
    const int32_t ticks = static_cast<int32_t>(enc_word(memory_.neb, lay::neb::kSlotTicks + 4 * read));
    const uint16_t date = static_cast<uint16_t>(enc_word(memory_.neb, lay::neb::kSlotDates + 4 * read));
    packet::synthesize_audio_header(slot, read % channels, ticks, date, length);
    Taken taken;
    taken.packet = slot;
    taken.length = length;
    taken.chip = 0;
    return use(taken);
}

int EncoderRing::take(bool from_copy, int* chip, const std::function<int(const Taken&)>& use)
{
    // Refused at once while the recorder owns the stream, also from inside a packet function.
    if (from_copy && record_mask_.load() != 0)
        return QMB_ERR_STREAM_BUSY;
    // A packet function that takes again from its own ring would wait for itself.
    if (held_by_calling_thread())
        return QMB_ERR_RUN_STATE;
    const DWORD start = timeGetTime();
    for (;;) {
        bool claimed = false;
        {
            std::lock_guard lock(lock_);
            if (from_copy && record_mask_.load() != 0)
                return QMB_ERR_STREAM_BUSY;
            int running = 0, waiting = 0;
            if (int status = check_locked(&running, &waiting); status != 0)
                return status;
            if (waiting > 0 && !claimed_) {
                claimed_ = true;
                taker_ = std::this_thread::get_id();
                claimed = true;
            } else if (waiting == 0 && running == 0)
                return QMB_ERR_RUN_STATE;
        }
        if (claimed)
            return memory_.audio_only ? take_audio(use) : take_video(use, from_copy, chip);
        // Nothing yet, or another taker holds the next packet.
        const int timeout = owner_.command_timeout_ms();
        if (timeout >= 0 && timeGetTime() - start > static_cast<DWORD>(timeout)) {
            // Nothing arrived, and the bridge gets no local reset: the pulse puts every encoder chip
            // of the board back to its power-on state, without firmware (the bring-up loads the
            // chips after it), and nothing reloads them here, so one quiet wait would end the coding
            // of every encoder, a recording's too, while the running mask still says they run.
            log_.line(core::kLevelError, from_copy ? "timeout Encoder Copy\n" : "timeout Encoder Proc\n");
            return QMB_ERR_TIMEOUT;
        }
        Sleep(1);
    }
}

int EncoderRing::copy(int* chip, unsigned* length, void* destination)
{
    if (chip == nullptr || length == nullptr || destination == nullptr)
        return QMB_ERR_NULL_POINTER;
    return take(true, chip, [&](const Taken& t) {
        std::memcpy(destination, t.packet, t.length);
        *length = t.length;
        return 0;
    });
}

int EncoderRing::proc(PacketFunction function, void* user)
{
    if (function == nullptr)
        return QMB_ERR_NULL_POINTER;
    return take(false, nullptr, [&](const Taken& t) {
        return function(user, -1, static_cast<int>(t.chip), t.packet, static_cast<int>(t.length));
    });
}

} // namespace qmb::stream

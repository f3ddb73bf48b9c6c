// The virtual-interrupt, channel and event blocks lie in memory that the DSP and every client
// process can write. A hostile peer writes arbitrary words there between the host's sends,
// signals, receives and deferred calls: the host must stay inside the blocks, never loop, and keep
// its own indices in range.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/daq/channel.h"
#include "driver/daq/event_manager.h"
#include "driver/daq/message_manager.h"
#include "driver/daq/name_space.h"
#include "driver/daq/vintr.h"
#include "fuzz/fuzz_input.h"
#include "platform/kernel/process.h"

namespace {

using namespace daq;

constexpr uint32_t kMailboxes = 8;
constexpr uint32_t kEvents = 4;
constexpr uint32_t kVIntrs = 4;

using Input = qmb::fuzz::ByteInput;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kernel::Process process("peer-test");
    kernel::ProcessScope scope(process);
    HalObject hal{};
    hal.Swapping = size && (data[0] & 1);
    // Exact-size blocks, so that any access past one is seen by the sanitizer.
    std::vector<uint8_t> names(16 * kNameEntrySize), vintrs(vintrManagerGetSize(kVIntrs)),
        channels(channelManagerGetSize(kMailboxes, kPacketSize)), events(kEvents * 16);
    NameSpaceManager* ns = nullptr;
    VIntrManager* vm = nullptr;
    ChannelManager* cm = nullptr;
    EventManager* em = nullptr;
    MessageManager* mm = nullptr;
    if (namespaceManagerCreate(16, names.data(), &hal, &ns) ||
        vintrManagerCreate(&hal, kVIntrs, vintrs.data(), &vm) ||
        channelManagerCreate(4, kMailboxes, kPacketSize, channels.data(), &hal, vm, ns, &cm) ||
        eventManagerCreate(kEvents, vm, &hal, events.data(), ns, &em) ||
        messageManagerCreate(4, kPacketSize, 0, cm, ns, &mm))
        std::abort();
    const uint32_t h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(process.create_event(true, false)));
    Message* message = nullptr;
    Event* event = nullptr;
    if (messageCreate(mm, &process, "m", h, kSyncObjectUserEvent, &message) ||
        eventCreate(em, &process, "e", h, kSyncObjectUserEvent, &event))
        std::abort();

    Input in{data, size, 1};
    uint8_t packet[kPacketSize] = {};
    std::vector<uint8_t>* blocks[] = {&vintrs, &channels, &events};
    while (in.more()) {
        switch (in.byte() % 6) {
        case 0:
        case 1: { // the peer writes a word
            std::vector<uint8_t>& b = *blocks[in.byte() % 3];
            const uint32_t offset = (in.word() % (b.size() / 4)) * 4;
            const uint32_t value = in.word();
            std::memcpy(b.data() + offset, &value, 4);
            break;
        }
        case 2:
            messageSend(message, packet);
            break;
        case 3:
            vintrHandler(vm);
            break;
        case 4:
            eventSignal(event);
            break;
        case 5:
            messageReceive(message, packet);
            break;
        }
        if (cm->ToWrite >= kMailboxes || cm->FromRead >= kMailboxes)
            std::abort();
    }
    messageManagerDestroy(mm);
    eventManagerDestroy(em);
    channelManagerDestroy(cm);
    vintrManagerDestroy(vm);
    namespaceManagerDestroy(ns);
    return 0;
}

// Header decode and repair over arbitrary bytes: the DSP's words are outside input.
#include "common/packet/header_decode.h"
#include "common/packet/header_repair.h"

#include <cstring>
#include <vector>

namespace {

struct Device : qmb::packet::RepairContext
{
    long device() const override { return 1; }
    double motion_set_count(unsigned, unsigned) const override { return 2; }
    double motion_clear_count(unsigned, unsigned) const override { return 2; }
    int video_input(unsigned, unsigned channel) const override { return channel == 9 ? -1 : int(channel); }
    bool audio_enabled(unsigned, unsigned channel) const override { return channel != 3; }
    bool alarm_triggers(unsigned index) const override { return index == 1; }
    void log(int, const std::string&) const override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PacketHeaderInfo info;
    qmb::packet::decode_packet_header(data, size, &info);
    if (size < 16)
        return 0;
    // The first 12 bytes drive the ring entry, the rest is the packet in its buffer.
    qmb::packet::RingEntry entry;
    std::memcpy(&entry.descriptor, data, 4);
    entry.chip = data[4] & 7;
    std::memcpy(&entry.ticks, data + 5, 4);
    std::memcpy(&entry.date_code, data + 9, 2);
    std::vector<uint8_t> packet(data + 12, data + size);
    static qmb::packet::RepairState state;
    Device dev;
    uint32_t length = 0;
    if (qmb::packet::repair_header(state, dev, entry, packet.data(), packet.size(), &length) == 0) {
        if (length > packet.size() || length < 32)
            __builtin_trap();
    }
    return 0;
}

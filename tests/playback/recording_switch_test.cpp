// Another recording opened while one plays, and its cameras chosen, from the client's thread or
// from the play-position callback on the device's streamer thread: the board's decoder goes on to
// the new recording at once, not after the ring's worth of the old one it still held. Witnesses:
// the slots the board took after the switch (by their bytes, against both recordings) and the play
// positions the client is told after it.
#include "tests/playback/played_recording.h"

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "vboard/boardfw/board_firmware.h"

namespace qmb::playback_test {
namespace {

// A recording's packets of the four cameras: their checksums (as the board logs the slots it
// takes), and per camera the DTS of each in file order.
struct Packets
{
    std::set<uint32_t> checksums;
    std::array<std::vector<uint64_t>, kCameras> dts;
};

Packets packets_of(const std::string& path)
{
    Packets out;
    for (const RecordedPacket& packet : recorded_packets(path)) {
        out.checksums.insert(packet.checksum);
        out.dts[packet.info.channel].push_back(packet.info.dts);
    }
    return out;
}

const std::string& playing_recording()
{
    return small_recording();
}
// 3 s of the cameras an hour later.
const std::string& opened_recording()
{
    static const ScratchFile file("switch_to.qmb");
    static const std::string path = record(file.path, 30, {10, 10, 10, 10}, kSmall, kSmall, 13);
    return path;
}

// The client: it records the positions, and from the callback it may switch to the other
// recording on the position `switch_on`.
struct Client
{
    Positions positions;
    stream::Playback* play = nullptr;
    const char* switch_to = nullptr;
    size_t switch_on = SIZE_MAX;
    std::atomic<bool> switched{false};

    void switch_over()
    {
        const int all[] = {0, 1, 2, 3};
        EXPECT_EQ(play->open(switch_to), 0);
        EXPECT_EQ(play->set_sequence(kCameras, all), 0);
        switched = true;
    }
    static int callback(void* user, int kind, int index, void* data, int size)
    {
        auto* self = static_cast<Client*>(user);
        Positions::callback(&self->positions, kind, index, data, size);
        if (self->positions.count() == self->switch_on)
            self->switch_over();
        return 0;
    }
};

TEST_F(PlaybackOnBoard, AnotherRecordingOpenedWhileOnePlaysFollowsAtOnce)
{
    const Packets before = packets_of(playing_recording());
    const Packets after = packets_of(opened_recording());
    ASSERT_GT(before.checksums.size(), 255u) << "the old recording fills the ring";
    auto engine = boardfw_[0]->decoder_engine();
    auto taken_of = [&](const Packets& recording) {
        size_t n = 0;
        for (const auto& slot : engine->consumed())
            n += recording.checksums.count(slot.checksum);
        return n;
    };
    constexpr size_t kSwitchOn = 8; // positions of the old recording before the switch
    // Each case's client outlives its playback: the streamer may be inside its callback as the
    // playback stops.
    std::array<Client, 2> clients;
    for (const bool from_callback : {false, true}) {
        SCOPED_TRACE(from_callback ? "from the play-position callback" : "from the client's thread");
        Client& client = clients[from_callback];
        client.switch_to = opened_recording().c_str();
        if (from_callback)
            client.switch_on = kSwitchOn;
        client.play = &choose(playing_recording(), client.positions);
        ASSERT_EQ(bring_up_->state(0).callbacks.set_ex(QMB_CBEX_PLAY_POSITION, &Client::callback, &client),
                  0);
        ASSERT_EQ(client.play->start(), 0);

        const DWORD deadline = timeGetTime() + 60000;
        if (!from_callback) {
            while (client.positions.count() < kSwitchOn && timeGetTime() < deadline)
                Sleep(5);
            client.switch_over();
        }
        while (!client.switched && timeGetTime() < deadline)
            Sleep(5);
        ASSERT_TRUE(client.switched);
        // Once the switch returned, the board takes at most the slot it was taking of the old one.
        const size_t old_taken = taken_of(before);
        const size_t told_before = client.positions.count();
        auto cameras_told = [&] {
            std::lock_guard guard(client.positions.lock);
            std::set<unsigned> cameras;
            for (size_t i = told_before; i < client.positions.seen.size(); ++i)
                cameras.insert(client.positions.seen[i].channel);
            return cameras.size();
        };
        while (cameras_told() < size_t(kCameras) && timeGetTime() < deadline)
            Sleep(5);
        EXPECT_LE(taken_of(before) - old_taken, 1u) << "slots of the old recording taken after the switch";
        ASSERT_EQ(client.play->stop(), 0);

        // The positions after the switch: the new recording's, each camera's from its first packet.
        std::lock_guard guard(client.positions.lock);
        std::array<size_t, kCameras> told{};
        for (size_t i = told_before; i < client.positions.seen.size(); ++i) {
            const PacketHeaderInfo& p = client.positions.seen[i];
            ASSERT_LT(p.channel, unsigned(kCameras));
            const auto& camera = after.dts[p.channel];
            ASSERT_LT(told[p.channel], camera.size());
            EXPECT_EQ(p.dts, camera[told[p.channel]++]) << "position " << i << ", camera " << p.channel;
        }
        for (int c = 0; c < kCameras; ++c)
            EXPECT_GT(told[size_t(c)], 0u) << "camera " << c;
    }
}

} // namespace
} // namespace qmb::playback_test

// The decoder engine, stepped on the test's clock: the host's side of the decode ring is written
// here from the host/DSP interface's numbers (DecSM words, the 32 zero bytes after each packet),
// the packets are the board encoder's MPEG-4 pictures of a virtual camera in the SDK's packet
// header.
#include "vboard/boardfw/decoder_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "vboard/boardfw/testing/board_host.h"
#include "vboard/encoder/camera_picture_source.h"
#include "vboard/encoder/mpeg4_encoder.h"

namespace vboard::boardfw::testing {
namespace {

constexpr int kWidth = 176, kHeight = 144;
constexpr uint32_t kDecDmaSize = 0x40000;
constexpr uint64_t kPictureTicks = 3600; // 40 ms at 90 kHz
constexpr uint32_t kDecSmState = 0, kDecSmWrite = 4, kDecSmRead = 8, kDecSmOffsets = 12, kDecSmLengths = 1036;

// A packet as the recording store hands it out: the 32-byte header (start code, stream id,
// lengths in the 22-bit coding, PTS and DTS, kind in byte 27, stuffing byte 29) and the payload;
// the stuffing that rounds it to 32-byte units is counted in the length field but not included.
std::vector<uint8_t> make_packet(uint8_t stream_id, unsigned kind, const std::vector<uint8_t>& payload,
                                 uint64_t pts = 0)
{
    const uint32_t body = 32 + uint32_t(payload.size());
    const uint32_t stuffing = (32 - body % 32) % 32;
    const uint32_t length = body + stuffing;
    std::vector<uint8_t> p(32 + payload.size(), 0);
    p[2] = 1;
    p[3] = stream_id;
    p[4] = uint8_t((length - 6) >> 8);
    p[5] = uint8_t(length - 6);
    p[6] = 0x80;
    p[7] = 0xC1;
    p[8] = 23;
    // The standard PES time stamp coding: prefix, 3 + 15 + 15 bits, marker bits.
    auto stamp = [&](size_t at, uint8_t prefix, uint64_t t) {
        p[at] = uint8_t(prefix << 4 | ((t >> 30) & 7) << 1 | 1);
        p[at + 1] = uint8_t(t >> 22);
        p[at + 2] = uint8_t(((t >> 15) & 0x7F) << 1 | 1);
        p[at + 3] = uint8_t(t >> 7);
        p[at + 4] = uint8_t((t & 0x7F) << 1 | 1);
    };
    stamp(9, 3, pts);
    stamp(14, 1, pts);
    p[19] = 0x0F;
    p[20] = 0x8B;
    p[21] = 0xFF, p[22] = 0xFF, p[23] = 0xFF;
    p[24] = uint8_t(0x80 | length >> 15);
    p[25] = uint8_t(((length >> 11) & 0x0F) << 4 | 0x08 | ((length >> 8) & 0x07));
    p[26] = uint8_t(length);
    p[27] = uint8_t(0x1C | kind);
    p[29] = uint8_t(0xC0 | stuffing);
    std::copy(payload.begin(), payload.end(), p.begin() + 32);
    return p;
}

uint32_t fnv1a(const uint8_t* p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double se = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

class DecoderEngineTest : public BoardFirmwareTest
{
protected:
    void SetUp() override
    {
        make();
        boot_through();
        dec_dma_ = machine_->memory().allocate_dma(kDecDmaSize);
        engine_ = std::make_unique<DecoderEngine>(
            fw_->bus(),
            [this](uint16_t code, unsigned channel) -> std::optional<std::vector<uint16_t>> {
                auto it = chip_.find({code, channel});
                if (it == chip_.end())
                    return std::nullopt;
                return it->second;
            },
            [this] { return now_ms_.load(); });
        engine_->attach(SharedWords(&fw_->bus(), dec_sm_, 2060));
        ASSERT_TRUE(engine_->start(dec_dma_.phys + fw_->bus().map().system_base, kDecDmaSize, 576));
    }
    void TearDown() override
    {
        engine_.reset();
        if (dec_dma_.phys)
            machine_->memory().free_dma(dec_dma_.phys);
        BoardFirmwareTest::TearDown();
    }

    // Window k shows `channel` at (x16, y16) in 16-pixel units with the scale codes given.
    void place(unsigned k, unsigned channel, uint16_t x16, uint16_t y16, uint16_t scale_h = 0,
               uint16_t scale_v = 0)
    {
        chip_[{0xC809, k}] = {1};
        chip_[{0xC80D, k}] = {uint16_t(channel)};
        chip_[{0xC821, k}] = {scale_h, scale_v};
        chip_[{0xC823, k}] = {x16, y16};
    }
    uint32_t dec(uint32_t byte) const { return tables_->get(dec_sm_ + byte); }
    void set_dec(uint32_t byte, uint32_t v) const { tables_->put(dec_sm_ + byte, v); }

    // The host's placement: the packet at offset[w] (or 0 when it would pass the end), 32 zero
    // bytes after it, then w moves on and the next offset follows.
    void feed(const std::vector<uint8_t>& packet, std::optional<uint32_t> length_word = {})
    {
        const uint32_t w = dec(kDecSmWrite) & 0xFF;
        uint32_t pos = dec(kDecSmOffsets + 4 * w);
        const uint32_t need = uint32_t(packet.size()) + 32;
        if (pos + need > kDecDmaSize)
            pos = 0;
        std::memcpy(dec_dma_.host + pos, packet.data(), packet.size());
        std::memset(dec_dma_.host + pos + packet.size(), 0, 32);
        set_dec(kDecSmOffsets + 4 * w, pos);
        set_dec(kDecSmLengths + 4 * w, length_word.value_or(need));
        set_dec(kDecSmOffsets + 4 * ((w + 1) & 0xFF), pos + need);
        set_dec(kDecSmWrite, (w + 1) & 0xFF);
    }
    // Pictures 0..n-1 of camera `camera`, coded as the board codes them, an I picture every 10,
    // stamped from `first_pts` on, `ticks_apart` apart (90 kHz; 25 a second unless told).
    std::vector<std::vector<uint8_t>> pictures(int camera, int n, uint8_t stream_id, uint64_t first_pts = 0,
                                               uint64_t ticks_apart = kPictureTicks)
    {
        EncoderSettings settings;
        settings.width = kWidth;
        settings.height = kHeight;
        Mpeg4Encoder encoder(settings);
        const CameraPictureSource source(camera, kWidth, kHeight);
        std::vector<std::vector<uint8_t>> out;
        for (int i = 0; i < n; ++i)
            out.push_back(make_packet(stream_id, i % 10 == 0 ? 0 : 2,
                                      encoder.encode(source.picture(uint32_t(i))),
                                      first_pts + uint64_t(i) * ticks_apart));
        return out;
    }

    DmaBlock dec_dma_{};
    std::map<std::pair<uint16_t, unsigned>, std::vector<uint16_t>> chip_;
    std::unique_ptr<DecoderEngine> engine_;
};

TEST_F(DecoderEngineTest, StartSetsTheStateAndTakesSlotsInOrderIntoTheirWindows)
{
    EXPECT_EQ(dec(kDecSmState), 1u);
    EXPECT_EQ(dec(kDecSmRead), 0u);
    place(0, 0, 0, 0);
    place(1, 3, 22, 18, 1, 1); // half size at (352, 288)
    const auto cam0 = pictures(0, 12, 0xE0);
    const auto cam3 = pictures(3, 12, 0xE3);
    for (int i = 0; i < 12; ++i) {
        feed(cam0[i]);
        feed(cam3[i]);
    }
    int taken = 0;
    while (engine_->take_one()) {
        ++taken;
        ASSERT_EQ(dec(kDecSmRead), (engine_->consumed().back().slot + 1) & 0xFF)
            << "r moves past the slot taken";
    }
    EXPECT_EQ(taken, 24);
    EXPECT_EQ(dec(kDecSmRead), dec(kDecSmWrite)) << "the ring is empty";
    EXPECT_EQ(engine_->take_events(), 24u);

    const auto consumed = engine_->consumed();
    ASSERT_EQ(consumed.size(), 24u);
    for (int i = 0; i < 24; ++i) {
        const auto& packet = i % 2 ? cam3[i / 2] : cam0[i / 2];
        EXPECT_EQ(consumed[i].slot, uint32_t(i));
        EXPECT_EQ(consumed[i].channel, i % 2 ? 3u : 0u);
        EXPECT_EQ(consumed[i].length, packet.size() + 32);
        EXPECT_TRUE(consumed[i].error.empty()) << consumed[i].error;
        EXPECT_TRUE(consumed[i].decoded) << i;
    }

    // The last picture of each camera, decoded by the codec library, against the camera.
    const Picture source0 = CameraPictureSource(0, kWidth, kHeight).picture(11);
    const auto decoded0 = engine_->last_picture(0);
    ASSERT_TRUE(decoded0);
    EXPECT_GT(psnr(decoded0->y, source0.y), 30.0);
    // Window 0 holds it whole at the origin; window 1 the other camera at half size.
    const DecodedPicture frame = engine_->output();
    ASSERT_EQ(frame.width, 720);
    ASSERT_EQ(frame.height, 576);
    for (int row = 0; row < kHeight; ++row)
        ASSERT_EQ(0, std::memcmp(&frame.y[size_t(row) * 720], &decoded0->y[size_t(row) * kWidth], kWidth))
            << row;
    const auto decoded3 = engine_->last_picture(3);
    ASSERT_TRUE(decoded3);
    EXPECT_EQ(frame.y[size_t(288 + 10) * 720 + 352 + 20], decoded3->y[size_t(20) * kWidth + 40]);
    EXPECT_EQ(frame.y[size_t(288 + kHeight / 2) * 720 + 352], 16)
        << "nothing drawn below the half-size window";
}

TEST_F(DecoderEngineTest, BadSlotsArePassedOverWithTheirReasonAndTheReadIndexStillMoves)
{
    place(0, 0, 0, 0);
    const auto good = pictures(0, 1, 0xE0)[0];
    auto no_start = good;
    no_start[2] = 0x02;
    auto wrong_length = good;
    wrong_length[26] ^= 0x20;
    struct Case
    {
        const char* name;
        std::vector<uint8_t> packet;
        std::optional<uint32_t> length_word;
        bool dirty_trailer;
        const char* error;
    } cases[] = {
        {"start code", no_start, {}, false, "no start code"},
        {"length field", wrong_length, {}, false, "length field"},
        {"trailer", good, {}, true, "trailer not zero"},
        {"beyond DecDMA", good, kDecDmaSize, false, "slot outside DecDMA"},
        {"too short", good, 40u, false, "slot outside DecDMA"},
        {"good", good, {}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t w = dec(kDecSmWrite);
        feed(c.packet, c.length_word);
        if (c.dirty_trailer)
            dec_dma_.host[dec(kDecSmOffsets + 4 * w) + c.packet.size() + 5] = 1;
        ASSERT_TRUE(engine_->take_one());
        EXPECT_EQ(dec(kDecSmRead), (w + 1) & 0xFF);
        const ConsumedSlot slot = engine_->consumed().back();
        EXPECT_EQ(slot.error.rfind(c.error, 0), 0u) << slot.error;
        EXPECT_EQ(slot.decoded, *c.error == 0);
    }
    EXPECT_FALSE(engine_->take_one()) << "the ring is empty";
}

// A board plays for months: its log of the slots it took keeps the last ones only.
TEST_F(DecoderEngineTest, TheLogOfSlotsTakenKeepsTheLastOnes)
{
    const auto packet = make_packet(0xE0, 0, std::vector<uint8_t>(32, 0));
    const size_t taken = DecoderEngine::kept_slots + 300;
    for (size_t i = 0; i < taken; ++i) {
        feed(packet);
        ASSERT_TRUE(engine_->take_one());
    }
    const auto consumed = engine_->consumed();
    ASSERT_EQ(consumed.size(), DecoderEngine::kept_slots);
    EXPECT_EQ(consumed.back().slot, (taken - 1) & 0xFF);
    EXPECT_EQ(consumed.front().slot, (taken - DecoderEngine::kept_slots) & 0xFF);
}

// Pictures 100 ms apart in their time stamps (a camera at 10 a second): how many the chip shows in
// one second of board time at each code. The first picture after a start is shown at once, paused
// or not; each further one at its time over the speed; each channel keeps its own clock, so two
// cameras of the same times show twice the pictures, not half the speed each.
TEST_F(DecoderEngineTest, TrickCodesPaceThePicturesByTheirTimeStamps)
{
    place(0, 0, 0, 0);
    place(1, 1, 22, 0);
    constexpr uint64_t kTenth = 9000;
    const auto cam0 = pictures(0, 45, 0xE0, 0, kTenth);
    const auto cam1 = pictures(1, 45, 0xE1, 0, kTenth);
    struct Case
    {
        uint32_t mode;
        int cameras;
        unsigned shown;
    } cases[] = {{256, 1, 10}, {256, 2, 20}, {289, 1, 20}, {290, 1, 40}, {321, 1, 5},
                 {322, 1, 3},  {321, 2, 10}, {128, 1, 1},  {96, 1, 2},   {512, 2, 90}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mode << " with " << c.cameras << " cameras");
        engine_->stop();
        set_dec(kDecSmWrite, 0);
        set_dec(kDecSmOffsets, 0);
        ASSERT_TRUE(engine_->start(dec_dma_.phys + fw_->bus().map().system_base, kDecDmaSize, 576));
        for (size_t i = 0; i < cam0.size(); ++i) {
            feed(cam0[i]);
            if (c.cameras == 2)
                feed(cam1[i]);
        }
        engine_->set_mode(c.mode);
        unsigned shown = 1; // set_mode has shown the start's picture
        for (int ms = 0; ms < 1000; ++ms, ++now_ms_)
            shown += engine_->poll();
        EXPECT_EQ(shown, c.shown);
    }
}

// The host's flush at a jump pauses the chip, keeps slot r (the one the chip is taking) and drops
// every slot after it, then places the jump's key frame. Once playing, the chip takes slot r and
// then the jump's picture, each at once, and nothing else of before the jump: the ring is empty
// again, every take told to the host.
TEST_F(DecoderEngineTest, AFlushLeavesOnlyTheSlotBeingTakenAndTheRingThenEmpties)
{
    place(0, 0, 0, 0);
    const auto before = pictures(0, 20, 0xE0, 900000);
    const auto jump = pictures(2, 1, 0xE0, 90000); // the key frame the host jumps back to
    for (const auto& p : before)
        feed(p);
    engine_->set_mode(256);
    for (int ms = 0; ms < 100; ++ms, ++now_ms_)
        engine_->poll();
    const size_t shown = engine_->consumed().size();
    ASSERT_EQ(shown, 3u) << "pictures at 0, 40 and 80 ms";
    EXPECT_EQ(engine_->take_events(), 3u);

    engine_->set_mode(128);
    const uint32_t r = dec(kDecSmRead);
    ASSERT_EQ(r, 3u) << "r names the slot after the last one taken";
    set_dec(kDecSmWrite, (r + 1) & 0xFF);
    feed(jump[0]);
    engine_->set_mode(256);
    EXPECT_EQ(engine_->poll(), 2u) << "slot r, then the jump's picture, at once";
    const auto consumed = engine_->consumed();
    ASSERT_EQ(consumed.size(), shown + 2);
    EXPECT_EQ(consumed[shown].slot, r);
    EXPECT_EQ(consumed[shown].checksum, fnv1a(before[r].data(), before[r].size()));
    EXPECT_EQ(consumed.back().slot, (r + 1) & 0xFF);
    EXPECT_EQ(consumed.back().checksum, fnv1a(jump[0].data(), jump[0].size()));
    EXPECT_GT(psnr(engine_->last_picture(0)->y, CameraPictureSource(2, kWidth, kHeight).picture(0).y), 30.0);
    EXPECT_EQ(dec(kDecSmRead), dec(kDecSmWrite)) << "nothing left in the ring";
    EXPECT_EQ(engine_->take_events(), 2u) << "each take tells the host there is space";
    for (int ms = 0; ms < 200; ++ms, ++now_ms_)
        EXPECT_EQ(engine_->poll(), 0u);
}

TEST_F(DecoderEngineTest, KnobsStallTheChipOrPublishAReadIndexOutOfRange)
{
    place(0, 0, 0, 0);
    for (const auto& p : pictures(0, 5, 0xE0))
        feed(p);
    engine_->set_knobs({.stall = true});
    now_ms_ += 1000;
    EXPECT_EQ(engine_->poll(), 0u);
    EXPECT_FALSE(engine_->take_one());
    engine_->set_knobs({.read_index_out_of_range = true});
    ASSERT_TRUE(engine_->take_one());
    EXPECT_EQ(dec(kDecSmRead), 0x101u);
    engine_->set_knobs({.slow_ms = 960});
    unsigned taken = 0;
    for (int ms = 0; ms < 1999; ++ms, ++now_ms_)
        taken += engine_->poll();
    EXPECT_EQ(taken, 2u) << "one slot a second";
}

// The firmware serves the decoder commands with its engine and raises decoder space (event 1).
TEST_F(BoardFirmwareTest, DecoderCommandsDriveTheEngineAndTakenSlotsRaiseDecoderSpace)
{
    make();
    boot_through();
    auto engine = board_->decoder_engine();
    ASSERT_NE(engine, nullptr);
    DmaBlock dma = machine_->memory().allocate_dma(0x10000);
    set_cb(20, dma.phys);
    set_cb(21, dma.size);
    set_cb(30, 1); // events into the polled ring
    EXPECT_EQ(exchange(4, 1), 0);
    EXPECT_TRUE(engine->running());
    EXPECT_EQ(tables_->get(dec_sm_), 1u);
    EXPECT_EQ(exchange(4, 4, 128), 0);
    EXPECT_EQ(engine->mode(), 128u);

    // One slot whose packet carries no picture the codec takes: passed over all the same.
    auto packet = make_packet(0xE0, 0, std::vector<uint8_t>(64, 0));
    std::memcpy(dma.host, packet.data(), packet.size());
    tables_->put(dec_sm_ + 1036, uint32_t(packet.size() + 32));
    tables_->put(dec_sm_ + 4, 1);
    ASSERT_TRUE(engine->take_one());
    step();
    EXPECT_EQ(board_->events_raised(layout::Event::decoder_space), 1u);
    EXPECT_EQ(tables_->get(dec_sm_ + 8), 1u) << "r moves past the slot taken";

    EXPECT_EQ(exchange(4, 2), 0);
    EXPECT_FALSE(engine->running());
    EXPECT_EQ(tables_->get(dec_sm_), 0u);
    machine_->memory().free_dma(dma.phys);
}

} // namespace
} // namespace vboard::boardfw::testing

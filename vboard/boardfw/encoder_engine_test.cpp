// The encoder engine on a stepped board: what the host library finds in the ring (the host/DSP
// interface's offsets, read here as the host reads them), checked against the packet log and decoded by the
// ffmpeg program, an outside decoder.
#include "vboard/boardfw/encoder_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <string>

#include "vboard/boardfw/testing/encoder_engine_host.h"
#include "vboard/encoder/camera_picture_source.h"
#include "vboard/encoder/testing/decode_oracles.h"

namespace vboard::boardfw::testing {
namespace {

TEST_F(EncoderEngineTest, Mode4ChannelGivesKeyFramesEveryGopAndFfmpegDecodesEveryPicture)
{
    boot_board();
    EncoderEngine engine(*board_);
    channel_on(0, 2);
    ASSERT_TRUE(chip(0).command({uint16_t(2 << 7 | 0xA80F), 2, 5, 1}));
    set_cb(30, 1); // events into the polled ring
    start(0);
    run(engine, 1000);

    const auto packets = take_all();
    const auto log = engine.log();
    ASSERT_EQ(packets.size(), 25u) << "PAL: 25 pictures in a second";
    ASSERT_EQ(log.size(), packets.size());
    EXPECT_GT(board_->events_raised(layout::Event::encoder_data), 0u);
    std::vector<std::vector<uint8_t>> frames;
    uint32_t previous = 0x3FFFFF;
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto& p = packets[i];
        const auto& b = p.bytes;
        SCOPED_TRACE(i);
        EXPECT_EQ(p.descriptor & 0xF, 2u) << "video";
        EXPECT_EQ(p.descriptor >> 4 & 0xF, 2u) << "channel nibble";
        EXPECT_EQ(p.descriptor & 0x100, 0x100u) << "no motion";
        EXPECT_EQ(p.chip, 0);
        EXPECT_EQ(b[3], 0xE2);
        EXPECT_EQ(length_of(&b[24]), b.size());
        EXPECT_EQ(length_of(&b[21]), previous);
        EXPECT_EQ(uint32_t(b[4] << 8 | b[5]), b.size() - 6);
        EXPECT_EQ(b[27] & 3, i % 5 == 0 ? 0 : 2) << "a key frame every 5 pictures";
        EXPECT_EQ(log[i].key, i % 5 == 0);
        EXPECT_EQ(p.ticks, log[i].ticks);
        EXPECT_EQ(p.date, log[i].date);
        const auto payload = payload_of(b);
        EXPECT_EQ(payload_checksum(payload), log[i].checksum);
        previous = uint32_t(b.size());
        frames.push_back(payload);
    }
    // Capture times 40 ms apart: 36 ticks.
    EXPECT_EQ(packets[1].ticks - packets[0].ticks, 36u);
    if (!decode_oracles::ffmpeg_available())
        GTEST_SKIP() << "no ffmpeg";
    const auto decoded = decode_oracles::ffmpeg_decode(frames, 192, 144);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pictures.size(), 25u) << decoded->errors;
    EXPECT_EQ(decoded->errors, "");
}

// Modes 1-3 through the codec library's encoders: each channel's packets, one picture each, form a
// stream ffmpeg decodes to the camera's pictures, with a key frame every GOP N pictures.
TEST_F(EncoderEngineTest, ModesOneToThreeGiveStreamsFfmpegDecodesWithTheirGroups)
{
    struct Case
    {
        uint16_t mode;
        const char* format;
    };
    for (const Case& c : {Case{1, "mpegvideo"}, Case{2, "mpegvideo"}, Case{3, "h263"}}) {
        SCOPED_TRACE(c.mode);
        boot_board();
        EncoderEngine engine(*board_);
        channel_on(0, 2);
        ASSERT_TRUE(chip(0).command({uint16_t(2 << 7 | 0xA807), c.mode}));
        ASSERT_TRUE(chip(0).command({uint16_t(2 << 7 | 0xA80F), 2, 12, 1}));
        ASSERT_TRUE(chip(0).command({uint16_t(2 << 7 | 0xA80B), 4}));
        start(0);
        // A little past the second: the MPEG-1 core gives each picture out one picture late.
        run(engine, 1030);
        auto packets = take_all();
        ASSERT_GE(packets.size(), 25u);
        packets.resize(25);
        std::vector<std::vector<uint8_t>> frames;
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].bytes[3], 0xE2);
            if (i > 0) {
                EXPECT_EQ(packets[i].ticks - packets[i - 1].ticks, 36u)
                    << "each picture its own capture time";
            }
            EXPECT_EQ((packets[i].bytes[27] & 3) < 2, i % 12 == 0) << "picture " << i;
            frames.push_back(payload_of(packets[i].bytes));
        }
        if (decode_oracles::ffmpeg_available()) {
            const auto decoded = decode_oracles::ffmpeg_decode(frames, 192, 144, c.format);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->errors, "");
            ASSERT_EQ(decoded->pictures.size(), 25u);
            // Channel 2 shows camera 2; the slots count the pictures.
            const CameraPictureSource camera(2, 192, 144);
            for (uint32_t i = 0; i < 25; i += 6)
                EXPECT_GT(decode_oracles::psnr(decoded->pictures[i], camera.picture(i)), 28.0)
                    << "picture " << i;
        }
        TearDown();
        consumed_ = 0;
    }
}

TEST_F(EncoderEngineTest, FrameRateAndFrameMaskSelectTheSlots)
{
    struct Case
    {
        const char* what;
        std::vector<std::vector<uint16_t>> commands; // channel 0, chip-wide codes as they are
        size_t pictures;                             // in one second
    };
    const std::vector<Case> cases = {
        {"defaults: every slot", {}, 25},
        {"rate 5 on base 1: every fifth slot", {{0xA849, 1, 5}}, 5},
        {"5-frame PAL mask", {{0xA851, 25, 0x108421 & 0x7FFF, 0x108421 >> 15}, {0xA037, 1}}, 5},
        {"mask left without mask mode", {{0xA851, 25, 0x108421 & 0x7FFF, 0x108421 >> 15}, {0xA037, 0}}, 25},
        {"NTSC 30-frame mask", {{0xA851, 30, 0x7FFF, 0x7FFF}, {0xA037, 1}}, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boot_board();
        EncoderEngine engine(*board_);
        channel_on(0, 0, 64, 48);
        for (const auto& words : c.commands)
            ASSERT_TRUE(chip(0).command(words));
        start(0);
        run(engine, 990); // the slot at 1000 ms belongs to the next second
        EXPECT_EQ(take_all().size(), c.pictures);
        TearDown();
        consumed_ = 0;
    }
}

TEST_F(EncoderEngineTest, IntraOnlyPictureLongerThanTheLimitComesAsSubPacketsThatMergeIntoAJpeg)
{
    boot_board();
    EncoderEngineOptions options;
    options.largest_sub_packet = 1024;
    EncoderEngine engine(*board_, options);
    channel_on(0, 1);
    ASSERT_TRUE(chip(0).command({uint16_t(1 << 7 | 0xA807), 0}));
    ASSERT_TRUE(chip(0).command({uint16_t(1 << 7 | 0xA80B), 90}));
    start(0);
    run(engine, 100);
    const auto packets = take_all();
    ASSERT_GE(packets.size(), 2u);
    const auto log = engine.log();
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto& b = packets[i].bytes;
        EXPECT_EQ(b[3], 0xD1);
        EXPECT_EQ(b[27] & 3, 0) << "every picture a key frame";
        unsigned parts = 0;
        const auto whole = merged(b, &parts);
        EXPECT_GT(parts, 1u);
        const auto payload = payload_of(whole);
        EXPECT_EQ(payload_checksum(payload), log[i].checksum);
        ASSERT_GE(payload.size(), 4u);
        EXPECT_EQ(payload[0], 0xFF);
        EXPECT_EQ(payload[1], 0xD8) << "a JPEG picture";
        if (i == 0 && decode_oracles::ffmpeg_available()) {
            namespace fs = std::filesystem;
            const fs::path f =
                fs::temp_directory_path() / ("qmb_engine_" + std::to_string(getpid()) + ".jpg");
            std::ofstream(f, std::ios::binary)
                .write(reinterpret_cast<const char*>(payload.data()), long(payload.size()));
            const std::string cmd = "ffmpeg -nostdin -v error -i '" + f.string() + "' -f null - 2>&1";
            FILE* pipe = popen(cmd.c_str(), "r");
            char buf[256];
            std::string out;
            while (fgets(buf, sizeof buf, pipe))
                out += buf;
            EXPECT_EQ(pclose(pipe), 0);
            EXPECT_EQ(out, "");
            fs::remove(f);
        }
    }
}

TEST_F(EncoderEngineTest, AudioBlocksDecodeWithFfmpegsImaDecoderToTheTone)
{
    boot_board(); // chip 0 of the TOKAQ7 carries the four audio inputs
    const unsigned audio_chip = 0;
    EncoderEngine engine(*board_);
    board_->set_tone(1, 1000);
    ASSERT_TRUE(chip(audio_chip).command({0xB021, 9})); // 1024 samples a block
    ASSERT_TRUE(chip(audio_chip).command({uint16_t(0 << 7 | 0xB803), 0}));
    start(audio_chip);
    run(engine, 1000);
    std::vector<uint8_t> blocks;
    size_t count = 0;
    for (const auto& p : take_all()) {
        EXPECT_EQ(p.descriptor & 0xF, 3u);
        EXPECT_NE(p.bytes[3], 0xC0) << "input 0 is disabled";
        if (p.bytes[3] != 0xC1)
            continue;
        const auto payload = payload_of(p.bytes);
        ASSERT_EQ(payload.size(), 516u) << "(1 << 9) + 4";
        blocks.insert(blocks.end(), payload.begin(), payload.end());
        ++count;
    }
    EXPECT_EQ(count, 7u) << "1024 samples at 8 kHz: seven whole blocks in a second";
    if (!decode_oracles::ffmpeg_available())
        GTEST_SKIP() << "no ffmpeg";
    const auto snr = ffmpeg_tone_snr(blocks, 516, 1000);
    ASSERT_TRUE(snr);
    EXPECT_GT(*snr, 20.0) << "SNR of the decoded tone";
}

// The audio-only board: the DSP codes each enabled input into NEBAudioSM's slots once audio
// starts; the host reads them by the interface's offsets as it takes them (slot k is input k
// modulo the channel count, time -1 an empty slot).
TEST_F(EncoderEngineTest, AudioOnlyBoardFillsItsSlotsWithEachEnabledInputsTone)
{
    constexpr uint32_t kSlotTimes = 17408, kSlotCount = 17536, kWrite = 17540, kRead = 17544,
                       kChannels = 17548, kEnable = 17552, kBlockSize = 17568, kLength = 17576,
                       kRunning = 17584;
    make("board TOKANEB\naudio 3 tone=900\n");
    step();
    set_sm(8, 0xFFFFFFFF);
    step(3);
    ASSERT_EQ(board_->stage(), BootStage::running);
    auto neb = [&](uint32_t byte) { return tables_->get(neb_ + byte); };
    auto set_neb = [&](uint32_t byte, uint32_t v) { tables_->put(neb_ + byte, v); };
    set_neb(kEnable + 0, 1);
    set_neb(kEnable + 8, 1); // inputs 0 and 2; 1 and 3 stay off
    set_neb(kBlockSize, (1 << 9) + 4);
    set_neb(kRead, 5); // where the host's index stood from an earlier run
    EncoderEngine engine(*board_);
    engine.run_until(now_ms_);
    EXPECT_EQ(engine.log().size(), 0u) << "nothing before the audio start";
    ASSERT_EQ(exchange(9, 1), 0);
    EXPECT_EQ(neb(kRunning), 1u);
    EXPECT_EQ(neb(kSlotCount), 16u);
    EXPECT_EQ(neb(kChannels), 4u);
    EXPECT_EQ(neb(kLength), 60u + 516u);
    EXPECT_EQ(neb(kWrite), 8u) << "the next slot of input 0 after the host's index";

    // Without the host taking anything, three rounds fit (one slot stays free) and the rest drop.
    const int64_t t0 = now_ms_;
    now_ms_ += 4 * 128;
    engine.run_until(now_ms_);
    EXPECT_EQ(engine.stats().packets, 6u) << "three rounds of two inputs";
    EXPECT_EQ(engine.stats().dropped, 2u);

    // The host takes slots from its index as the SDK does, and the DSP goes on.
    std::map<unsigned, std::vector<uint8_t>> blocks;
    set_neb(kRead, 8);
    auto take = [&] {
        uint32_t read = neb(kRead);
        for (; read != neb(kWrite); read = (read + 1) % 16) {
            if (neb(kSlotTimes + 4 * read) == 0xFFFFFFFF) {
                EXPECT_TRUE(read % 4 == 1 || read % 4 == 3) << "only the inputs that are off are empty";
                continue;
            }
            const uint8_t* slot = tables_->host(neb_ + read * 1088);
            blocks[read % 4].insert(blocks[read % 4].end(), slot + 60, slot + 60 + 516);
        }
        set_neb(kRead, read);
    };
    take();
    for (int i = 0; i < 20; ++i) {
        now_ms_ += 128;
        engine.run_until(now_ms_);
        take();
    }
    EXPECT_EQ(blocks[1].size() + blocks[3].size(), 0u);
    ASSERT_EQ(blocks[0].size(), blocks[2].size());
    EXPECT_GE(blocks[0].size() / 516, 20u);
    for (const PacketLogEntry& e : engine.log()) {
        EXPECT_TRUE(e.channel == 16 || e.channel == 18) << e.channel;
        EXPECT_EQ(e.length, 576u);
        EXPECT_GE(e.at_ms, t0);
    }

    ASSERT_EQ(exchange(9, 2), 0);
    EXPECT_EQ(neb(kRunning), 0u);
    const size_t logged = engine.log().size();
    now_ms_ += 1000;
    engine.run_until(now_ms_);
    EXPECT_EQ(engine.log().size(), logged) << "stopped";

    // A DSP stopped while the audio runs ends the audio with it: the host destroys NEBAudioSM next.
    ASSERT_EQ(exchange(9, 1), 0);
    fw_->stop();
    EXPECT_FALSE(board_->audio_running());
    now_ms_ += 1000;
    engine.run_until(now_ms_);
    EXPECT_EQ(engine.log().size(), logged) << "the DSP stopped";

    if (!decode_oracles::ffmpeg_available())
        GTEST_SKIP() << "no ffmpeg";
    // The round dropped while the ring was full leaves a seam after the third block: the tone is
    // checked on the three before it.
    for (const auto& [input, hz] : {std::pair{0u, 440.0}, std::pair{2u, 900.0}}) {
        SCOPED_TRACE(input);
        const std::vector<uint8_t> before_drop(blocks[input].begin(), blocks[input].begin() + 3 * 516);
        const auto snr = ffmpeg_tone_snr(before_drop, 516, hz);
        ASSERT_TRUE(snr);
        EXPECT_GT(*snr, 20.0);
    }
}

// The host stops the DSP before it frees what it gave the run, and reuses that memory at once (the
// next bring-up's FPGA image goes where EncDMA was): every engine of the board stops with the DSP,
// a picture the encoder chip was still coding included. A start while the DSP runs begins its
// program again and ends the last run the same way.
class HaltedBoard : public EncoderEngineTest
{
protected:
    void expect_every_engine_stops(const std::function<void()>& end_run)
    {
        boot_board();
        EncoderEngine engine(*board_);
        channel_on(0, 0);
        start(0);
        ASSERT_EQ(exchange(4, 1), 0); // the decoder
        ASSERT_EQ(exchange(2, 1), 0); // the PC display
        run(engine, 200);
        ASSERT_GT(engine.stats().packets, 0u);
        const auto ring = board_->ring_blocks();
        ASSERT_TRUE(ring);

        end_run();
        EXPECT_EQ(board_->running_encoders(), 0u);
        EXPECT_FALSE(board_->decoder_engine()->running());
        EXPECT_FALSE(board_->display_engine()->running());
        EXPECT_FALSE(board_->ring_blocks());
        std::memset(dma_.host, 0xA5, dma_.size); // the host's next use of the buffer
        const uint32_t produced = tables_->get(enc_sm_ + kProduced);
        const auto before = engine.stats();
        now_ms_ += 1000;
        engine.run_until(now_ms_);
        PacketRingWriter writer;
        const std::vector<uint8_t> late(64, 0x11); // coded for the run that ended
        EXPECT_EQ(board_->put_packet(ring->run, writer, late, {}), RingPut::run_ended);
        EXPECT_FALSE(board_->display_engine()->render_frame());
        EXPECT_FALSE(board_->decoder_engine()->take_one());
        EXPECT_EQ(engine.stats().packets + engine.stats().dropped, before.packets + before.dropped);
        EXPECT_EQ(tables_->get(enc_sm_ + kProduced), produced);
        EXPECT_TRUE(std::all_of(dma_.host, dma_.host + dma_.size, [](uint8_t b) { return b == 0xA5; }));
    }
};

TEST_F(HaltedBoard, StoppedDspStopsEveryEngineBeforeTheHostReusesItsBuffers)
{
    expect_every_engine_stops([&] { fw_->stop(); });
}

TEST_F(HaltedBoard, DspStartedAgainWhileRunningStopsEveryEngineOfTheLastRun)
{
    expect_every_engine_stops([&] { fw_->start(); });
}

// An engine that falls behind (a starved CPU, or the process clock stepping forward) codes pictures
// and audio blocks it captured before the host set the board's clock anew: each keeps the time the
// clock showed at its capture, and what is captured after the set runs from the host's time.
TEST_F(EncoderEngineTest, PicturesCodedAfterAClockSetKeepTheirOwnCaptureTimes)
{
    boot_board();
    EncoderEngine engine(*board_);
    channel_on(0, 0, 64, 48);
    channel_on(0, 7, 64, 48);
    ASSERT_TRUE(chip(0).command({uint16_t(7 << 7 | 0xA807), 1})); // MPEG-1 holds a picture back
    ASSERT_TRUE(chip(0).command({0xB021, 9}));                    // audio blocks of 128 ms
    for (uint16_t input = 1; input < 4; ++input)                  // input 0 alone
        ASSERT_TRUE(chip(0).command({uint16_t(input << 7 | 0xB803), 0}));
    start(0);
    run(engine, 200);

    // The clock steps 4 s forward and the host sets the board's time before the engine runs again.
    now_ms_ += 4000;
    const int64_t set_ms = now_ms_;
    const uint32_t set_ticks = 12u * 3600 * 900;
    const uint16_t set_date = uint16_t(20u << 9 | 6u << 5 | 15u);
    const uint32_t clock = sm(32);
    tables_->put(clock + 0, set_date);
    tables_->put(clock + 4, set_ticks);
    tables_->put(clock + 8, 1);
    step();
    ASSERT_EQ(tables_->get(clock + 8), 0u) << "the board took the new time";
    engine.run_until(now_ms_);
    run(engine, 400);

    const auto packets = take_all();
    const auto log = engine.log();
    ASSERT_EQ(packets.size(), log.size());
    std::map<unsigned, std::vector<size_t>> by_channel;
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(packets[i].ticks, log[i].ticks);
        by_channel[log[i].channel].push_back(i);
    }
    ASSERT_TRUE(by_channel.count(0) && by_channel.count(7) && by_channel.count(16));
    for (const auto& [channel, indices] : by_channel) {
        SCOPED_TRACE(channel);
        size_t before_set = 0, repeated = 0, wrong = 0;
        std::string first_wrong;
        for (size_t k = 0; k < indices.size(); ++k) {
            const PacketLogEntry& e = log[indices[k]];
            double want = 0;
            if (e.at_ms >= set_ms) {
                want = double(set_ticks + uint32_t((e.at_ms - set_ms) * 9 / 10));
                EXPECT_EQ(e.date, set_date);
            } else {
                // Before the set the clock ran on from the boot's time, 900 ticks a second (each
                // time rounded down to its tick).
                ++before_set;
                if (k == 0)
                    continue;
                const PacketLogEntry& previous = log[indices[k - 1]];
                want = previous.ticks + double(e.at_ms - previous.at_ms) * 0.9;
                repeated += e.ticks == previous.ticks;
            }
            if (std::abs(double(e.ticks) - want) >= 1 && wrong++ == 0)
                first_wrong = "captured at " + std::to_string(e.at_ms) + " ms: " + std::to_string(e.ticks) +
                              " ticks, not " + std::to_string(want);
        }
        EXPECT_GT(before_set, 2u) << "pictures captured before the set were coded after it";
        EXPECT_EQ(repeated, 0u) << "two captures of the channel with one time";
        EXPECT_EQ(wrong, 0u) << first_wrong;
    }
}

TEST_F(EncoderEngineTest, FullRingDropsAndCountsWithoutTouchingUnconsumedPackets)
{
    boot_board();
    EncoderEngine engine(*board_);
    // Large intra-only pictures fill the buffer quickly.
    channel_on(0, 0, 320, 240);
    ASSERT_TRUE(chip(0).command({0xA807, 0}));
    ASSERT_TRUE(chip(0).command({0xA80B, 100}));
    start(0);
    run(engine, 100);
    auto first = take_all(false); // read but not consumed
    ASSERT_FALSE(first.empty());
    run(engine, 1000);
    const auto stats = engine.stats();
    EXPECT_GT(stats.dropped, 0u) << "the buffer fills";
    EXPECT_EQ(stats.packets + stats.dropped, engine.log().size());
    // The unconsumed packets are as they were.
    consumed_ = 0;
    const auto again = take_all(false);
    ASSERT_GE(again.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(again[i].bytes, first[i].bytes) << i;
    // Once consumed, packets flow again.
    consumed_ = 0;
    take_all(true);
    const uint64_t before = engine.stats().packets;
    run(engine, 200);
    EXPECT_GT(engine.stats().packets, before);
}

} // namespace
} // namespace vboard::boardfw::testing

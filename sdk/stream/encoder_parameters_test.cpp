// The encoder parameter table: one table of (board, kind, channel, value, state) -> status and the
// chip words, plus the state the kinds share (mode and rate control, frame-mask mode, GOP).
#include "sdk/stream/encoder_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qmb/QMBAPI.h"

namespace qmb::stream {
namespace {

using Words = std::vector<std::vector<uint16_t>>;

// Builds four encoders where only encoder 0 has audio and 16 channels and the other three have 8
// each, with GOP M capped at 3; the table's CHANNEL and NOT_SUPPORTED cases on encoders 1 and 2
// depend on exactly these counts.
EncoderFacts four_chip_board()
{
    EncoderFacts f;
    f.has_audio = {true, false, false, false};
    f.channels = {16, 8, 8, 8};
    f.max_gop_m = 3;
    return f;
}

// A single audio-only encoder with no video channels; the cases below show that video kinds still
// accept channels 0 to 15 here, while audio enable accepts only inputs 0 to 3.
EncoderFacts audio_only_board()
{
    EncoderFacts f;
    f.encoder_count = 1;
    f.audio_only = true;
    f.has_audio = {true, false, false, false};
    f.channels = {0, 0, 0, 0};
    return f;
}

// Each case builds its own parameters from a fresh board and calls only plan_set on a const
// object, so no case sees another's state and every mode, rate control and mask mode starts at its
// default.
TEST(EncoderParameters, SetTable)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* what;
        bool audio_only;
        int encoder, channel;
        unsigned kind;
        double value;
        bool running;
        int status;
        // Each inner vector is one chip command whose first word carries the channel from bit 7
        // up, as the mask test builds it: channel 2 adds 0x100, so 0xA807 becomes 0xA907 and
        // 0xA80F becomes 0xA90F.
        Words words;
        // Only the packed-fields kind expects the channel to be paused while its command is sent.
        bool pause = false;
    };
    const std::vector<Case> cases = {
        {"mode 3 sends the GOP with M 1", false, 0, 2, 0, 3, false, 0, {{0xA907, 3}, {0xA90F, 2, 10, 1}}},
        {"mode 0 sends N = M = 1", false, 0, 2, 0, 0, false, 0, {{0xA907, 0}, {0xA90F, 2, 1, 1}}},
        {"mode 5", false, 0, 2, 0, 5, false, QMB_ERR_VALUE, {}},
        {"mode NaN", false, 0, 2, 0, kNaN, false, QMB_ERR_VALUE, {}},
        {"mode while running", false, 0, 2, 0, 4, true, QMB_ERR_RUN_STATE, {}},
        {"channel past the chip's count", false, 1, 8, 0, 4, false, QMB_ERR_CHANNEL, {}},
        {"quality 31 in mode 4", false, 0, 0, 1, 31, true, 0, {{0xA80B, 31}}},
        {"quality 50 in mode 4", false, 0, 0, 1, 50, false, QMB_ERR_VALUE, {}},
        {"rate control 2", false, 0, 1, 2, 2, false, 0, {{0xA889, 2}}},
        {"rate control while running", false, 0, 1, 2, 1, true, QMB_ERR_RUN_STATE, {}},
        {"bit rate while rate control is 0", false, 0, 0, 3, 124, false, QMB_ERR_VALUE, {}},
        {"GOP N 12", false, 0, 0, 4, 12, true, 0, {{0xA80F, 2, 12, 3}}},
        {"GOP N 256", false, 0, 0, 4, 256, false, QMB_ERR_VALUE, {}},
        {"GOP M 4 above MaxGopM 3", false, 0, 0, 5, 4, false, QMB_ERR_VALUE, {}},
        {"frame rate 5 ends mask mode", false, 0, 3, 6, 5, true, 0, {{0xA9C9, 1, 5}, {0xA037, 0}}},
        {"frame rate base 2", false, 0, 3, 12, 2, false, 0, {{0xA9C9, 2, 1}, {0xA037, 0}}},
        {"packed fields", false, 0, 0, 7, 0x50448C5, true, 0, {{0xA84D, 5, 0x18, 0x24, 0x04, 1}}, true},
        {"packed fields past int", false, 0, 0, 7, 1e12, false, QMB_ERR_VALUE, {}},
        {"MPEG word masked", false, 0, 0, 8, 0xFFFF, false, 0, {{0xA817, 0x6FFF}}},
        {"MPEG while running", false, 0, 0, 8, 3072, true, QMB_ERR_RUN_STATE, {}},
        {"channels is read only", false, 0, 0, 9, 4, false, QMB_ERR_PARM_KIND, {}},
        {"kind 17", false, 0, 0, 17, 0, false, QMB_ERR_PARM_KIND, {}},
        {"switch on channel 1", false, 0, 1, 10, 1, false, QMB_ERR_CHANNEL, {}},
        {"switch", false, 0, 0, 10, 3, false, 0, {{0xA023, 1}}},
        {"start flag stored only", false, 0, 0, 11, 1, false, 0, {}},
        {"start flag without audio", false, 1, 0, 11, 1, false, QMB_ERR_NOT_SUPPORTED, {}},
        {"audio fixed 0", false, 0, 3, 13, 0, false, QMB_ERR_VALUE, {}},
        {"audio enable channel 15", false, 0, 15, 14, 0, true, 0, {{0xBF83, 0}}},
        {"audio enable channel 16", false, 0, 16, 14, 0, false, QMB_ERR_CHANNEL, {}},
        {"audio enable 0.5", false, 0, 0, 14, 0.5, false, QMB_ERR_VALUE, {}},
        {"audio rate 12", false, 0, 0, 15, 12, false, 0, {{0xB021, 12}}},
        {"audio rate 13", false, 0, 0, 15, 13, false, QMB_ERR_VALUE, {}},
        {"audio rate without audio", false, 2, 0, 15, 9, false, QMB_ERR_NOT_SUPPORTED, {}},
        {"PAL frame mask", false, 0, 1, 16, 0x108421, false, 0, {{0xA8D1, 25, 0x0421, 0x21}, {0xA037, 1}}},
        {"frame mask past 25 PAL slots", false, 0, 1, 16, 1 << 25, false, QMB_ERR_VALUE, {}},
        {"frame mask 0", false, 0, 1, 16, 0, false, QMB_ERR_VALUE, {}},
        {"frame mask on a running encoder without mask mode",
         false,
         0,
         1,
         16,
         1,
         true,
         QMB_ERR_RUN_STATE,
         {}},
        // Audio-only board.
        {"video kind does nothing", true, 0, 15, 0, 99, true, 0, {}},
        {"video kind channel 16", true, 0, 16, 1, 5, false, QMB_ERR_CHANNEL, {}},
        {"audio enable input 3", true, 0, 3, 14, 1, false, 0, {}},
        {"audio enable past the four flags", true, 0, 4, 14, 1, false, QMB_ERR_CHANNEL, {}},
        {"audio rate 11", true, 0, 0, 15, 11, false, QMB_ERR_VALUE, {}},
        {"audio rate while audio runs", true, 0, 0, 15, 9, true, QMB_ERR_RUN_STATE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The board is chosen per case by the audio_only flag; every other field of the case is
        // passed to plan_set unchanged.
        const EncoderParameters parms(c.audio_only ? audio_only_board() : four_chip_board());
        const ParmPlan plan = parms.plan_set(c.encoder, c.channel, c.kind, c.value, c.running);
        EXPECT_EQ(plan.status, c.status);
        // The comparison covers both the order and the count of commands, so a frame rate or frame
        // mask set must also emit its trailing 0xA037 mask-mode word.
        EXPECT_EQ(plan.commands, c.words);
        EXPECT_EQ(plan.pause_channel, c.pause);
    }
}

TEST(EncoderParameters, BitRateFromTheWholeValue)
{
    EncoderParameters parms(four_chip_board());
    // plan_set only plans and changes no stored state; rate control 1 takes effect only after
    // commit, and the bit-rate checks below rely on that.
    ASSERT_EQ(parms.plan_set(0, 0, QMB_ENCODER_PARM_RATE_CONTROL, 1, false).status, 0);
    parms.commit(0, 0, QMB_ENCODER_PARM_RATE_CONTROL, 1);
    struct Case
    {
        double value;
        int status;
        uint16_t word;
    };
    // Only whole values from 1 to 124 pass: 124 becomes the word 1015, while 125, 0, 65'660 and
    // the fraction 0.2 are all refused.
    for (const Case& c : {Case{124, 0, 1015}, Case{125, QMB_ERR_VALUE, 0}, Case{0, QMB_ERR_VALUE, 0},
                          Case{65'660, QMB_ERR_VALUE, 0}, Case{0.2, QMB_ERR_VALUE, 0}}) {
        SCOPED_TRACE(c.value);
        const ParmPlan plan = parms.plan_set(0, 0, QMB_ENCODER_PARM_BIT_RATE, c.value, true);
        EXPECT_EQ(plan.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(plan.commands, (Words{{0xA80D, c.word}}));
        }
    }
    // Mode 0 is refused while rate control is on, and quality is not taken then either.
    EXPECT_EQ(parms.plan_set(0, 0, QMB_ENCODER_PARM_MODE, 0, false).status, QMB_ERR_VALUE);
    // The same quality 5 that a mode-4 channel takes is refused here because rate control is on.
    EXPECT_EQ(parms.plan_set(0, 0, QMB_ENCODER_PARM_QUALITY, 5, false).status, QMB_ERR_VALUE);
}

TEST(EncoderParameters, ModeZeroWidensQualityAndRefusesRateControl)
{
    EncoderParameters parms(four_chip_board());
    // The commit changes channel 4 alone; quality 50, which the table refuses on a mode-4 channel,
    // is accepted after it.
    parms.commit(0, 4, QMB_ENCODER_PARM_MODE, 0);
    EXPECT_EQ(parms.plan_set(0, 4, QMB_ENCODER_PARM_QUALITY, 50, false).status, 0);
    EXPECT_EQ(parms.plan_set(0, 4, QMB_ENCODER_PARM_RATE_CONTROL, 1, false).status, QMB_ERR_VALUE);
    // GOP sets on a mode-3 channel keep the command's M as the kept value.
    parms.commit(0, 5, QMB_ENCODER_PARM_GOP_M, 2);
    EXPECT_EQ(parms.plan_set(0, 5, QMB_ENCODER_PARM_GOP_N, 12, false).commands, (Words{{0xAA8F, 2, 12, 2}}));
}

TEST(EncoderParameters, FrameMaskModeIsAFlagOfItsOwn)
{
    EncoderParameters parms(four_chip_board());
    parms.commit(0, 5, QMB_ENCODER_PARM_FRAME_MASK, 0x108421);
    // The mode is kept per encoder: a mask committed on channel 5 turns it on for encoder 0 as a
    // whole.
    EXPECT_TRUE(parms.frame_mask_mode(0));
    double v = -1;
    ASSERT_EQ(parms.get(0, 0, QMB_ENCODER_PARM_FRAME_MASK, &v), 0);
    EXPECT_EQ(v, 0) << "channel 0's own mask is untouched by channel 5's";
    // Once the mode is on, a running encoder takes another mask, but not a frame rate.
    EXPECT_EQ(parms.plan_set(0, 6, QMB_ENCODER_PARM_FRAME_MASK, 1, true).status, 0);
    EXPECT_EQ(parms.plan_set(0, 6, QMB_ENCODER_PARM_FRAME_RATE, 2, true).status, QMB_ERR_RUN_STATE);
    // Committing a frame rate on any channel of the encoder ends the mode, yet the committed masks
    // of other channels stay stored, as the read of channel 5 shows.
    parms.commit(0, 6, QMB_ENCODER_PARM_FRAME_RATE, 2);
    EXPECT_FALSE(parms.frame_mask_mode(0));
    ASSERT_EQ(parms.get(0, 5, QMB_ENCODER_PARM_FRAME_MASK, &v), 0);
    EXPECT_EQ(v, 0x108421);
}

// The mask counts the slots of the standard in force when it is set, which the bring-up's
// detection or a client may have changed since the parameters were made.
TEST(EncoderParameters, FrameMaskCommandCountsTheSlotsOfTheStandardInForce)
{
    EncoderParameters parms(four_chip_board()); // PAL
    EXPECT_EQ(parms.plan_set(0, 1, QMB_ENCODER_PARM_FRAME_MASK, 0x3FFFFFFF, false).status, QMB_ERR_VALUE)
        << "thirty slots are more than PAL has";
    parms.set_video_standard(0);
    // In the words below, the mask is split into its low 15 bits and the 15 bits above them, after
    // the slot count: 0x3FFFFFFF gives 0x7FFF twice, and in the table PAL's 0x108421 gives 0x0421
    // and 0x21.
    const ParmPlan p = parms.plan_set(0, 1, QMB_ENCODER_PARM_FRAME_MASK, 0x3FFFFFFF, false);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.commands, (Words{{0xA8D1, 30, 0x7FFF, 0x7FFF}, {0xA037, 1}}));
}

TEST(EncoderParameters, DefaultsCoverEveryChipChannelAndGetChecksItsArguments)
{
    EncoderFacts f = four_chip_board();
    // All four chips get 16 channels, so every encoder and channel pair must have stored defaults.
    f.channels = {16, 16, 16, 16};
    const EncoderParameters parms(f);
    for (int e = 0; e < 4; ++e)
        for (int c = 0; c < 16; ++c) {
            double gop = 0, mode = 0, packed = 0;
            ASSERT_EQ(parms.get(e, c, QMB_ENCODER_PARM_GOP_N, &gop), 0);
            ASSERT_EQ(parms.get(e, c, QMB_ENCODER_PARM_MODE, &mode), 0);
            ASSERT_EQ(parms.get(e, c, QMB_ENCODER_PARM_PACKED_FIELDS, &packed), 0);
            EXPECT_EQ(gop, 10);
            EXPECT_EQ(mode, 4);
            // This default equals 0x50448C5, the value that the table's packed-fields case sends.
            EXPECT_EQ(packed, 84'166'853);
        }
    double v = 0;
    EXPECT_EQ(parms.get(0, 0, QMB_ENCODER_PARM_CHANNELS, &v), 0);
    EXPECT_EQ(v, 16);
    EXPECT_EQ(parms.get(0, 0, QMB_ENCODER_PARM_AUDIO_RATE, &v), 0);
    EXPECT_EQ(v, 12);
    // The channel count can be read only through channel 0, and the start flag can only be set,
    // never read.
    EXPECT_EQ(parms.get(0, 1, QMB_ENCODER_PARM_CHANNELS, &v), QMB_ERR_CHANNEL);
    EXPECT_EQ(parms.get(0, 0, QMB_ENCODER_PARM_START_FLAG, &v), QMB_ERR_PARM_KIND);
    EXPECT_EQ(parms.get(0, 0, 17, &v), QMB_ERR_PARM_KIND);
    EXPECT_EQ(parms.get(0, 0, QMB_ENCODER_PARM_MODE, nullptr), QMB_ERR_NULL_POINTER);

    const EncoderParameters neb(audio_only_board());
    v = -1;
    // Channel 15 is readable on the audio-only board even though it has no video channels, because
    // the table's accepted range for video kinds there goes up to 15.
    EXPECT_EQ(neb.get(0, 15, QMB_ENCODER_PARM_QUALITY, &v), 0);
    EXPECT_EQ(v, 5) << "the kept value, never client memory left unwritten";
    EXPECT_EQ(neb.get(0, 0, QMB_ENCODER_PARM_AUDIO_RATE, &v), 0);
    EXPECT_EQ(v, 8) << "inside the audio-only board's range";
    EXPECT_EQ(neb.get(0, 2, QMB_ENCODER_PARM_AUDIO_ENABLE, &v), 0);
    EXPECT_EQ(v, 0) << "as the shared block's flags are until the client sets them";
}

TEST(EncoderParameters, AudioOnlyBoardWritesItsSharedBlock)
{
    const EncoderParameters neb(audio_only_board());
    // On the audio-only board, plans fill the shared-block fields instead of chip commands: the
    // enable mask and audio_config here, and the block size for the rate below.
    const ParmPlan enable = neb.plan_set(0, 2, QMB_ENCODER_PARM_AUDIO_ENABLE, 0, false);
    ASSERT_EQ(enable.status, 0);
    EXPECT_EQ(enable.neb_channel_enable, 0u);
    EXPECT_TRUE(enable.audio_config);
    const ParmPlan rate = neb.plan_set(0, 0, QMB_ENCODER_PARM_AUDIO_RATE, 10, false);
    ASSERT_EQ(rate.status, 0);
    EXPECT_EQ(rate.neb_block_size, 1028u);
}

TEST(EncoderParameters, WatermarkAndMotionMask)
{
    EncoderParameters parms(four_chip_board());
    uint8_t key[16];
    for (int i = 0; i < 16; ++i)
        key[i] = uint8_t(0xA0 + i);
    EXPECT_EQ(parms.plan_watermark(0, 1, 5, key, false).status, QMB_ERR_VALUE);
    // Only the low 8 bits of the level are checked, so 0x104 passes as 4, while 5 is refused.
    EXPECT_EQ(parms.plan_watermark(0, 1, 0x104, key, false).status, 0) << "the level's low 8 bits";
    EXPECT_EQ(parms.plan_watermark(0, 1, 4, key, true).status, QMB_ERR_RUN_STATE);
    EXPECT_EQ(parms.plan_watermark(0, 1, 4, nullptr, false).status, QMB_ERR_NULL_POINTER);
    const ParmPlan w = parms.plan_watermark(0, 7, 4, key, false);
    // The watermark commands carry no channel bits although channel 7 is given: the on flag, then
    // the level, then 17 words, the last of which holds key[15], which is 0xA0 + 15 = 0xAF.
    ASSERT_EQ(w.commands.size(), 3u);
    EXPECT_EQ(w.commands[0], (std::vector<uint16_t>{0xA01B, 1}));
    EXPECT_EQ(w.commands[1], (std::vector<uint16_t>{0xA01D, 4}));
    ASSERT_EQ(w.commands[2].size(), 17u);
    EXPECT_EQ(w.commands[2][16], 0xAF);
    parms.commit_watermark(0, 7, 4, key);
    // The watermark is stored per encoder and only by commit, never by plan_watermark.
    EXPECT_EQ(parms.watermark(0).on, 1);
    EXPECT_EQ(parms.watermark(0).value[15], 0xAF);

    uint8_t mask[54] = {};
    mask[53] = 0x5A;
    const ParmPlan m = parms.plan_mask(1, 7, mask);
    ASSERT_EQ(m.status, 0);
    EXPECT_TRUE(m.pause_channel);
    ASSERT_EQ(m.commands.size(), 1u);
    // The first word is followed by the 54 mask bytes, one per word, so mask[53] appears at index
    // 54; the channel is paused while the mask is sent.
    EXPECT_EQ(m.commands[0].size(), 55u);
    EXPECT_EQ(m.commands[0][0], 0xA84F | 7 << 7);
    EXPECT_EQ(m.commands[0][54], 0x5A);
    // Encoder 1 has 8 channels, so channel 8 is past its count.
    EXPECT_EQ(parms.plan_mask(1, 8, mask).status, QMB_ERR_CHANNEL);
    EXPECT_EQ(parms.plan_mask(1, 0, nullptr).status, QMB_ERR_NULL_POINTER);
}

} // namespace
} // namespace qmb::stream

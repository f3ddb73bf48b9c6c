// Encoder control against a fake board: what reaches the chips and the DSP for sets, starts and
// stops, and the state each leaves.
#include "sdk/stream/encoder_control.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/win32/debug_output.h"
#include "qmb/QMBAPI.h"

namespace qmb::stream {
namespace {

using Words = std::vector<std::vector<uint16_t>>;

// Records every chip command by encoder, and every exchange as {word, command, argument, timeout};
// it fakes only the running mask and the audio flag that starts and stops change.
class FakeBoard : public EncoderBoard
{
public:
    int chip_command(int encoder, const std::vector<uint16_t>& words) override
    {
        chip_words[encoder].push_back(words);
        return 0;
    }
    uint32_t running_mask() override { return mask; }
    bool audio_running() override { return audio; }
    int exchange(uint32_t word, uint32_t command, uint32_t argument, int timeout_ms) override
    {
        exchanges.push_back({word, command, argument, uint32_t(timeout_ms)});
        // With no_ack set, each exchange is still recorded but returns the timeout error.
        if (no_ack)
            return QMB_ERR_TIMEOUT;
        // Word 3 drives the running mask: command 1 sets the bit numbered by the argument's low
        // byte and command 2 clears the argument's bits; running_stuck leaves the mask unchanged.
        if (word == 3 && !running_stuck) {
            if (command == 1)
                mask |= 1u << (argument & 0xFF);
            else if (command == 2)
                mask &= ~argument;
        }
        // Word 9 with command 1 or 2 turns the audio flag on or off; other commands, such as 4,
        // leave it as it is.
        if (word == 9 && command <= 2)
            audio = command == 1;
        return 0;
    }
    // This 50 appears as the fourth element of the recorded word-3 exchanges.
    int command_timeout_ms() override { return 50; }
    void set_dsp_clock() override { ++clock_sets; }
    void note_start_stop(int encoder) override { noted[encoder] = clock; }
    bool has_encode_buffer() override { return buffer; }
    int sequence_channels(int encoder) override { return encoder == 3 ? 0 : 4; }
    void write_neb(uint32_t offset, uint32_t value) override { neb[offset] = value; }
    uint32_t read_neb(uint32_t offset) override { return neb[offset]; }
    uint32_t now_ms() override { return clock; }
    // Sleeping advances the fake clock, so polls run out in fake time and no real time passes.
    void sleep_ms(uint32_t ms) override { clock += ms; }

    std::map<int, Words> chip_words;
    std::vector<std::array<uint32_t, 4>> exchanges;
    std::map<int, uint32_t> noted;
    std::map<uint32_t, uint32_t> neb;
    uint32_t mask = 0;
    bool audio = false, buffer = true, no_ack = false, running_stuck = false;
    int clock_sets = 0;
    uint32_t clock = 1000;
};

EncoderFacts board_facts(bool audio_only = false)
{
    EncoderFacts f;
    f.audio_only = audio_only;
    f.encoder_count = audio_only ? 1 : 4;
    f.has_audio = {true, false, false, false};
    f.channels = audio_only ? std::array<int, 4>{} : std::array<int, 4>{16, 8, 8, 8};
    return f;
}

struct Fixture
{
    // Members are built in declaration order, board, parms and log before control, so control is
    // given references to objects that already exist.
    explicit Fixture(bool audio_only = false) : parms(board_facts(audio_only)), control(board, parms, log) {}
    FakeBoard board;
    EncoderParameters parms;
    core::DebugLog log{1};
    EncoderControl control;
};

TEST(EncoderControl, StartSendsTheTimeThenRunsAndNotesItsTimeAsAStopDoes)
{
    Fixture f;
    ASSERT_EQ(f.control.set_parm(1, 0, QMB_ENCODER_PARM_GOP_N, 12), 0);
    ASSERT_EQ(f.control.start(1), 0);
    // One command comes from the GOP set and one from the start.
    ASSERT_EQ(f.board.chip_words[1].size(), 2u);
    EXPECT_EQ(f.board.chip_words[1][1][0], 0xA041);
    EXPECT_EQ(f.board.clock_sets, 1);
    ASSERT_EQ(f.board.exchanges.size(), 1u);
    // Argument 1 sets bit 1 of the fake mask, so encoder 1 is then seen as running.
    EXPECT_EQ(f.board.exchanges[0], (std::array<uint32_t, 4>{3, 1, 1, 50}));
    EXPECT_EQ(f.board.noted.count(1), 1u) << "the start's time keeps the next chip command 1500 ms away";
    // A running encoder refuses what needs it stopped, and keeps what it refused unchanged.
    EXPECT_EQ(f.control.set_parm(1, 0, QMB_ENCODER_PARM_MODE, 0), QMB_ERR_RUN_STATE);
    double mode = 0;
    ASSERT_EQ(f.control.get_parm(1, 0, QMB_ENCODER_PARM_MODE, &mode), 0);
    // Mode is still the default 4 because the refused set was never committed.
    EXPECT_EQ(mode, 4);
    EXPECT_EQ(f.control.watermark(1, 1, 2, std::array<uint8_t, 16>{}.data()), QMB_ERR_RUN_STATE);

    // Moves fake time 5000 ms on, past the 1500 ms window, so the stop's noted time differs from
    // the start's.
    f.board.clock += 5000;
    ASSERT_EQ(f.control.stop(1), 0);
    EXPECT_EQ(f.board.noted[1], f.board.clock);
    EXPECT_EQ(f.control.stop(1), QMB_ERR_RUN_STATE) << "a stopped encoder";
}

TEST(EncoderControl, StartAndStopFailures)
{
    {
        Fixture f;
        f.board.buffer = false;
        EXPECT_EQ(f.control.start(0), QMB_ERR_NULL_POINTER);
        EXPECT_TRUE(f.board.exchanges.empty());
    }
    {
        Fixture f;
        EXPECT_EQ(f.control.start(3), QMB_ERR_NO_CHANNELS);
    }
    {
        Fixture f;
        f.board.no_ack = true;
        // Clears captured debug output so the search finds only this start's message.
        win32::debug_output::clear();
        EXPECT_EQ(f.control.start(0), QMB_ERR_TIMEOUT);
        EXPECT_NE(win32::debug_output::joined().find("timeout Encoder 0 Start: No ack from TM\n"),
                  std::string::npos);
    }
    {
        Fixture f;
        // The acknowledgement arrives, but the running bit never appears.
        f.board.running_stuck = true;
        win32::debug_output::clear();
        EXPECT_EQ(f.control.start(2), QMB_ERR_TIMEOUT);
        EXPECT_NE(win32::debug_output::joined().find("timeout Encoder 2 Start: Running never set\n"),
                  std::string::npos);
    }
    {
        // -1 stops every encoder and notes each one's time.
        Fixture f;
        f.board.mask = 0x5;
        ASSERT_EQ(f.control.stop(-1), 0);
        EXPECT_EQ(f.board.mask, 0u);
        // Argument 0xF covers all four encoders and clears bits 0 and 2 of the 0x5 mask.
        EXPECT_EQ(f.board.exchanges.back(), (std::array<uint32_t, 4>{3, 2, 0xF, 50}));
        EXPECT_EQ(f.board.noted.size(), 4u);
    }
}

TEST(EncoderControl, PackedFieldsAndMotionMaskPauseTheChannelAroundTheirCommand)
{
    Fixture f;
    ASSERT_EQ(f.control.set_parm(0, 3, QMB_ENCODER_PARM_PACKED_FIELDS, 7), 0);
    // Pause, then the packed fields for channel 3 with 7 in the low field and the trailing 1, then
    // resume.
    const Words want = {{0xA983, 0}, {0xA9CD, 7, 0, 0, 0, 1}, {0xA983, 1}};
    EXPECT_EQ(f.board.chip_words[0], want);
    f.board.chip_words.clear();
    uint8_t mask[54] = {};
    ASSERT_EQ(f.control.set_mask(0, 3, mask), 0);
    // The 54-byte mask goes out as one command between the same pause and resume.
    ASSERT_EQ(f.board.chip_words[0].size(), 3u);
    EXPECT_EQ(f.board.chip_words[0][0], (std::vector<uint16_t>{0xA983, 0}));
    EXPECT_EQ(f.board.chip_words[0][2], (std::vector<uint16_t>{0xA983, 1}));
}

TEST(EncoderControl, AudioOnlyBoardDrivesItsSharedBlockAndTheAudioEngine)
{
    Fixture f(true);
    ASSERT_EQ(f.control.set_parm(0, 1, QMB_ENCODER_PARM_AUDIO_ENABLE, 0), 0);
    EXPECT_EQ(f.board.neb[17552 + 4], 0u);
    // The enable flag is followed by word 9, command 4, with a 9000 ms timeout.
    EXPECT_EQ(f.board.exchanges.back(), (std::array<uint32_t, 4>{9, 4, 0, 9000}));
    EXPECT_EQ(f.control.set_parm(0, 4, QMB_ENCODER_PARM_AUDIO_ENABLE, 1), QMB_ERR_CHANNEL)
        << "no flag past the block's four";
    EXPECT_EQ(f.board.neb.count(17568), 0u) << "the block size word is untouched";
    ASSERT_EQ(f.control.set_parm(0, 0, QMB_ENCODER_PARM_AUDIO_RATE, 9), 0);
    // Rate 9 gives a block size of 2^9 + 4 = 516.
    EXPECT_EQ(f.board.neb[17568], 516u);
    EXPECT_EQ(f.control.stop(0), QMB_ERR_RUN_STATE) << "the audio engine is not running";
    ASSERT_EQ(f.control.start(0), 0);
    EXPECT_TRUE(f.board.audio);
    EXPECT_EQ(f.control.set_parm(0, 0, QMB_ENCODER_PARM_AUDIO_RATE, 8), QMB_ERR_RUN_STATE);
    // plan_watermark returns an empty plan on this board before it looks at the pointer.
    EXPECT_EQ(f.control.watermark(0, 1, 9, nullptr), 0) << "nothing to do on this board";
    ASSERT_EQ(f.control.stop(0), 0);
    EXPECT_FALSE(f.board.audio);
}

} // namespace
} // namespace qmb::stream

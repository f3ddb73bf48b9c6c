// The decoder ring against a stand-in DSP that serves the mailbox and, where a test asks, takes
// slots as a fast decoder would.
#include "sdk/stream/decoder_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "platform/win32/debug_output.h"
#include "qmb/QMBAPI.h"
#include "sdk/board/testing/fake_dsp.h"

namespace qmb::stream {
namespace {

// Buffer size shared by every test here; the room cases also use it to build offsets near the end
// of the buffer.
constexpr uint32_t kMiB = 0x100000;

// Each case passes the same counts and offsets to decoder_room and decoder_place, so the expected
// room and placement sit side by side. The two empty-ring rows show that a packet needs 32 bytes
// beyond its length: kMiB - 32 fits a 1 MiB buffer, but kMiB - 31 does not.
TEST(DecoderRoom, PlacementFollowsTheRingsFreeBytes)
{
    // Traced from the behind-the-reader rows: with e 1000 and length 1000, the end 1000 + 1000 +
    // 32 = 2032 must be strictly below d. So d 2032 gives QMB_ERR_FULL and d 2033 fits.
    struct Case
    {
        const char* name;
        uint32_t filled, d, e;
        uint64_t length;
        uint32_t size;
        int room;
        uint32_t place;
    } cases[] = {
        {"empty ring takes the largest packet", 0, 500, 500, kMiB - 32, kMiB, 0, 0},
        {"empty ring: one byte too long never fits", 0, 0, 0, kMiB - 31, kMiB, QMB_ERR_FULL, 0},
        {"full at 255 whatever the length", 255, 0, 4096, 32, kMiB, QMB_ERR_FULL, 4096},
        {"room at the end", 3, 1000, 5000, 1000, kMiB, 0, 5000},
        {"wraps to 0 when the end is short", 3, 2000, kMiB - 500, 1000, kMiB, 0, 0},
        {"no room at either end", 3, 1000, kMiB - 500, 1000, kMiB, QMB_ERR_FULL, 0},
        {"behind the reader: strictly less", 3, 2032, 1000, 1000, kMiB, QMB_ERR_FULL, 1000},
        {"behind the reader: fits", 3, 2033, 1000, 1000, kMiB, 0, 1000},
        {"offsets outside the buffer give no room", 3, 0xFFFFFFF0u, 100, 32, kMiB, QMB_ERR_FULL, 100},
        {"a 4 GiB length cannot wrap the sum", 0, 0, 0, 0xFFFFFFF0u, kMiB, QMB_ERR_FULL, 0},
    };
    // SCOPED_TRACE puts the case name on any failure, because every row runs in the same test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoder_room(c.filled, c.d, c.e, c.length, c.size), c.room);
        // Placement is checked on full rows too, so decoder_place depends only on e, length and
        // size. For example, e = kMiB - 500 with length 1000 gives 0, the wrap to the start.
        EXPECT_EQ(decoder_place(c.e, c.length, c.size), c.place);
    }
}

// Whole modes 0 to 4 map to their own word, and fractions truncate (4.9 gives 4). Anything at 5 or
// above, negative, NaN or infinite gives QMB_ERR_VALUE, including 65535, which would still fit a
// 16-bit word.
TEST(DecoderParm, ValueIsASigned16BitCodingMode)
{
    struct Case
    {
        double value;
        int status;
        uint16_t word;
    } cases[] = {{0, 0, 0},
                 {4, 0, 4},
                 {4.9, 0, 4},
                 {5, QMB_ERR_VALUE, 0},
                 {-1, QMB_ERR_VALUE, 0},
                 {65536, QMB_ERR_VALUE, 0},
                 {65535, QMB_ERR_VALUE, 0},
                 {std::nan(""), QMB_ERR_VALUE, 0},
                 {std::numeric_limits<double>::infinity(), QMB_ERR_VALUE, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The word is pre-filled with a value that no case expects, so a success that never writes
        // the word fails the check.
        uint16_t word = 0xBEEF;
        EXPECT_EQ(decoder_parm_word(c.value, &word), c.status);
        // The word is checked only on success; the failing rows make no claim on what is left in
        // it.
        if (c.status == 0) {
            EXPECT_EQ(word, c.word);
        }
    }
}

// A ring over a 1 MiB buffer in plain memory, the mailbox served by the stand-in DSP; decoder
// start and stop set the running state as the board does, and the mode codes are recorded.
class DecoderRingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        win32::debug_output::clear();
        // Only writes to the decoder command word are handled. Mode commands are recorded by their
        // argument and other commands by their code, so the expected lists mix codes with mode
        // numbers such as 289.
        dsp_.on_command = [this](uint32_t word, uint32_t command, uint32_t argument) {
            if (word != board::layout::command::decoderCommand)
                return;
            std::lock_guard lock(commands_lock_);
            commands_.push_back(command == DSP_CMD_DECODER_MODE ? argument : command);
            // Start and stop write word 0 of the shared block, which both the ring and the
            // consumer read as the running state. A mode equal to kModePause holds the consumer.
            if (command == kDecoderStart)
                dec_sm().store(0, 1);
            else if (command == kDecoderStop)
                dec_sm().store(0, 0);
            else if (command == DSP_CMD_DECODER_MODE)
                paused_ = argument == uint32_t(kModePause);
        };
        dsp_.start();
        // Both read the timeout through a lambda over timeout_ms_, so a test can shorten it after
        // construction, as the timeout tests do with 5 ms.
        mailbox_ =
            std::make_unique<board::Mailbox>(0, dsp_.memory(), log_, [this] { return timeout_ms_.load(); });
        ring_ = std::make_unique<DecoderRing>(0, DecoderRingMemory{dec_sm(), dma_.data(), kMiB, 0x1000000},
                                              *mailbox_, log_, [this] { return timeout_ms_.load(); });
    }
    void TearDown() override
    {
        // The consumer is joined before the DSP stops, so no thread is still touching dec_sm_ when
        // the fixture members go away.
        consumer_stop_ = true;
        if (consumer_.joinable())
            consumer_.join();
        dsp_.stop();
    }
    // The 515 words are 3 + 256 + 256: word 0 is the running state, words 1 and 2 are the indexes
    // read by w and r, words 3 to 258 are the slot offsets and words 259 to 514 are the slot
    // lengths. 2060 is 515 words times 4 bytes.
    board::WordBlock dec_sm() { return board::WordBlock(dec_sm_.data(), 2060); }
    uint32_t w() { return dec_sm().load(1); }
    uint32_t r() { return dec_sm().load(2); }
    // The copy is taken under the lock because the DSP thread appends to commands_ concurrently.
    std::vector<uint32_t> commands()
    {
        std::lock_guard lock(commands_lock_);
        return commands_;
    }
    // A decoder that takes every slot as soon as it is there, unless paused or stopped.
    void start_consumer()
    {
        // The indexes are 8-bit: the filled count is (word 1 - word 2) & 0xFF, so 2 and 255 give
        // 3. A take at 255 wraps the read index to 0.
        consumer_ = std::thread([this] {
            while (!consumer_stop_) {
                const board::WordBlock sm = dec_sm();
                const uint32_t rr = sm.load(2);
                if (sm.load(0) == 1 && !paused_ && ((sm.load(1) - rr) & 0xFF) != 0)
                    sm.store(2, (rr + 1) & 0xFF);
                // Yielding keeps the spin from starving the thread that copies and flushes.
                std::this_thread::yield();
            }
        });
    }

    board::testing::FakeDsp dsp_;
    core::DebugLog log_{-1};
    std::atomic<int> timeout_ms_{1000};
    std::vector<uint32_t> dec_sm_ = std::vector<uint32_t>(515, 0);
    // The buffer is filled with 0xAA so that bytes the ring never wrote stand apart from its zero
    // trailer.
    std::vector<uint8_t> dma_ = std::vector<uint8_t>(kMiB, 0xAA);
    std::unique_ptr<board::Mailbox> mailbox_;
    std::unique_ptr<DecoderRing> ring_;
    std::mutex commands_lock_;
    std::vector<uint32_t> commands_;
    std::atomic<bool> paused_{false};
    std::atomic<bool> consumer_stop_{false};
    std::thread consumer_;
};

// Traced: slot 0's offset kMiB - 500 leaves 500 bytes, fewer than 1000 + 32, so the packet goes to
// 0. Slot 0's offset is rewritten to 0, its length is stored as 1032, slot 1 starts at 1032 and
// word 1 becomes 1.
TEST_F(DecoderRingTest, CopyPlacesPacketsWithTheirZeroTrailerAndWrapsAtTheEnd)
{
    ASSERT_EQ(ring_->start(), 0);
    // A 1000-byte packet with the next slot at 500 bytes before the end goes to offset 0.
    const uint32_t near_end = kMiB - 500;
    // The indexes are set after start, since start zeroes them, as the start test shows.
    dec_sm().store(3 + 0, near_end);
    dec_sm().store(2, 0);
    dec_sm().store(1, 0);
    const std::vector<uint8_t> packet(1000, 0x5C);
    ASSERT_EQ(ring_->copy(packet.size(), packet.data()), 0);
    EXPECT_EQ(dec_sm().load(3 + 0), 0u);
    EXPECT_EQ(dec_sm().load(259 + 0), 1032u);
    EXPECT_EQ(dec_sm().load(3 + 1), 1032u);
    EXPECT_EQ(w(), 1u);
    EXPECT_EQ(dma_[999], 0x5C);
    for (int i = 1000; i < 1032; ++i)
        ASSERT_EQ(dma_[size_t(i)], 0) << i;
    EXPECT_EQ(dma_[1032], 0xAA) << "nothing written past the trailer";
    uint32_t length = 0;
    // slot_packet reports the packet's own 1000 bytes, not the 1032 stored with the trailer.
    ASSERT_NE(ring_->slot_packet(0, &length), nullptr);
    EXPECT_EQ(length, 1000u);
}

TEST_F(DecoderRingTest, CopyWaitsForRoomAndFailsWhenStoppedOrTimedOut)
{
    const std::vector<uint8_t> packet(64, 1);
    // Before start, a valid packet is refused for the run state, and a null packet yields
    // QMB_ERR_NULL_POINTER even then, so the pointer is checked first.
    EXPECT_EQ(ring_->copy(packet.size(), packet.data()), QMB_ERR_RUN_STATE);
    EXPECT_EQ(ring_->copy(packet.size(), nullptr), QMB_ERR_NULL_POINTER);
    ASSERT_EQ(ring_->start(), 0);
    // 255 slots in use count as full whatever the free bytes, matching decoder_room's row for 255.
    dec_sm().store(1, 255); // full: r = 0, w = 255
    timeout_ms_ = 5;
    EXPECT_EQ(ring_->copy(packet.size(), packet.data()), QMB_ERR_TIMEOUT);
    EXPECT_NE(win32::debug_output::joined().find("timeout Decoder Copy\n"), std::string::npos);
    unsigned state = 0;
    int filled = 0;
    // Even when it returns QMB_ERR_FULL, check still fills in the running state (1) and the slot
    // count (255).
    EXPECT_EQ(ring_->check(&state, &filled, 32), QMB_ERR_FULL);
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(filled, 255);
}

// Traced: read index 0x103 masked with 0xFF gives 3, and the filled count is 5 - 3 = 2.
TEST_F(DecoderRingTest, ReadIndexFromTheDspIsMaskedBeforeItIndexesTheRing)
{
    ASSERT_EQ(ring_->start(), 0);
    dec_sm().store(1, 0x05);
    dec_sm().store(2, 0x103); // a DSP fault: bit 8 set
    EXPECT_EQ(ring_->read_index(), 3u);
    unsigned state = 0;
    int filled = 0;
    ring_->check(&state, &filled, 32);
    EXPECT_EQ(filled, 2);
    // The room of the feed reckoned from a report index behind the DSP's read index.
    ring_->check(&state, &filled, 32, 0);
    EXPECT_EQ(filled, 5);
}

TEST_F(DecoderRingTest, StartOfARunningDecoderStopsItBeforeTheRingIsReset)
{
    // Mode 300 is refused even before start, while the flush test's 289 is taken.
    EXPECT_EQ(ring_->mode(300), QMB_ERR_VALUE);
    std::vector<std::pair<uint32_t, uint32_t>> listened; // (w, r) as the listener saw them
    // The listener runs on every start, after any stop and before the indexes are zeroed.
    ring_->set_start_listener([&] {
        listened.push_back({w(), r()});
        EXPECT_EQ(dec_sm().load(0), 0u) << "the DSP was stopped first";
    });
    ASSERT_EQ(ring_->start(), 0);
    dec_sm().store(1, 9);
    dec_sm().store(2, 7);
    // This second start finds word 0 at 1, so a stop goes out before the start. The listener sees
    // 9 and 7 as they were left.
    ASSERT_EQ(ring_->start(), 0);
    EXPECT_EQ(listened, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {9, 7}}))
        << "the listener sees the ring before the reset";
    EXPECT_EQ(commands(), (std::vector<uint32_t>{kDecoderStart, kDecoderStop, kDecoderStart}));
    EXPECT_EQ(w(), 0u);
    EXPECT_EQ(r(), 0u);

    // A ring given no data buffer refuses start with QMB_ERR_NULL_POINTER.
    DecoderRing no_buffer(0, DecoderRingMemory{dec_sm(), nullptr, 0, 0}, *mailbox_, log_,
                          [] { return 1000; });
    EXPECT_EQ(no_buffer.start(), QMB_ERR_NULL_POINTER);
}

// Traced: with read index 10 and write index 20, flush keeps slot 10, the one being taken, and
// sets word 1 to 11, dropping slots 11 to 19. Mode 128 goes out between the mode in force (289)
// and its restore.
TEST_F(DecoderRingTest, FlushLeavesTheSlotBeingTakenAndRestoresTheModeInForce)
{
    ASSERT_EQ(ring_->start(), 0);
    ASSERT_EQ(ring_->mode(289), 0);
    dec_sm().store(2, 10);
    dec_sm().store(1, 20);
    ASSERT_EQ(ring_->flush(), 0);
    EXPECT_EQ(w(), 11u);
    EXPECT_EQ(commands(), (std::vector<uint32_t>{kDecoderStart, 289, 128, 289}));
    // An empty ring stays empty.
    dec_sm().store(1, 10);
    ASSERT_EQ(ring_->flush(), 0);
    EXPECT_EQ(w(), 10u);
}

// 200 rounds of 40 copies race the consumer, and each flush must leave at most one slot. A write
// index that fell behind the read index would read back as 255 filled.
TEST_F(DecoderRingTest, FlushRacingAFastDecoderNeverLeavesStaleSlots)
{
    ASSERT_EQ(ring_->start(), 0);
    start_consumer();
    const std::vector<uint8_t> packet(100, 7);
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(ring_->copy(packet.size(), packet.data()), 0);
        ASSERT_EQ(ring_->flush(), 0);
        // w behind r would present 255 stale slots as a full ring.
        const uint32_t filled = (w() - r()) & 0xFF;
        ASSERT_LE(filled, 1u) << "round " << round;
    }
}

// With the DSP silent, the mode command times out, word 1 keeps 20 and no slot is dropped.
TEST_F(DecoderRingTest, FlushThatCannotPauseTheDecoderDropsNothingAndSaysSo)
{
    ASSERT_EQ(ring_->start(), 0);
    dec_sm().store(2, 10);
    dec_sm().store(1, 20);
    dsp_.set_silent(true);
    timeout_ms_ = 5;
    EXPECT_EQ(ring_->flush(), QMB_ERR_TIMEOUT);
    EXPECT_EQ(w(), 20u);
    EXPECT_NE(win32::debug_output::joined().find("timeout Trick Mode\n"), std::string::npos);
}

} // namespace
} // namespace qmb::stream

// The recorder's queue against a fake writer: which packets reach which file, from scripted
// packet sequences; what it drops and counts; the state starts, opens and errors leave.
#include "sdk/stream/recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <utility>

#include "qmb/QMBAPI.h"
#include "tests/testing/must_return.h"

namespace qmb::stream {
namespace {

// A written packet by its serial number (payload byte 32).
struct FakeFile
{
    // Path given to the writer's open, kept so a test can tell which recording a file stands for.
    std::string path;
    // Byte 32 of each packet written, in write order; a failed write adds nothing.
    std::vector<int> serials;
    ::ChannelInfo channels[kRecordChannels];
    ::FileInfo info;
    // Set by the first close after an open; a close with no file open leaves it untouched.
    bool closed = false;
};

// Writer the recorder gets from its factory; it records each open as a new FakeFile in the
// fixture's vector and adds each write to the newest one. `fail_after` is shared with the fixture:
// -1 lets every write succeed, 0 makes every write return -3, and a positive count lets that many
// writes through first.
class FakeWriter : public RecordWriter
{
public:
    FakeWriter(std::vector<FakeFile>& files, int& fail_after) : files_(files), fail_after_(fail_after) {}
    int open(const char* path, const ::FileInfo* file, int channel_count,
             const ::ChannelInfo* channels) override
    {
        // Every open appends a FakeFile, so a second open without a close still shows up as a
        // second file, and all later writes go to it.
        files_.push_back({});
        index_ = files_.size() - 1;
        files_[index_].path = path;
        files_[index_].info = *file;
        // Only the first `channel_count` entries are copied; the rest keep whatever the FakeFile
        // started with.
        for (int i = 0; i < channel_count; ++i)
            files_[index_].channels[i] = channels[i];
        open_ = true;
        return 0;
    }
    int write(uint8_t* packet, unsigned length) override
    {
        EXPECT_TRUE(open_);
        EXPECT_GE(length, 32u);
        // With fail_after = 2, the first two writes are kept, the count reaches 0, and the third
        // and every later write return -3 without recording a serial.
        if (fail_after_ == 0)
            return -3;
        if (fail_after_ > 0)
            --fail_after_;
        files_[index_].serials.push_back(packet[32]);
        return 0;
    }
    // Safe to call again: a second close changes nothing and still returns 0.
    int close() override
    {
        if (open_)
            files_[index_].closed = true;
        open_ = false;
        return 0;
    }
    bool writing() const override { return open_; }

private:
    std::vector<FakeFile>& files_;
    int& fail_after_;
    size_t index_ = 0;
    bool open_ = false;
};

// Fixture with one recorder over 16-channel record parameters and four encoders, whose writers all
// report into `files` and share `fail_after`.
class RecorderTest : public ::testing::Test
{
protected:
    // The factory captures `this`, so each writer the recorder makes writes into this fixture's
    // `files` and reads the current `fail_after` through a reference.
    RecorderTest()
        : pool(log), parms(16), encoder_parms(facts()),
          recorder(0, log, pool, parms, RecorderBoard{&encoder_parms, 4},
                   [this] { return std::make_unique<FakeWriter>(files, fail_after); })
    {
    }
    static EncoderFacts facts()
    {
        EncoderFacts f;
        // Only the first of the four encoders carries audio; the first has 16 channels, the others
        // 8.
        f.has_audio = {true, false, false, false};
        f.channels = {16, 8, 8, 8};
        return f;
    }

    // One packet: channel c (16 + n: audio), key or not, frame flags, a serial in byte 32.
    std::vector<uint8_t> make(int c, bool key, uint8_t flags, int serial, uint32_t length = 64)
    {
        std::vector<uint8_t> p(length, 0);
        // Byte 3 is the stream id: channel 1 gets 0xE1, channel 17 (audio 1) gets 0xC1.
        p[2] = 1;
        p[3] = uint8_t(c >= 16 ? 0xC0 + (c - 16) : 0xE0 + c);
        // Byte 27 holds the frame bits: 0x1C always, the caller's flags, and 0x02 for a non-key
        // picture, so "0Ka" gives 0x5C and "0P" gives 0x1E.
        p[27] = uint8_t(0x1C | flags | (key ? 0 : 2));
        // Packets of 32 bytes or fewer carry no serial. The serial is stored in one byte, so
        // scripts must stay below 256 packets between resets of `serial`.
        if (length > 32)
            p[32] = uint8_t(serial);
        return p;
    }
    // Feeds a script: "0K" key of channel 0, "1P" predicted of channel 1, "0Ka" key with the alarm
    // flag, "0Pm" with the motion flag; serials count from 1 in script order.
    void feed(const std::string& script, int chip = 0)
    {
        std::istringstream in(script);
        std::string token;
        while (in >> token) {
            // stoi reads only the leading digits, so "12Pa" is channel 12.
            const int c = std::stoi(token);
            const size_t at = token.find_first_of("KP");
            const bool key = token[at] == 'K';
            uint8_t flags = 0;
            // Letters after the K or P become flag bits (a = 0x40, m = 0x80); any other letter
            // adds nothing.
            for (char f : token.substr(at + 1))
                flags |= f == 'a' ? 0x40 : f == 'm' ? 0x80 : 0;
            // `serial` is not reset here, so a second feed continues the count; tests that need
            // numbering from 1 set it to 0 first.
            auto p = make(c, key, flags, ++serial);
            recorder.packet(chip, p.data(), uint32_t(p.size()));
        }
    }
    // `script` `times` times over, as one script.
    static std::string repeat(const std::string& script, int times)
    {
        std::string all;
        for (int i = 0; i < times; ++i)
            all += script + " ";
        return all;
    }
    static std::vector<int> serials(int first, int last)
    {
        // Inclusive: serials(1, 123) has 123 entries.
        std::vector<int> all;
        for (int n = first; n <= last; ++n)
            all.push_back(n);
        return all;
    }
    std::vector<int> written(size_t file = 0) const
    {
        // Returns an empty list for a file that was never opened, so a test can compare without
        // indexing past the end.
        return file < files.size() ? files[file].serials : std::vector<int>{};
    }

    core::DebugLog log{1};
    BlockPool pool;
    RecordParameters parms;
    EncoderParameters encoder_parms;
    std::vector<FakeFile> files;
    int fail_after = -1;
    int serial = 0;
    // Declared last, so the log, pool, parameters, encoder parameters and file list it is built
    // from already exist when it is constructed.
    Recorder recorder;
};

// First case traced: depth 1, serials 1..6. Packet 1 is a P with no key frame before it and is
// never written. Key 5 decides the group 2-4, which goes to the file. The group 5-6 is still
// waiting when the script ends.
TEST_F(RecorderTest, GroupsAreDecidedByDepthTriggerAndDisable)
{
    struct Case
    {
        const char* what;
        double depth, mask;
        bool disable_1;
        std::string script;
        std::vector<int> written;
    };
    const std::vector<Case> cases = {
        {"depth 1, mask 0: a group goes once the next key frame of its channel arrives",
         1,
         0,
         false,
         "0P 0K 0P 0P 0K 0P",
         {2, 3, 4}},
        {"depth 3, mask 0x40: only the alarmed group, after three later key frames",
         3,
         0x40,
         false,
         "0K 0P 0Ka 0P 0K 0K 0K 0K",
         {3, 4}},
        {"an alarm flag on a later packet of the group marks the whole group",
         1,
         0x40,
         false,
         "0K 0P 0Pa 0K 0P 0K",
         {1, 2, 3}},
        {"a flag outside the mask does not", 1, 0x40, false, "0K 0Pm 0K 0K", {}},
        {"a mask without flag bits marks no group", 1, 0x1F, false, "0K 0Pam 0K 0Kam 0K", {}},
        {"a disabled channel goes at the front without waiting", 2, 0, true, "1K 1P 0K 0P 0K 0K", {3, 4}},
        {"channel 0's undecided key frame holds back channel 1", 2, 0, false, "0K 1K 1P 1K 1K 0P", {}},
        {"...and whatever channel 0 has once it is decided waits behind channel 1's next undecided key frame",
         2,
         0,
         false,
         "0K 1K 1P 1K 1K 0P 0K 0K",
         {1, 2, 3}},
        // A group that lasts while another channel makes many (a slow channel, or a loaded board
        // that skips pictures) is decided whole, once its own next key frame is queued.
        {"a long group's late alarm still marks it",
         1,
         0x40,
         false,
         "0K 0P " + repeat("1K 1P", 60) + " 0Pa 0K 1K",
         {1, 2, 123}},
        {"a long group is asked about and written whole, behind the other channel's groups", 1, 0, false,
         "0K 0P " + repeat("1K 1P", 60) + " 0P 0K 1K", serials(1, 123)},
    };
    // Each case resets files, depth, mask and the disable flag, and runs a full start, open, feed
    // and stop, so no queue or file carries over into the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        files.clear();
        for (int ch : {0, 1}) {
            ASSERT_EQ(parms.set(0, ch, QMB_RECORD_PARM_PRE_TRIGGER, c.depth), 0);
            ASSERT_EQ(parms.set(0, ch, QMB_RECORD_PARM_TRIGGER_MASK, c.mask), 0);
        }
        ASSERT_EQ(parms.set(0, 1, QMB_RECORD_PARM_DISABLE, c.disable_1 ? 1 : 0), 0);
        std::map<int, int> asked;
        // The filter counts each packet it is asked about and returns 0, so it never marks a group
        // itself. With mask 0 every group is still written.
        recorder.set_callbacks({nullptr, [&](int, uint8_t* p, int) {
                                    ++asked[p[32]];
                                    return 0;
                                }});
        ASSERT_EQ(recorder.start(0, [] { return 0; }), 0);
        ASSERT_EQ(recorder.open(0, "/rec/a"), 0);
        serial = 0;
        feed(c.script);
        EXPECT_EQ(written(), c.written);
        // Each written serial must have been asked about exactly once, including every packet of
        // the 123-packet long group.
        for (int n : written())
            EXPECT_EQ(asked[n], 1) << "the filter is asked once about each packet written, #" << n;
        ASSERT_EQ(recorder.stop(0, [] { return 0; }), 0);
    }
}

TEST_F(RecorderTest, TriggerMaskThatIsNoByteCountsAsZero)
{
    // NaN, a negative value, an out-of-range value and 256 all fall outside 0..255, and the set
    // still succeeds with 0.
    for (double mask : {std::numeric_limits<double>::quiet_NaN(), -64.0, 1e30, 256.0}) {
        SCOPED_TRACE(mask);
        files.clear();
        ASSERT_EQ(parms.set(0, 0, QMB_RECORD_PARM_TRIGGER_MASK, mask), 0);
        ASSERT_EQ(recorder.start(0, [] { return 0; }), 0);
        ASSERT_EQ(recorder.open(0, "/rec/a"), 0);
        serial = 0;
        // The group of packets 1 and 2 is decided by key 3 and written whole, as with mask 0.
        feed("0K 0P 0K");
        EXPECT_EQ(written(), (std::vector<int>{1, 2})) << "every group is written";
    }
}

TEST_F(RecorderTest, FileSwitchSendsHeadTailsToTheOldFileAndTheRestToTheNew)
{
    // Channel 0 waits for two later key frames, channel 1 for one: channel 1's group 3-6 is
    // decided while channel 0's key frame 4 still holds the queue, so 6 is a tail at the switch.
    ASSERT_EQ(parms.set(0, 0, QMB_RECORD_PARM_PRE_TRIGGER, 2), 0);
    ASSERT_EQ(recorder.start(0, [] { return 0; }), 0);
    ASSERT_EQ(recorder.open(0, "/rec/a"), 0);
    // Channel 0's groups are 1-2, 4-5 and 7-8, and channel 1's are 3,6 and 9-10. At the switch, 1,
    // 2 and 3 went to file a before the open, and 6 completes the group 3 began there.
    feed("0K 0P 1K 0K 0P 1P 0K 0P 1K 1P"); // 1..10
    ASSERT_EQ(recorder.open(0, "/rec/b"), 0);
    feed("0K 1K 0P 1P 0K 1K"); // 11..16
    ASSERT_EQ(recorder.close(0), 0);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[0].closed);
    EXPECT_EQ(written(0), (std::vector<int>{1, 2, 3, 6})) << "old file: the groups it began";
    EXPECT_EQ(written(1), (std::vector<int>{4, 5, 7, 8, 9, 10}))
        << "new file: from each channel's first queued key frame";
    // Packets 11 to 16 contain no key frame that a later packet decides, so all six stay queued
    // after the close.
    EXPECT_EQ(recorder.queued(0), 6u) << "11..16 wait for the next file";
}

TEST_F(RecorderTest, OpenWithoutAFileStillDropsTheHeadTails)
{
    ASSERT_EQ(parms.set(0, 0, QMB_RECORD_PARM_PRE_TRIGGER, 2), 0);
    ASSERT_EQ(recorder.start(0, [] { return 0; }), 0);
    // With no file open, groups 1-2 and 3,6 are decided and dropped. The open then starts the file
    // at the queued key frames 4 and 9.
    feed("0K 0P 1K 0K 0P 1P 0K 0P 1K 1P"); // as above, with no file: 6 is a tail
    ASSERT_EQ(recorder.open(0, "/rec/c"), 0);
    feed("0K 1K 0P 1P 0K 1K");
    ASSERT_EQ(recorder.close(0), 0);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(written(0), (std::vector<int>{4, 5, 7, 8, 9, 10}))
        << "the file starts at key frames, never at 6";
}

TEST_F(RecorderTest, RestartForgetsTheLastSessionAndAFailedStartKeepsTheMask)
{
    ASSERT_EQ(recorder.start(0, [] { return 0; }), 0);
    ASSERT_EQ(recorder.open(0, "/rec/a"), 0);
    feed("0K 0P");
    // Bit 0 of the mask stands for chip 0 while it is started.
    EXPECT_EQ(recorder.record_mask(), 1u);
    ASSERT_EQ(recorder.stop(0, [] { return 0; }), 0);
    EXPECT_EQ(recorder.record_mask(), 0u);
    // The encoder callback's error is returned as is, and the recorder does not count the chip as
    // started.
    EXPECT_EQ(recorder.start(0, [] { return QMB_ERR_TIMEOUT; }), QMB_ERR_TIMEOUT);
    EXPECT_EQ(recorder.record_mask(), 0u) << "a failed start records nothing";
    ASSERT_EQ(recorder.start(0, [] { return 0; }), 0);
    // The restart empties the queue: packets 1 and 2 from before the stop are gone.
    EXPECT_EQ(recorder.queued(0), 0u);
    // P pictures after the restart wait for their own key frame.
    feed("0P 0P 0K 0P 0K");
    EXPECT_EQ(written(), (std::vector<int>{5, 6}));
}

TEST_F(RecorderTest, QueueMemoryIsCappedAndDropsAreCounted)
{
    Recorder small(
        0, log, pool, parms, RecorderBoard{&encoder_parms, 4},
        [this] { return std::make_unique<FakeWriter>(files, fail_after); }, 64 * 10);
    // A depth of 100 is never reached, so no group is decided and the queue only grows until the
    // cap bites.
    ASSERT_EQ(parms.set(0, 0, QMB_RECORD_PARM_PRE_TRIGGER, 100), 0);
    ASSERT_EQ(small.start(0, [] { return 0; }), 0);
    ASSERT_EQ(small.open(0, "/rec/a"), 0);
    for (int i = 0; i < 30; ++i) {
        // A key frame every third packet gives ten groups of three 64-byte packets (192 bytes
        // each); the 640-byte cap holds ten packets, so at most three whole groups.
        auto p = make(0, i % 3 == 0, 0, i + 1);
        small.packet(0, p.data(), 64);
        EXPECT_LE(small.queued_bytes(0), 640u);
    }
    const RecorderCounts k = small.counts(0);
    // 7 oldest groups of 3 dropped = 21 packets, leaving 3 groups (9 packets) of the 30 fed.
    EXPECT_EQ(k.dropped_groups, 7u);
    EXPECT_EQ(k.dropped_packets, 21u);
    EXPECT_EQ(small.queued(0), 9u) << "the three newest groups";
}

// A write error is the file's: the close answers it, once. Start and stop answer for the encoder,
// so a client that restarts after a "failed" start does not throw its pre-alarm queue away, and one
// that stops and then closes hears of the failure at the close.
TEST_F(RecorderTest, WriteErrorIsAnsweredByTheCloseOnce)
{
    ASSERT_EQ(recorder.start(0, [] { return 0; }), 0);
    ASSERT_EQ(recorder.open(0, "/rec/a"), 0);
    fail_after = 2;
    // Key 4 decides group 1-3: writes 1 and 2 succeed and 3 fails, which closes the file. Key 6
    // decides group 4-5 with no file open.
    feed("0K 0P 0P 0K 0P 0K");
    EXPECT_EQ(written(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(files[0].closed) << "the failed recording is closed";
    // A second start while already started reports only the encoder's own result, 0, and does not
    // return the stored write error.
    EXPECT_EQ(recorder.start(0, [] { return 0; }), 0) << "the encoder started";
    EXPECT_EQ(recorder.record_mask(), 1u);
    feed("0K 0P");
    EXPECT_EQ(recorder.stop(0, [] { return 0; }), 0) << "the encoder stopped";
    EXPECT_EQ(recorder.record_mask(), 0u);
    // A stop that the encoder fails reports that error, not the file's -3.
    EXPECT_EQ(recorder.stop(0, [] { return QMB_ERR_RUN_STATE; }), QMB_ERR_RUN_STATE) << "the encoder's own";
    EXPECT_EQ(recorder.queued(0), 2u) << "the stop left the queue";
    // The write error is kept until the next close and returned there as the file's result.
    EXPECT_EQ(recorder.close(0), -3) << "the close answers for the file";
    // The error is cleared once returned, so a second close succeeds.
    EXPECT_EQ(recorder.close(0), 0) << "once";
    EXPECT_EQ(files.size(), 1u);
}

// Switching to a new file after a write error: the open answers for the new file, which records;
// the old file's error does not come back later either.
TEST_F(RecorderTest, OpenOfANewFileAfterAWriteErrorAnswersForTheNewFile)
{
    ASSERT_EQ(recorder.start(0, [] { return 0; }), 0);
    ASSERT_EQ(recorder.open(0, "/rec/a"), 0);
    fail_after = 2;
    feed("0K 0P 0P 0K 0P 0K"); // 3 fails; the group of 4 finds no file
    ASSERT_TRUE(files[0].closed);
    // Writes to the new file succeed again, since the writer reads the shared count.
    fail_after = -1;
    EXPECT_EQ(recorder.open(0, "/rec/b"), 0) << "the new file is open";
    feed("0P 0K");
    // Serials 7 and 8 follow the six fed earlier: key 8 decides the group 6-7, which goes to file
    // b.
    EXPECT_EQ(written(1), (std::vector<int>{6, 7})) << "and records";
    EXPECT_EQ(recorder.stop(0, [] { return 0; }), 0);
    EXPECT_EQ(recorder.close(0), 0);
}

TEST_F(RecorderTest, ShortPacketsAreRefusedAndCounted)
{
    ASSERT_EQ(recorder.start(0, [] { return 0; }), 0);
    for (uint32_t length : {0u, 4u, 31u}) {
        // At least one byte is allocated, so data() points at real storage even when the stated
        // length is 0.
        std::vector<uint8_t> p(std::max<uint32_t>(length, 1), 0);
        // A packet shorter than 32 bytes is refused with 0, not an error, and counted.
        EXPECT_EQ(recorder.packet(0, p.data(), length), 0);
    }
    EXPECT_EQ(recorder.counts(0).short_packets, 3u);
    EXPECT_EQ(recorder.queued(0), 0u);
}

TEST_F(RecorderTest, TheFilterMarksGroupsAndCannotReenterItsEncoder)
{
    ASSERT_EQ(parms.set(0, 0, QMB_RECORD_PARM_TRIGGER_MASK, 0x40), 0);
    std::vector<int> reentry;
    std::vector<int> asked;
    // From inside the filter it tries to open and start its own chip. Both are refused, and the
    // filter marks only the group holding packet 4.
    recorder.set_callbacks({nullptr, [&](int chip, uint8_t* p, int) {
                                asked.push_back(p[32]);
                                reentry.push_back(recorder.open(chip, "/rec/x"));
                                reentry.push_back(recorder.start(chip, [] { return 0; }));
                                return p[32] == 4 ? 1 : 0;
                            }});
    ASSERT_EQ(recorder.start(0, [] { return 0; }), 0);
    ASSERT_EQ(recorder.open(0, "/rec/a"), 0);
    // Key 3 decides group 1-2 (asked about, unmarked, dropped under mask 0x40); key 5 decides
    // group 3-4, which packet 4's answer marks.
    feed("0K 0P 0K 0P 0K");
    EXPECT_EQ(asked, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(written(), (std::vector<int>{3, 4}));
    for (int r : reentry)
        EXPECT_EQ(r, QMB_ERR_STREAM_BUSY);
    // The refused reentrant opens made no writer, so only /rec/a exists.
    EXPECT_EQ(files.size(), 1u);
}

// What a filter may do that leaves its own queue alone: stop its encoder, and start, stop, open
// and close another one. The decision goes on, and the stop from inside takes effect.
TEST_F(RecorderTest, TheFilterStopsItsEncoderAndDrivesAnother)
{
    std::vector<int> answers;
    bool once = false;
    // std::exchange lets only the first filter call run the body. Later calls return 0 at once and
    // do not touch the recorder.
    recorder.set_callbacks({nullptr, [&](int chip, uint8_t*, int) {
                                if (std::exchange(once, true))
                                    return 0;
                                answers.push_back(recorder.start(1, [] { return 0; }));
                                answers.push_back(recorder.open(1, "/rec/other"));
                                answers.push_back(recorder.close(1));
                                answers.push_back(recorder.stop(1, [] { return 0; }));
                                // The filter stops its own chip, the one it is filtering. The test
                                // requires this to return 0 and not deadlock.
                                answers.push_back(recorder.stop(chip, [] { return 0; }));
                                return 0;
                            }});
    ASSERT_EQ(recorder.start(0, [] { return 0; }), 0);
    ASSERT_EQ(recorder.open(0, "/rec/a"), 0);
    // must_return fails the test instead of hanging if the feed never comes back.
    test_support::must_return("a filter that stops its encoder", [&] { feed("0K 0P 0K"); });
    EXPECT_EQ(answers, (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(recorder.record_mask(), 0u) << "stopped from inside the filter";
    // Group 1-2 was decided before the stop took effect, so it is still written.
    EXPECT_EQ(written(), (std::vector<int>{1, 2})) << "the group decided goes on to the file";
    EXPECT_EQ(recorder.close(0), 0);
}

TEST_F(RecorderTest, RecordingChannelTable)
{
    encoder_parms.commit(0, 1, QMB_ENCODER_PARM_MODE, 0);
    encoder_parms.commit(0, 2, QMB_ENCODER_PARM_MODE, 3);
    parms.set_layout(0, 2, QMB_RECORD_PARM_WIDTH, 12);
    uint8_t key[16] = {1, 2, 3};
    encoder_parms.commit_watermark(0, 1, 3, key);
    // The open alone builds the file and channel tables from the committed encoder and record
    // parameters; no start or packet is needed.
    ASSERT_EQ(recorder.open(0, "/rec/a"), 0);
    const FakeFile& f = files.at(0);
    EXPECT_EQ(f.info.bytes[0], 0);
    EXPECT_EQ(f.info.bytes[2], 1);
    EXPECT_EQ(f.info.bytes[3], 3);
    // Every word of the file info must be zero, though a 16-byte key was committed for channel 1.
    for (uint32_t word : f.info.words)
        EXPECT_EQ(word, 0u) << "the watermark key stays out of the recording";
    EXPECT_EQ(f.channels[0].streamType, 0x84);
    // 0xE0 for channel 0 and 0xC3 for channel 19 match the ids make() writes into byte 3 for
    // channel 0 and audio channel 3.
    EXPECT_EQ(f.channels[0].streamId, 0xE0);
    EXPECT_EQ(f.channels[1].streamType, 0x80);
    EXPECT_EQ(f.channels[1].streamId, 0xD1);
    EXPECT_EQ(f.channels[2].streamType, 0x83);
    EXPECT_EQ(f.channels[2].width16, 12);
    EXPECT_EQ(f.channels[15].streamId, 0xEF) << "every chip channel is labelled from its defaults";
    EXPECT_EQ(f.channels[16].streamType, 0x91);
    EXPECT_EQ(f.channels[19].streamId, 0xC3);
    // Entry 20 lies past the 16 video and 4 audio entries and stays empty.
    EXPECT_EQ(f.channels[20].streamType, 0);
}

TEST(RecordParameters, SetAndGetTable)
{
    // Built with 4 as the input count; the INPUT reads below split at that number.
    RecordParameters p(4);
    struct Case
    {
        int channel;
        unsigned kind;
        double value;
        int status;
    };
    // Cases are applied in order. The value 3 accepted for kind 4 is the value read back below;
    // channel 31 is in range and 32 is not.
    for (const Case& c :
         {Case{0, 4, 0.5, QMB_ERR_VALUE}, Case{0, 4, 108'001, QMB_ERR_VALUE}, Case{0, 4, 3, 0},
          Case{0, 5, 1, QMB_ERR_NOT_SUPPORTED}, Case{0, 0, 1, QMB_ERR_NOT_SUPPORTED},
          Case{0, 8, 1, QMB_ERR_PARM_KIND}, Case{32, 2, 1, QMB_ERR_CHANNEL}, Case{31, 3, 0x40, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.channel << "/" << c.kind);
        EXPECT_EQ(p.set(1, c.channel, c.kind, c.value), c.status);
    }
    double v = 0;
    EXPECT_EQ(p.get(1, 0, 4, &v), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(p.get(1, 3, QMB_RECORD_PARM_INPUT, &v), 0);
    // Channels 0-3 read -1 for INPUT and channel 4 reads 0.
    EXPECT_EQ(v, -1) << "video channel below the input count";
    EXPECT_EQ(p.get(1, 4, QMB_RECORD_PARM_INPUT, &v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(p.get(1, 0, 8, &v), QMB_ERR_PARM_KIND);
    // The kind is checked first: a null output with a bad kind returns QMB_ERR_PARM_KIND, and with
    // kind 0 it returns QMB_ERR_NULL_POINTER.
    EXPECT_EQ(p.get(1, 0, 0, nullptr), QMB_ERR_NULL_POINTER);
}

} // namespace
} // namespace qmb::stream

// Through the exports, the board's watermarked MPEG-4 verifies as intact with its key and as
// altered when a level was changed or the key differs; the answer follows every frame. Each
// context verifies its stream as it would alone: from any key frame, in turn with other
// contexts, and on other threads at once.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "qmb/FRAMIX.h"
#include "vboard/encoder/camera_picture_source.h"
#include "vboard/encoder/mpeg4_encoder.h"

namespace {

using vboard::CameraPictureSource;
using vboard::EncoderSettings;
using vboard::Mpeg4Encoder;

constexpr int kWidth = 176, kHeight = 144, kPictures = 8;
constexpr uint8_t kKey[16] = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
                              0x38, 0x39, 0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f};

using Frames = std::vector<std::vector<uint8_t>>;
using Alter = std::function<void(uint32_t picture, int mb, int16_t (&levels)[6][64])>;

struct Case
{
    const char* name;
    bool alter;         // one level of I picture 4 changed after the watermark was embedded
    uint8_t key_change; // added to the player's key byte 0
    bool expect_mismatch;
};

// A stream of the board's encoder, from its first picture, in the watermark key kKey.
Frames encode(int width, int height, int camera, const Alter& alter = nullptr, int intra_period = 4)
{
    EncoderSettings s;
    s.width = width;
    s.height = height;
    s.intra_period = intra_period;
    s.watermark = true;
    for (int i = 0; i < 16; ++i)
        s.watermark_key[i] = kKey[i];
    s.alter_levels = alter;
    Mpeg4Encoder encoder(s);
    CameraPictureSource source(camera, width, height);
    Frames frames;
    for (uint32_t n = 0; n < kPictures; ++n)
        frames.push_back(encoder.encode(source.picture(n)));
    return frames;
}

Frames encode(bool alter)
{
    // Every macroblock of an I picture carries bits, so the change shows one group later (still
    // areas of P pictures carry none).
    const Alter change = [](uint32_t picture, int mb, int16_t(&levels)[6][64]) {
        if (picture == 4 && mb == 20)
            levels[0][63] = static_cast<int16_t>(levels[0][63] + 1);
    };
    return encode(kWidth, kHeight, 0, alter ? change : nullptr);
}

struct Answer
{
    int result;
    int vop;
    int position;
    bool operator==(const Answer&) const = default;
};

// OK(picture,position) or BAD(picture,position).
std::ostream& operator<<(std::ostream& o, const Answer& a)
{
    if (a.result == 0)
        o << "OK";
    else if (a.result == FRAMIX_ERR_WATERMARK_MISMATCH)
        o << "BAD";
    else
        o << "status " << a.result;
    return o << "(" << a.vop << "," << a.position << ")";
}

// One stream in a context, fed a picture at a time.
class Player
{
public:
    Player(int width, int height, int enable, const uint8_t (&key)[16] = kKey)
        : width_(width), height_(height), enable_(enable), key_(key), h_(FRAMIX_Open())
    {
        start();
    }
    ~Player() { FRAMIX_Close(h_); }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Starts the stream again, as after a seek: FRAMIX_Init on the same context.
    void start()
    {
        EXPECT_EQ(FRAMIX_SetWatermark(h_, enable_, 0, key_), 0);
        EXPECT_EQ(FRAMIX_Init(h_, FRAMIX_CODEC_MPEG4, width_, height_), 1);
    }

    // Decodes one picture and asks for the watermark.
    Answer feed(const std::vector<uint8_t>& frame)
    {
        int got = 0;
        EXPECT_EQ(FRAMIX_Decompress(h_, &got, frame.data(), static_cast<int>(frame.size())),
                  static_cast<int>(frame.size()));
        Answer a{};
        a.result = FRAMIX_CheckWatermark(h_, &a.vop, &a.position);
        return a;
    }

private:
    int width_, height_, enable_;
    const uint8_t (&key_)[16];
    FRAMIX_HANDLE h_;
};

// Decodes the stream from picture `first` in a context of its own, asking for the watermark
// after every frame.
std::vector<Answer> verify(const Frames& frames, int width, int height, int enable,
                           const uint8_t (&key)[16] = kKey, size_t first = 0)
{
    std::vector<Answer> answers;
    Player player(width, height, enable, key);
    for (size_t i = first; i < frames.size(); ++i)
        answers.push_back(player.feed(frames[i]));
    return answers;
}

class WatermarkPath : public ::testing::TestWithParam<Case>
{
};

TEST_P(WatermarkPath, AnswerFollowsEveryFrame)
{
    const Case& c = GetParam();
    const auto frames = encode(c.alter);
    uint8_t key[16];
    for (int i = 0; i < 16; ++i)
        key[i] = kKey[i];
    key[0] = static_cast<uint8_t>(key[0] + c.key_change);

    FRAMIX_HANDLE h = FRAMIX_Open();
    ASSERT_EQ(FRAMIX_SetWatermark(h, 1, 0, key), 0);
    ASSERT_EQ(FRAMIX_Init(h, FRAMIX_CODEC_MPEG4, kWidth, kHeight), 1);
    bool mismatch = false;
    for (const auto& f : frames) {
        int got = 0;
        ASSERT_EQ(FRAMIX_Decompress(h, &got, f.data(), static_cast<int>(f.size())),
                  static_cast<int>(f.size()));
        int vop = -1, position = -1;
        const int answer = FRAMIX_CheckWatermark(h, &vop, &position);
        ASSERT_TRUE(answer == 0 || answer == FRAMIX_ERR_WATERMARK_MISMATCH) << answer;
        mismatch = mismatch || answer == FRAMIX_ERR_WATERMARK_MISMATCH;
        if (!c.expect_mismatch) {
            EXPECT_EQ(answer, 0) << "vop " << vop << " position " << position;
        }
    }
    EXPECT_EQ(mismatch, c.expect_mismatch);
    FRAMIX_Close(h);
}

INSTANTIATE_TEST_SUITE_P(Cases, WatermarkPath,
                         ::testing::Values(Case{"intact", false, 0, false},
                                           Case{"altered_level", true, 0, true},
                                           Case{"other_key", false, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The board starts a stream's chain with the stream, so a stream verifies alike whatever the
// process verified before it: an intact stream decoded in a second context is intact, 96 wide
// (six columns, one group a row: the first comparison falls past the period, at 6) as at QCIF,
// with and without early report, after the same stream or another camera's; and an altered
// first group is still caught, two group starts later (at 12 or 11).
TEST(WatermarkStreams, EachStreamIsVerifiedOnItsOwnChain)
{
    const struct
    {
        int width, height;
        int enable;
        int second_camera;
        bool alter_first_group; // of the second stream's first picture
    } cases[] = {
        {96, 64, 1, 0, false},   {96, 64, 3, 0, false},   {96, 64, 1, 2, false},   {96, 64, 3, 2, false},
        {176, 144, 1, 0, false}, {176, 144, 3, 0, false}, {176, 144, 1, 2, false}, {176, 144, 3, 2, false},
        {96, 64, 1, 2, true},    {176, 144, 3, 2, true},
    };
    // A level of macroblock 1 changed: the message of the first group no longer gives the bits
    // that the second group carries.
    const Alter change = [](uint32_t picture, int mb, int16_t(&levels)[6][64]) {
        if (picture == 0 && mb == 1)
            levels[1][62] = static_cast<int16_t>(levels[1][62] + 3);
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + ", enable " +
                                 std::to_string(c.enable) + ", camera " + std::to_string(c.second_camera) +
                                 (c.alter_first_group ? ", altered" : "");
        const Frames first = encode(c.width, c.height, 0);
        const Frames second =
            encode(c.width, c.height, c.second_camera, c.alter_first_group ? change : nullptr);
        for (const Answer& a : verify(first, c.width, c.height, c.enable))
            EXPECT_EQ(a.result, 0) << name << ", first stream, vop " << a.vop << " position " << a.position;
        const std::vector<Answer> answers = verify(second, c.width, c.height, c.enable);
        ASSERT_EQ(answers.size(), second.size());
        if (c.alter_first_group) {
            EXPECT_EQ(answers[0].result, FRAMIX_ERR_WATERMARK_MISMATCH) << name;
            EXPECT_EQ(answers[0].vop, 0) << name;
            continue;
        }
        for (const Answer& a : answers)
            EXPECT_EQ(a.result, 0) << name << ", second stream, vop " << a.vop << " position " << a.position;
    }
}

// The sizes a verifying review meets most: one group a row (4 and 6 columns: a picture's
// second group start lies before the period or past it) and QCIF (groups at columns 0 and 5).
struct Size
{
    int width, height;
    int third_group_start; // where an altered first group of a picture is caught
};
const Size kSizes[] = {{64, 64, 8}, {96, 64, 12}, {176, 144, 11}};

std::string name_of(const Size& size, int enable)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height) + ", enable " +
           std::to_string(enable);
}

// A level of macroblock 1 of picture `picture` changed: the message of that picture's first
// group no longer gives the bits that its second group carries, which the third group's start
// compares.
Alter change_first_group(uint32_t picture)
{
    return [picture](uint32_t p, int mb, int16_t(&levels)[6][64]) {
        if (p == picture && mb == 1)
            levels[1][62] = static_cast<int16_t>(levels[1][62] + 3);
    };
}

// A player that starts at a later key frame (after a seek, in a new context or with
// FRAMIX_Init again on its context) verifies the stream from there as intact: the first group
// it sees carries the digest of a picture it never decoded, and that one comparison is excused
// wherever it falls. An altered first group of the key frame it starts at is still caught there.
TEST(WatermarkStreams, DecodingStartedAtAnyKeyFrameVerifies)
{
    constexpr int kIntraPeriod = 2;
    for (const Size& size : kSizes)
        for (const int enable : {1, 3}) {
            const std::string name = name_of(size, enable);
            const Frames frames = encode(size.width, size.height, 0, nullptr, kIntraPeriod);
            Player seeking(size.width, size.height, enable);
            seeking.feed(frames[0]);
            for (size_t key_frame = kIntraPeriod; key_frame < frames.size(); key_frame += kIntraPeriod) {
                for (const Answer& a : verify(frames, size.width, size.height, enable, kKey, key_frame))
                    EXPECT_EQ(a.result, 0) << name << ", new context at picture " << key_frame << ": " << a;
                seeking.start();
                for (size_t i = key_frame; i < frames.size(); ++i) {
                    const Answer a = seeking.feed(frames[i]);
                    EXPECT_EQ(a.result, 0) << name << ", Init again at picture " << key_frame << ": " << a;
                }
                const Frames altered =
                    encode(size.width, size.height, 0, change_first_group(static_cast<uint32_t>(key_frame)),
                           kIntraPeriod);
                EXPECT_EQ(verify(altered, size.width, size.height, enable, kKey, key_frame)[0],
                          (Answer{FRAMIX_ERR_WATERMARK_MISMATCH, 0, size.third_group_start}))
                    << name << ", altered at picture " << key_frame;
            }
        }
}

// Several cameras reviewed picture by picture in turn, a context each: every stream answers
// after every picture as it does alone, intact or altered.
TEST(WatermarkStreams, StreamsDecodedInTurnVerifyAsAlone)
{
    for (const Size& size : kSizes)
        for (const int enable : {1, 3})
            for (const bool alter : {false, true}) {
                const std::string name = name_of(size, enable) + (alter ? ", first stream altered" : "");
                const Frames a = encode(size.width, size.height, 0, alter ? change_first_group(4) : nullptr);
                const Frames b = encode(size.width, size.height, 2);
                const std::vector<Answer> alone_a = verify(a, size.width, size.height, enable);
                const std::vector<Answer> alone_b = verify(b, size.width, size.height, enable);
                EXPECT_EQ(alone_a[4].result, alter ? FRAMIX_ERR_WATERMARK_MISMATCH : 0) << name;
                Player pa(size.width, size.height, enable), pb(size.width, size.height, enable);
                for (size_t i = 0; i < a.size(); ++i) {
                    EXPECT_EQ(pa.feed(a[i]), alone_a[i]) << name << ", first stream, picture " << i;
                    EXPECT_EQ(pb.feed(b[i]), alone_b[i]) << name << ", second stream, picture " << i;
                }
                for (const Answer& answer : alone_b)
                    EXPECT_EQ(answer.result, 0) << name << ", second stream: " << answer;
            }
}

// Contexts on different threads at once: each stream answers as alone, every time.
TEST(WatermarkStreams, ContextsOnThreadsAtOnceVerifyAsAlone)
{
    const Size& size = kSizes[2];
    const Frames streams[2] = {encode(size.width, size.height, 0, change_first_group(4)),
                               encode(size.width, size.height, 2)};
    const std::vector<Answer> alone[2] = {verify(streams[0], size.width, size.height, 3),
                                          verify(streams[1], size.width, size.height, 3)};
    for (int round = 0; round < 8; ++round) {
        std::vector<Answer> answers[4];
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                Player player(size.width, size.height, 3);
                for (const auto& frame : streams[t % 2])
                    answers[t].push_back(player.feed(frame));
            });
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ(answers[t], alone[t % 2]) << "round " << round << ", thread " << t;
    }
}

} // namespace

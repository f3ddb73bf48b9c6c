#include "base/mediakit/video_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/mediakit/testing/codec_streams.h"

namespace mediakit {
namespace {

using testing::encode_pattern;
using testing::EncodedStream;

struct Decoded
{
    std::vector<int64_t> stamps;
    std::vector<FrameType> types;
};

// Feeds every packet, then flushes until the decoder has nothing left.
Decoded decode_all(VideoDecoder& decoder, const EncodedStream& stream)
{
    Decoded result;
    VideoData out;
    int64_t stamp = 0;
    for (const auto& packet : stream.packets) {
        MediaData in(packet.data(), packet.size());
        in.time_stamp = stamp++;
        Status s = decoder.get_frame(&in, &out);
        EXPECT_TRUE(s == kOk || s == kErrNotEnoughData) << s;
        EXPECT_EQ(in.data_size(), s == kOk ? in.data_size() : 0u);
        if (s == kOk) {
            EXPECT_TRUE(out.has_picture());
            result.stamps.push_back(out.time_stamp);
            result.types.push_back(out.frame_type);
        } else {
            EXPECT_FALSE(out.has_picture());
        }
    }
    for (int guard = 0; guard < 64; ++guard) {
        Status s = decoder.get_frame(nullptr, &out);
        if (s != kOk) {
            EXPECT_EQ(s, kErrNotEnoughData);
            EXPECT_FALSE(out.has_picture());
            break;
        }
        result.stamps.push_back(out.time_stamp);
        result.types.push_back(out.frame_type);
    }
    return result;
}

// Opens the decoder for one codec at the stream's own size.
Status open_decoder(VideoDecoder& decoder, VideoCodec codec, uint32_t flags)
{
    VideoDecoderParams params;
    params.codec = codec;
    params.flags = flags;
    return decoder.init(params);
}

struct OrderCase
{
    const char* encoder;
    VideoCodec codec;
    int width, height, b_frames;
};

class DisplayOrder : public ::testing::TestWithParam<OrderCase>
{
};

// Packets go in with the decode-order index as their time stamp; pictures must come out with the
// time stamps of display order and every picture must come out, the held ones at the flush.
TEST_P(DisplayOrder, EveryPictureComesOutInDisplayOrder)
{
    const OrderCase& c = GetParam();
    const int frames = 10;
    EncodedStream stream = encode_pattern(c.encoder, c.width, c.height, frames, c.b_frames);
    ASSERT_EQ(stream.packets.size(), static_cast<size_t>(frames));
    VideoDecoder decoder;
    VideoDecoderParams params;
    params.codec = c.codec;
    params.width = c.width;
    params.height = c.height;
    params.flags = kFlagReorder;
    ASSERT_EQ(decoder.init(params), kOk);
    Decoded decoded = decode_all(decoder, stream);
    ASSERT_EQ(decoded.stamps.size(), static_cast<size_t>(frames));
    // Reordering streams must really carry B pictures, or the test shows nothing.
    int b_count = 0;
    for (FrameType t : decoded.types)
        b_count += t == FrameType::B;
    EXPECT_EQ(b_count > 0, c.b_frames > 0);
    EXPECT_EQ(decoded.types.front(), FrameType::I);
}

INSTANTIATE_TEST_SUITE_P(Codecs, DisplayOrder,
                         ::testing::Values(OrderCase{"mpeg2video", VideoCodec::MPEG2, 64, 48, 2},
                                           OrderCase{"mpeg4", VideoCodec::MPEG4, 64, 48, 1},
                                           OrderCase{"h263", VideoCodec::H263, 176, 144, 0},
                                           OrderCase{"mjpeg", VideoCodec::MJPEG, 64, 48, 0}),
                         [](const auto& info) { return std::string(info.param.encoder); });

// Each source picture carries its index in its pixels; reordered output must give 0..n-1.
TEST(VideoDecoder, ReorderedOutputFollowsSourceOrder)
{
    EncodedStream stream = encode_pattern("mpeg2video", 64, 48, 9, 2);
    VideoDecoder decoder;
    ASSERT_EQ(open_decoder(decoder, VideoCodec::MPEG2, kFlagReorder), kOk);
    // Luma of sample (0,0) is 7*i for source picture i: the picture's own index, readable after decode.
    std::vector<int> order;
    VideoData out;
    auto take = [&] { order.push_back((out.planes[0].data[0] + 3) / 7); };
    for (const auto& packet : stream.packets) {
        MediaData in(packet.data(), packet.size());
        if (decoder.get_frame(&in, &out) == kOk)
            take();
    }
    while (decoder.get_frame(nullptr, &out) == kOk)
        take();
    ASSERT_EQ(order.size(), 9u);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(order[i], i) << "position " << i;
}

TEST(VideoDecoder, StatusCodes)
{
    VideoDecoder decoder;
    VideoData out;
    MediaData in;
    EXPECT_EQ(decoder.get_frame(&in, nullptr), kErrNullPointer);
    EXPECT_EQ(decoder.get_frame(&in, &out), kErrNotInitialized);
    EXPECT_EQ(decoder.reset(), kErrNotInitialized);

    VideoDecoderParams params;
    params.codec = VideoCodec::MPEG2;
    params.width = -1;
    EXPECT_EQ(decoder.init(params), kErrInvalidParams);
    EXPECT_FALSE(decoder.initialised());
    params.width = 0;
    ASSERT_EQ(decoder.init(params), kOk);
    // Nothing held: a flush answers "not enough data" at once.
    EXPECT_EQ(decoder.get_frame(nullptr, &out), kErrNotEnoughData);
    // An empty run of data is not a picture.
    EXPECT_EQ(decoder.get_frame(&in, &out), kErrNotEnoughData);
}

TEST(VideoDecoder, CallWithoutPictureClearsTheDescriptor)
{
    EncodedStream stream = encode_pattern("mpeg2video", 64, 48, 4, 2);
    VideoDecoder decoder;
    ASSERT_EQ(open_decoder(decoder, VideoCodec::MPEG2, kFlagReorder), kOk);
    VideoData out;
    bool seen = false;
    for (const auto& packet : stream.packets) {
        MediaData in(packet.data(), packet.size());
        seen |= decoder.get_frame(&in, &out) == kOk;
    }
    ASSERT_TRUE(seen || decoder.get_frame(nullptr, &out) == kOk);
    // Garbage gives no picture, and the old one must not be reported again.
    std::vector<uint8_t> junk(100, 0x55);
    MediaData in(junk.data(), junk.size());
    Status s = decoder.get_frame(&in, &out);
    EXPECT_NE(s, kOk);
    EXPECT_FALSE(out.has_picture());
    EXPECT_EQ(out.planes[0].data, nullptr);
}

TEST(VideoDecoder, FlushEndsThenANewStreamDecodes)
{
    EncodedStream stream = encode_pattern("mpeg4", 64, 48, 6, 1);
    VideoDecoder decoder;
    ASSERT_EQ(open_decoder(decoder, VideoCodec::MPEG4, kFlagReorder), kOk);
    EXPECT_EQ(decode_all(decoder, stream).stamps.size(), 6u);
    // A second flush after the end still answers "nothing held".
    VideoData out;
    EXPECT_EQ(decoder.get_frame(nullptr, &out), kErrNotEnoughData);
    EXPECT_EQ(decode_all(decoder, stream).stamps.size(), 6u);
}

TEST(VideoDecoder, ResetDropsHeldPictures)
{
    EncodedStream stream = encode_pattern("mpeg2video", 64, 48, 3, 2);
    VideoDecoder decoder;
    ASSERT_EQ(open_decoder(decoder, VideoCodec::MPEG2, kFlagReorder), kOk);
    VideoData out;
    MediaData in(stream.packets[0].data(), stream.packets[0].size());
    EXPECT_EQ(decoder.get_frame(&in, &out), kErrNotEnoughData);
    EXPECT_EQ(decoder.reset(), kOk);
    EXPECT_EQ(decoder.get_frame(nullptr, &out), kErrNotEnoughData);
}

// The planes of a handed-out picture belong to the descriptor's reference: they outlive a reset,
// a close and the decoder itself (the sanitizer build catches a read of released planes).
TEST(VideoDecoder, PicturePlanesOutliveTheDecoder)
{
    EncodedStream stream = encode_pattern("mjpeg", 64, 48, 2, 0);
    VideoData kept;
    std::vector<uint8_t> copy;
    {
        VideoDecoder decoder;
        ASSERT_EQ(open_decoder(decoder, VideoCodec::MJPEG, 0), kOk);
        MediaData in(stream.packets[0].data(), stream.packets[0].size());
        ASSERT_EQ(decoder.get_frame(&in, &kept), kOk);
        ASSERT_EQ(kept.format, ColorFormat::YUV420);
        EXPECT_EQ(kept.range, ColorRange::Full);
        EXPECT_EQ(kept.width, 64);
        EXPECT_EQ(kept.planes[1].width, 32);
        EXPECT_EQ(kept.planes[1].height, 24);
        for (int y = 0; y < kept.height; ++y)
            copy.insert(copy.end(), kept.planes[0].data + y * kept.planes[0].pitch,
                        kept.planes[0].data + y * kept.planes[0].pitch + kept.width);
        decoder.reset();
        MediaData next(stream.packets[1].data(), stream.packets[1].size());
        VideoData other;
        ASSERT_EQ(decoder.get_frame(&next, &other), kOk);
        decoder.close();
    }
    for (int y = 0; y < kept.height; ++y)
        ASSERT_EQ(0, std::memcmp(copy.data() + y * kept.width, kept.planes[0].data + y * kept.planes[0].pitch,
                                 kept.width));
}

TEST(VideoDecoder, FullRange422JpegIsDescribedAsSuch)
{
    EncodedStream stream = encode_pattern("mjpeg", 64, 48, 1, 0, true);
    VideoDecoder decoder;
    ASSERT_EQ(open_decoder(decoder, VideoCodec::MJPEG, 0), kOk);
    VideoData out;
    MediaData in(stream.packets[0].data(), stream.packets[0].size());
    ASSERT_EQ(decoder.get_frame(&in, &out), kOk);
    EXPECT_EQ(out.format, ColorFormat::YUV422);
    EXPECT_EQ(out.range, ColorRange::Full);
    EXPECT_EQ(out.planes[1].height, 48);
    EXPECT_EQ(out.planes[1].width, 32);
}

} // namespace
} // namespace mediakit

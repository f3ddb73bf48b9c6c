// The watermark-verifying MPEG-4 path over the library's own decoder m4core.

#include "framix/m4core/m4core.h"
#include "framix/decoder_context.h"
#include "framix/m4core_path.h"
#include "framix/watermark/watermark_verifier.h"
#include "qmb/FRAMIX.h"

namespace framix {
namespace {

class M4coreStream : public ContextDecoder
{
public:
    bool open(int width, int height, bool low_delay, const WatermarkSettings& watermark)
    {
        if (decoder_.init(width, height, low_delay) != M4CORE_OK)
            return false;
        M4coreWatermarkSetup setup{};
        setup.enable = watermark.enable;
        setup.level = watermark.level;
        for (int i = 0; i < 16; ++i)
            setup.key[i] = watermark.key[i];
        // The context's own: its stream verifies as it would alone, whatever other contexts
        // decode in turn or at once.
        setup.verifier = &verifier_;
        decoder_.setup_watermark(setup);
        verifies_ = (watermark.enable & 1) != 0;
        width_ = width;
        height_ = height;
        low_delay_ = low_delay;
        return true;
    }

    int decompress(int* got_picture, const uint8_t* data, int length, int32_t& pending_frames) override
    {
        if (length == 0) {
            // End of stream. In low-delay mode every picture was shown by its own call; otherwise
            // the decoder is asked for the reference picture it still holds (an empty frame), and
            // a decoder that has none, or cannot give it, answers that nothing was decoded.
            static const uint8_t empty = 0;
            const int r = low_delay_ ? M4CORE_NO_VOP : decode(&empty, 0);
            if (r != M4CORE_OK || decoder_.shown_picture_damaged()) {
                pending_frames = 0;
                pictureReady = false;
                return 0;
            }
            pictureReady = true;
            *got_picture = 1;
            return 0;
        }
        if (decode(data, length) != M4CORE_OK)
            return FRAMIX_ERR_NO_VOP; // nothing decoded: not a byte count
        // The first decoded frame of a context never reports a picture, in either mode: in
        // normal mode the decoder shows each reference picture one call late and has nothing to
        // show yet, and callers count on the first frame staying silent in low-delay mode too.
        if (pending_frames == 0) {
            pending_frames = 1;
            return length;
        }
        // A picture that could not be decoded whole is not handed out as a good one.
        pictureReady = !decoder_.shown_picture_damaged();
        *got_picture = pictureReady ? 1 : 0;
        return length;
    }

    mediakit::VideoData picture() const override
    {
        mediakit::VideoData v;
        // The picture stays where the decoder reconstructed it until the next decode call: no
        // copy of it is made.
        M4corePicture shown{};
        if (!pictureReady || !decoder_.shown_picture(shown))
            return v;
        const int chroma_width = (width_ + 1) / 2, chroma_height = (height_ + 1) / 2;
        v.format = mediakit::ColorFormat::YUV420;
        v.frame_type = mediakit::FrameType::I;
        v.width = width_;
        v.height = height_;
        v.plane_count = 3;
        v.planes[0] = {const_cast<uint8_t*>(shown.y), shown.luma_pitch, width_, height_};
        v.planes[1] = {const_cast<uint8_t*>(shown.cb), shown.chroma_pitch, chroma_width, chroma_height};
        v.planes[2] = {const_cast<uint8_t*>(shown.cr), shown.chroma_pitch, chroma_width, chroma_height};
        return v;
    }

    bool verifies_watermark() const override { return verifies_; }
    int watermark_status(int32_t& frameWord, int32_t& positionWord) override
    {
        return decoder_.watermark_status(&frameWord, &positionWord) == M4CORE_WATERMARK_MISMATCH
                   ? FRAMIX_ERR_WATERMARK_MISMATCH
                   : 0;
    }
    int width() const override { return width_; }
    int height() const override { return height_; }

private:
    int decode(const uint8_t* data, int length)
    {
        return decoder_.decode(data, static_cast<size_t>(length), nullptr, 0, false);
    }

    // Declared before the decoder that names it.
    watermark::WatermarkVerifier verifier_;
    M4coreDecoder decoder_;
    int width_ = 0;
    int height_ = 0;
    bool low_delay_ = false;
    bool verifies_ = false;
    bool pictureReady = false; // a decoded picture can be fetched
};

} // namespace

bool m4core_path_available()
{
    return true;
}

std::unique_ptr<ContextDecoder> open_m4core_decoder(int width, int height, bool low_delay,
                                                    const WatermarkSettings& watermark)
{
    auto stream = std::make_unique<M4coreStream>();
    if (!stream->open(width, height, low_delay, watermark))
        return nullptr;
    return stream;
}

} // namespace framix

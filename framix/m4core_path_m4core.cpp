// The watermark-verifying MPEG-4 path over the library's own decoder m4core.
#include <vector>

#include "framix/decoder_context.h"
#include "framix/m4core/m4core.h"
#include "framix/m4core_path.h"
#include "framix/watermark/watermark_verifier.h"

namespace framix {
namespace {

class M4coreStream : public M4corePath
{
public:
    bool open(int width, int height, bool low_delay, const WatermarkSettings& watermark)
    {
        // The process's verifier must sit behind m4core before its first verified picture.
        watermark::watermark_install();
        if (decoder_.init(width, height, low_delay) != M4CORE_OK)
            return false;
        M4coreWatermarkSetup setup{};
        setup.enable = watermark.enable;
        setup.level = watermark.level;
        for (int i = 0; i < 16; ++i)
            setup.key[i] = watermark.key[i];
        decoder_.setup_watermark(setup);
        width_ = width;
        height_ = height;
        low_delay_ = low_delay;
        // The planar copy: Y rows of the pitch, then Cr and Cb rows of half the pitch.
        pitch_ = (width + 31) & ~31;
        output_.assign(static_cast<size_t>(pitch_) * (height + height / 2 + 2), 0);
        return true;
    }

    int decode(const uint8_t* data, int length) override
    {
        return decoder_.decode(data, static_cast<size_t>(length), output_.data(), pitch_, true);
    }

    mediakit::VideoData picture() const override
    {
        mediakit::VideoData v;
        uint8_t* base = const_cast<uint8_t*>(output_.data());
        const int half = pitch_ / 2;
        uint8_t* cr = base + static_cast<size_t>(pitch_) * height_;
        uint8_t* cb = cr + static_cast<size_t>(half) * (height_ / 2);
        v.format = mediakit::ColorFormat::YUV420;
        v.frame_type = mediakit::FrameType::I;
        v.width = width_;
        v.height = height_;
        v.plane_count = 3;
        v.planes[0] = {base, pitch_, width_, height_};
        v.planes[1] = {cb, half, (width_ + 1) / 2, (height_ + 1) / 2};
        v.planes[2] = {cr, half, (width_ + 1) / 2, (height_ + 1) / 2};
        return v;
    }

    bool low_delay() const override { return low_delay_; }

private:
    M4coreDecoder decoder_;
    std::vector<uint8_t> output_;
    int pitch_ = 0;
    int width_ = 0;
    int height_ = 0;
    bool low_delay_ = false;
};

} // namespace

bool M4corePath::available()
{
    return true;
}

std::unique_ptr<M4corePath> M4corePath::create(int width, int height, bool low_delay,
                                               const WatermarkSettings& watermark)
{
    auto stream = std::make_unique<M4coreStream>();
    if (!stream->open(width, height, low_delay, watermark))
        return nullptr;
    return stream;
}

int M4corePath::watermark_status(int32_t* frame_word, int32_t* position_word)
{
    return m4core(1, M4CORE_OPTION_WATERMARK_STATUS, frame_word, position_word);
}

} // namespace framix

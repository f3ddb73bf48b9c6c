// The encoder chips' compression: MPEG-4 part 2 simple profile (I and P pictures, one
// half-sample vector per macroblock from a small search, H.263 quantisation at a fixed
// quantiser), with the board's watermark in the levels when a key is set.
//
// Each call takes one picture and answers one compressed frame: VO and VOL headers before every
// I picture (so that a recording can start at any I picture), then the VOP.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/watermark/watermark_constants.h"
#include "vboard/encoder/picture.h"
#include "vboard/encoder/reference_plane.h"
#include "vboard/watermark/watermark_embedder.h"

namespace vboard::mpeg4enc {
class BitWriter;
}

namespace vboard {

struct EncoderSettings
{
    int width = 352;       // multiple of 16, up to 720
    int height = 288;      // multiple of 16, up to 576
    int quant = 4;         // 1..31
    int intra_period = 10; // GOP N: an I picture every this many pictures (the boards default to 10)
    int frame_rate = 25;   // pictures a second: the VOL's time increment resolution
    bool watermark = false;
    int watermark_level = 0; // 0..4, as the board takes it
    int32_t watermark_key[16] = {};
    const qmb::watermark::WatermarkConstants* watermark_constants = &qmb::watermark::kBoardWatermark;
    // Called for every macroblock once its levels are final (watermark included) and before
    // they are coded, with the levels as the watermark embedder takes them: lets tests alter a
    // stream the way a forger would, with the codes still valid.
    std::function<void(uint32_t picture, int mb_number, int16_t (&levels)[6][64])> alter_levels;
};

// Empty when the settings are usable, else why not.
std::string encoder_settings_error(const EncoderSettings& s);

class Mpeg4Encoder
{
public:
    // Throws std::invalid_argument when encoder_settings_error() is not empty.
    explicit Mpeg4Encoder(const EncoderSettings& settings);

    // The picture must have the settings' size.
    std::vector<uint8_t> encode(const Picture& picture);

    // The picture a decoder reconstructs from the last frame.
    const Picture& reconstruction() const { return recon_; }

private:
    struct Vector
    {
        int x = 0, y = 0; // half samples
    };
    void write_vol_headers();
    void write_vop_header(bool intra);
    void encode_intra_macroblock(const Picture& src, int mbx, int mby);
    void encode_inter_macroblock(const Picture& src, int mbx, int mby);
    Vector search(const Picture& src, int mbx, int mby) const;
    Vector predicted_vector(int mbx, int mby) const;
    void embed(int mbx, int mby, int16_t (&levels)[6][64]);

    EncoderSettings s_;
    int mb_width_;
    int mb_height_;
    uint32_t count_ = 0;
    Picture recon_;
    std::array<mpeg4enc::ReferencePlane, 3> reference_; // the last picture's Y, Cb, Cr
    std::vector<Vector> vectors_;                       // this picture's, per macroblock
    std::vector<int> dc_luma_;                          // reconstructed DC of each 8x8 luminance block
    std::vector<int> dc_chroma_[2];                     // of each chrominance block
    std::optional<watermark::WatermarkEmbedder> embedder_;
    mpeg4enc::BitWriter* w_ = nullptr;
};

} // namespace vboard

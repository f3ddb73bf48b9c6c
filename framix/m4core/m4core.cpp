// The entry: option dispatch over the caller's records, instance initialisation, and the
// owning C++ instance.
#include "framix/m4core/m4core.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>

#include "framix/m4core/decoder_state.h"
#include "framix/m4core/headers.h"
#include "framix/m4core/kernels.h"
#include "framix/m4core/vlc_data.h"

namespace m4dec {

namespace {

struct Geometry
{
    int mb_width, mb_height, luma_pitch, luma_rows, chroma_pitch, chroma_rows;
    int64_t picture_bytes;
};

// Sizes the stores can hold; the right and bottom macroblocks of a size that is not a multiple
// of 16 are decoded in full and cut by the output stage.
bool geometry_of(int width, int height, Geometry& g)
{
    if (width < 1 || height < 1 || width > 16 * kMaxMbCols || height > 16 * kMaxMbRows)
        return false;
    g.mb_width = (width + 15) / 16;
    g.mb_height = (height + 15) / 16;
    g.luma_pitch = 16 * g.mb_width + 2 * kLumaBorder;
    g.luma_rows = 16 * g.mb_height + 2 * kLumaBorder;
    g.chroma_pitch = g.luma_pitch / 2;
    g.chroma_rows = g.luma_rows / 2;
    g.picture_bytes = static_cast<int64_t>(g.luma_pitch) * g.luma_rows +
                      2 * static_cast<int64_t>(g.chroma_pitch) * g.chroma_rows;
    return true;
}

bool blocks_present(const M4coreParams* p)
{
    return p && p->state && p->tables && p->bitstream && p->picture[0] && p->picture[1] && p->picture[2];
}

int option_memory(const M4coreParams* p, M4coreMemorySizes* sizes)
{
    Geometry g;
    if (!p || !sizes || !geometry_of(p->width, p->height, g))
        return M4CORE_REFUSED;
    // The size callers are promised for a picture buffer counts each chroma plane 64 samples
    // wider and taller than half the picture, more than the layout uses; the whole macroblocks
    // of a size that is not a multiple of 16 are covered by the larger of the two.
    const int64_t w = p->width, h = p->height;
    const int64_t answered = (w + 64) * (h + 64) + 2 * (w / 2 + 64) * (h / 2 + 64);
    for (int32_t& s : sizes->picture)
        s = static_cast<int32_t>(std::max(answered, g.picture_bytes));
    sizes->state = static_cast<int32_t>(sizeof(M4coreState));
    sizes->tables = static_cast<int32_t>(sizeof(M4coreTables));
    sizes->bitstream = static_cast<int32_t>(sizeof(M4coreBitstream));
    return M4CORE_OK;
}

void default_vol(VolHeader& vol, int width, int height)
{
    vol = VolHeader{};
    vol.verid = 1;
    // A stream that starts without a layer header is read with these until one arrives. Every
    // instance starts alike, not only the first of the process: a later one left at resolution 0
    // would read the time increment in one bit and misread the rest of each picture's header.
    vol.time_resolution = 15;
    vol.time_bits = time_increment_bits(15);
    vol.width = width;
    vol.height = height;
    vol.quant_precision = 5;
    vol.bits_per_pixel = 8;
    vol.complexity_disabled = 1;
    vol.resync_disabled = 1;
    std::memcpy(vol.intra_matrix, kDefaultIntraMatrix, 64);
    std::memcpy(vol.inter_matrix, kDefaultInterMatrix, 64);
}

int option_init(const M4coreParams* p, const int32_t* low_delay)
{
    Geometry g;
    if (!blocks_present(p) || !geometry_of(p->width, p->height, g))
        return M4CORE_REFUSED;
    M4coreState& s = *p->state;
    std::memset(&s, 0, sizeof(s));
    std::memset(p->bitstream, 0, sizeof(M4coreBitstream));
    if (!init_tables(*p->tables))
        return M4CORE_REFUSED;
    s.decoder_kind = p->decoder_kind;
    s.output_format = p->output_format;
    s.width = p->width;
    s.height = p->height;
    s.mb_width = g.mb_width;
    s.mb_height = g.mb_height;
    s.mb_count = g.mb_width * g.mb_height;
    s.luma_pitch = g.luma_pitch;
    s.luma_rows = g.luma_rows;
    s.chroma_pitch = g.chroma_pitch;
    s.chroma_rows = g.chroma_rows;
    s.picture_bytes = static_cast<int32_t>(g.picture_bytes);
    default_vol(s.vol, p->width, p->height);
    s.vop.top_field_first = 1;
    s.vop.quant = 1;
    s.vop.fcode_forward = s.vop.fcode_backward = 1;
    s.toggle = 1;
    s.shown_buffer = -1;
    s.low_delay = low_delay ? (*low_delay != 0) : 0;
    // Predicting from a reference nobody decoded yet reads defined samples.
    for (uint8_t* picture : p->picture)
        std::memset(picture, 0, static_cast<size_t>(g.picture_bytes));
    s.initialised = 1;
    return M4CORE_OK;
}

int option_watermark_setup(const M4coreParams* p, const M4coreWatermarkSetup* setup)
{
    if (!p || !p->state || !setup || !p->state->initialised)
        return M4CORE_REFUSED;
    M4coreWatermarkSettings& w = p->state->watermark;
    w.verify = setup->enable & 1;
    w.early_report = setup->enable >> 1;
    // Any int may come in; the largest one stays where it is rather than overflow.
    w.level_plus_one = setup->level == INT32_MAX ? INT32_MAX : setup->level + 1;
    for (int i = 0; i < 16; ++i)
        w.key[i] = setup->key[i];
    w.verifier = setup->verifier;
    return M4CORE_OK;
}

int option_watermark_status(const M4coreParams* p, M4coreWatermarkStatus* words)
{
    if (!p || !p->state || !words || !p->state->initialised)
        return M4CORE_REFUSED;
    return m4core_verifier_of(p->state->watermark).status(&words->frameWord, &words->positionWord);
}

int option_decode(M4coreFrame* frame, const M4coreParams* p)
{
    if (!frame || !blocks_present(p) || !p->state->initialised)
        return M4CORE_NO_VOP;
    M4coreState& s = *p->state;
    if (p->width != s.width || p->height != s.height || frame->length < 0 ||
        (frame->length > 0 && !frame->bitstream))
        return M4CORE_NO_VOP;
    M4coreFrame f = *frame;
    // Each chroma row of half the pitch holds (width + 1) / 2 samples.
    if (f.render && f.output && f.output_pitch / 2 < (s.width + 1) / 2)
        return M4CORE_NO_VOP;
    if (!f.output)
        f.render = 0;
    Context c{s,
              *p->tables,
              *p->bitstream,
              p->bitstream->reader,
              best_kernels(),
              m4core_verifier_of(s.watermark),
              {},
              {},
              {}};
    const int result = decode_frame(c, f, p->picture);
    frame->error = s.error;
    return result;
}

} // namespace

} // namespace m4dec

extern "C" int m4core(int handle, int option, void* param1, void* param2)
{
    using namespace m4dec;
    if (handle == 0)
        return M4CORE_BAD_HANDLE;
    try {
        switch (option) {
        case M4CORE_OPTION_MEMORY:
            return option_memory(static_cast<const M4coreParams*>(param1),
                                 static_cast<M4coreMemorySizes*>(param2));
        case M4CORE_OPTION_INIT:
            return option_init(static_cast<const M4coreParams*>(param1), static_cast<const int32_t*>(param2));
        case M4CORE_OPTION_WATERMARK_SETUP:
            return option_watermark_setup(static_cast<const M4coreParams*>(param1),
                                          static_cast<const M4coreWatermarkSetup*>(param2));
        case M4CORE_OPTION_DECODE:
            return option_decode(static_cast<M4coreFrame*>(param1), static_cast<const M4coreParams*>(param2));
        case M4CORE_OPTION_WATERMARK_STATUS:
            return option_watermark_status(static_cast<const M4coreParams*>(param1),
                                           static_cast<M4coreWatermarkStatus*>(param2));
        case M4CORE_OPTION_RELEASE:
            return M4CORE_OK;
        default:
            return M4CORE_REFUSED;
        }
    } catch (...) {
        // Nothing inside throws by design; a verifier that does must not unwind through C.
        return option == M4CORE_OPTION_DECODE ? M4CORE_NO_VOP : M4CORE_REFUSED;
    }
}

M4coreDecoder::M4coreDecoder() = default;
M4coreDecoder::~M4coreDecoder()
{
    if (m4coreParams_.state)
        m4core(1, M4CORE_OPTION_RELEASE, nullptr, nullptr);
}

int M4coreDecoder::init(int width, int height, bool low_delay)
{
    M4coreParams p{};
    p.decoder_kind = M4CORE_DECODER_KIND;
    p.width = width;
    p.height = height;
    p.output_format = M4CORE_OUTPUT_PLANAR;
    M4coreMemorySizes sizes{};
    if (m4core(1, M4CORE_OPTION_MEMORY, &p, &sizes) != M4CORE_OK)
        return M4CORE_REFUSED;
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    auto allocate = [&](int32_t bytes, bool zero_filled) {
        const size_t n = static_cast<size_t>(bytes);
        blocks.emplace_back(zero_filled ? new uint8_t[n]() : new uint8_t[n]);
        return blocks.back().get();
    };
    // The blocks come zero-filled; INIT clears the picture buffers itself, which at SD are most
    // of an instance's memory, so they are not cleared twice.
    for (int i = 0; i < 3; ++i)
        p.picture[i] = allocate(sizes.picture[i], false);
    p.state = reinterpret_cast<M4coreState*>(allocate(sizes.state, true));
    p.tables = reinterpret_cast<M4coreTables*>(allocate(sizes.tables, true));
    p.bitstream = reinterpret_cast<M4coreBitstream*>(allocate(sizes.bitstream, true));
    const int32_t delay = low_delay ? 1 : 0;
    if (m4core(1, M4CORE_OPTION_INIT, &p, const_cast<int32_t*>(&delay)) != M4CORE_OK)
        return M4CORE_REFUSED;
    m4coreParams_ = p;
    blocks_ = std::move(blocks);
    return M4CORE_OK;
}

bool M4coreDecoder::shown_picture(M4corePicture& picture) const
{
    const M4coreState* s = m4coreParams_.state;
    if (!s || s->shown_buffer < 0 || s->shown_buffer > 2)
        return false;
    const m4dec::Planes p = m4dec::planes_of(*s, m4coreParams_.picture[s->shown_buffer]);
    picture = M4corePicture{p.y, p.cb, p.cr, s->luma_pitch, s->chroma_pitch};
    return true;
}

bool M4coreDecoder::shown_picture_damaged() const
{
    return m4coreParams_.state && m4coreParams_.state->shown_damaged;
}

int M4coreDecoder::setup_watermark(const M4coreWatermarkSetup& setup)
{
    return m4core(1, M4CORE_OPTION_WATERMARK_SETUP, &m4coreParams_,
                  const_cast<M4coreWatermarkSetup*>(&setup));
}

int M4coreDecoder::watermark_status(int32_t* frameWord, int32_t* positionWord)
{
    M4coreWatermarkStatus words{};
    const int r = m4core(1, M4CORE_OPTION_WATERMARK_STATUS, &m4coreParams_, &words);
    if (frameWord)
        *frameWord = words.frameWord;
    if (positionWord)
        *positionWord = words.positionWord;
    return r;
}

int M4coreDecoder::decode(const uint8_t* data, size_t length, uint8_t* output, int output_pitch, bool render,
                          int* error_out)
{
    if (length > static_cast<size_t>(INT32_MAX))
        return M4CORE_NO_VOP;
    M4coreFrame f{output, data, static_cast<int32_t>(length), render ? 1 : 0, output_pitch, 0};
    const int r = m4core(1, M4CORE_OPTION_DECODE, &f, &m4coreParams_);
    if (error_out)
        *error_out = f.error;
    return r;
}

// The three work blocks of a decoder instance and the per-call context that reaches them.
// The blocks are plain data: the caller allocates them zero-filled and INIT fills them.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framix/m4core/bit_reader.h"
#include "framix/m4core/m4core.h"
#include "framix/m4core/watermark_hooks.h"

namespace m4dec {

inline constexpr int kMaxMbCols = M4CORE_MAX_MB_COLUMNS;
inline constexpr int kMaxMbRows = M4CORE_MAX_MB_ROWS;
inline constexpr int kMaxMbs = kMaxMbCols * kMaxMbRows;
inline constexpr int kLumaBorder = 32;
inline constexpr int kChromaBorder = 16;

enum VopType : int32_t
{
    kVopI = 0,
    kVopP = 1,
    kVopB = 2,
    kVopS = 3
};

// Macroblock types as the macroblock layer keeps them.
enum MbType : int8_t
{
    kMbNotCoded = -1,
    kMbInter = 0,
    kMbInterQ = 1,
    kMbInter4v = 2,
    kMbIntra = 3,
    kMbIntraQ = 4,
    kMbDirect = 6,
    kMbInterpolate = 7,
    kMbBackward = 8,
    kMbForward = 9,
};

struct Vector
{
    int32_t x;
    int32_t y;
};

// One entry of a two-level code table. The first level is indexed by the next FirstBits bits;
// where longer codes share those bits the entry points (`sub`) at a second-level table at index
// `value` of the same array, indexed by the MaxLength - FirstBits bits after them. Both levels of
// every table fit the first-level data cache together, where flat tables of every MaxLength-bit
// index took 80 KB and were reloaded from the second-level cache on every code.
struct VlcEntry
{
    int16_t value;
    uint8_t length; // whole code; 0: not a code
    uint8_t sub;    // 1: value is the index of a second-level table
};

// The table layouts: bits looked at first, longest code, and the entries of both levels.
template <int First, int Max, int Seconds> struct VlcLayout
{
    static constexpr int kFirstBits = First;
    static constexpr int kMaxLength = Max;
    static constexpr int kSecondBits = Max - First;
    static constexpr int kEntries = (1 << First) + Seconds * (1 << (Max - First));
};
using TcoefLayout = VlcLayout<9, 12, 12>;
using MvdLayout = VlcLayout<7, 12, 3>;
using DcLumaLayout = VlcLayout<7, 11, 1>;
using DcChromaLayout = VlcLayout<7, 12, 1>;

// `look` holds the next Layout::kMaxLength bits of the stream.
template <typename Layout>
[[gnu::always_inline]] inline VlcEntry vlc_lookup(const VlcEntry* table, uint32_t look)
{
    VlcEntry e = table[look >> Layout::kSecondBits];
    if (e.sub) [[unlikely]]
        e = table[e.value + (look & ((1u << Layout::kSecondBits) - 1))];
    return e;
}

// Header fields of a video object layer; parsed into a copy and committed whole.
struct VolHeader
{
    int32_t seen;
    int32_t verid;
    int32_t low_delay;
    int32_t shape;
    int32_t time_resolution;
    int32_t time_bits;
    int32_t width;
    int32_t height;
    int32_t interlaced;
    int32_t sprite_enable;
    int32_t quant_precision;
    int32_t bits_per_pixel;
    int32_t quant_type;
    int32_t quarter_sample;
    int32_t complexity_disabled;
    int32_t resync_disabled;
    int32_t data_partitioned;
    uint8_t intra_matrix[64]; // raster order
    uint8_t inter_matrix[64];
};

struct VopHeader
{
    int32_t type;
    int32_t coded;
    int32_t rounding;
    int32_t intra_dc_threshold;
    int32_t top_field_first;
    int32_t alternate_scan;
    int32_t quant;
    int32_t fcode_forward;
    int32_t fcode_backward;
};

// Per-block DC/AC predictor: DC (reconstructed) and the first row (1..7) and column (8..56)
// as quantised levels after prediction.
struct IntraPredictor
{
    int32_t dc;
    int16_t row[8];
    int16_t column[8];
};

} // namespace m4dec

struct M4coreState
{
    int32_t initialised;
    int32_t decoder_kind;
    int32_t output_format;
    int32_t width;
    int32_t height;
    int32_t mb_width;
    int32_t mb_height;
    int32_t mb_count;
    int32_t luma_pitch;
    int32_t luma_rows;
    int32_t chroma_pitch;
    int32_t chroma_rows;
    int32_t picture_bytes;
    int32_t low_delay;
    int32_t toggle;
    int32_t vop_counter;
    // Normal mode shows each reference one call late; the newest one waits here for the flush.
    int32_t reference_pending;
    // Per reconstruction buffer: the picture in it hit a decoding error. shown_damaged: the
    // picture the last call showed did.
    int32_t damaged[3];
    int32_t shown_damaged;
    // The reconstruction buffer the last call showed, -1 before the first: a caller may take
    // the picture from there instead of a copy.
    int32_t shown_buffer;

    m4dec::VolHeader vol;
    m4dec::VopHeader vop;

    // Time stamps in ticks of the time increment resolution, for direct-mode scaling.
    int64_t time_base;
    int64_t last_time_base;
    int64_t last_reference_time;
    int64_t reference_distance; // between the two references (TRD)
    int64_t b_distance;         // from the older reference to the B picture (TRB)
    // Field direct mode counts in fields: the distances above in whole frame periods, doubled.
    // The frame period is the first B picture's distance after the layer header (0: none yet).
    int64_t frame_period;
    int64_t field_reference_distance;
    int64_t field_b_distance;

    // Running macroblock state.
    int32_t quant;
    int32_t error;
    int32_t mb_x;
    int32_t mb_y;
    int32_t mba;
    // First macroblock of the current video packet: prediction does not reach behind it.
    int32_t packet_start;
    int32_t dct_type;
    int32_t field_prediction;
    int32_t field_select[4]; // forward top, forward bottom, backward top, backward bottom
    m4dec::Vector b_predictor[4];

    // Stores, one entry per macroblock of the picture (raster order).
    int8_t mb_type[m4dec::kMaxMbs];
    // 1 where the newest reference's macroblock holds the same samples as the older
    // reference's (it was not coded there): the buffer an I, P or S picture is decoded into
    // holds the older reference, so a macroblock not coded again needs no copy.
    uint8_t same_as_older[m4dec::kMaxMbs];
    uint8_t quant_store[m4dec::kMaxMbs];
    uint8_t field_store[m4dec::kMaxMbs];
    uint8_t field_select_store[m4dec::kMaxMbs][2]; // forward reference fields of field macroblocks
    m4dec::Vector mv[m4dec::kMaxMbs][4];
    m4dec::Vector b_mv[m4dec::kMaxMbs][4]; // forward, backward, forward bottom, backward bottom

    m4dec::IntraPredictor luma_pred[2 * m4dec::kMaxMbRows][2 * m4dec::kMaxMbCols];
    m4dec::IntraPredictor chroma_pred[2][m4dec::kMaxMbRows][m4dec::kMaxMbCols];

    M4coreWatermarkSettings watermark;
    // The instance has verified a picture: its stream's chain has begun.
    int32_t watermark_stream_begun;
};

struct M4coreTables
{
    uint8_t scan[3][64];            // zigzag, alternate horizontal, alternate vertical
    int16_t intra_max_level[2][64]; // [last][run]
    int16_t intra_max_run[2][32];   // [last][level]
    int16_t inter_max_level[2][64];
    int16_t inter_max_run[2][32];
    m4dec::VlcEntry tcoef_intra[m4dec::TcoefLayout::kEntries];
    m4dec::VlcEntry tcoef_inter[m4dec::TcoefLayout::kEntries];
    m4dec::VlcEntry mvd[m4dec::MvdLayout::kEntries];
    m4dec::VlcEntry dc_luma[m4dec::DcLumaLayout::kEntries];
    m4dec::VlcEntry dc_chroma[m4dec::DcChromaLayout::kEntries];
    m4dec::VlcEntry mcbpc_intra[512];
    m4dec::VlcEntry mcbpc_inter[512];
    m4dec::VlcEntry cbpy[64];
};

struct M4coreBitstream
{
    m4dec::BitReader reader;
    alignas(16) int16_t block[64];
    int16_t capture[6][64]; // of the blocks in `coded` only
    int16_t byte_counts[6];
    uint32_t coded; // bit b: block b's levels are in the capture
};

static_assert(std::is_trivially_copyable_v<M4coreState> && std::is_trivially_copyable_v<M4coreTables> &&
              std::is_trivially_copyable_v<M4coreBitstream>);

namespace m4dec {

struct Planes
{
    uint8_t* y;
    uint8_t* cb;
    uint8_t* cr;
};

struct Kernels;

// The working pointers of one call: built at every option call from the caller's records,
// never kept between calls.
struct Context
{
    M4coreState& s;
    M4coreTables& t;
    M4coreBitstream& b;
    BitReader& br;
    const Kernels& k;
    M4coreWatermarkHooks& hooks;
    Planes cur;
    Planes fwd;
    Planes bwd;
};

// Layers.
// False when a code table's layout cannot hold its codes.
[[nodiscard]] bool init_tables(M4coreTables& t);
int decode_frame(Context& c, const M4coreFrame& frame, uint8_t* const pictures[3]);
void decode_macroblock(Context& c);
void decode_macroblock_b(Context& c);
void decode_block_intra(Context& c, int block, bool coded, bool ac_pred);
void decode_block_inter(Context& c, int block);
// The block, inverse transformed, written into (put) or added to (add) the current picture at
// its place in the current macroblock, each sample clamped to 0..255. The transform is done
// here rather than by the block's decoder, so that the samples go out of registers.
void put_block(Context& c, int block);
void add_block(Context& c, int block);
void output_picture(const M4coreState& s, const Planes& picture, const M4coreFrame& frame);
// The picture origins (borders skipped) of a reconstruction buffer.
Planes planes_of(const M4coreState& s, uint8_t* buffer);
void extend_edges(const M4coreState& s, const Planes& picture);

} // namespace m4dec

namespace m4dec {
int dc_scaler(int q, bool luma);
// Division rounding half away from zero; b positive.
int divide_round(int a, int b);

// Clears a block of 64 coefficients with 16-byte stores: a block is too small for the string
// store a memset of it compiles to, whose start-up alone costs more than the stores. The compiler
// turns stores it knows to be zero back into that string store, so the zero is hidden from it.
[[gnu::always_inline]] inline void clear_block(int16_t* p)
{
#if defined(__SSE2__)
    __m128i zero = _mm_setzero_si128();
    asm("" : "+x"(zero));
    for (int i = 0; i < 64; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), zero);
#else
    std::memset(p, 0, 64 * sizeof(int16_t));
#endif
}
} // namespace m4dec

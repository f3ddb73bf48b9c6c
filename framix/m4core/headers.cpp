#include "framix/m4core/headers.h"

#include <algorithm>

#include "framix/m4core/vlc_data.h"

namespace m4dec {

namespace {

enum Shape
{
    kRectangular = 0,
    kBinary = 1,
    kBinaryOnly = 2,
    kGrayscale = 3
};

// A matrix follows as up to 64 values in zigzag order; 0 ends it early and the rest repeat
// the last value. A list that starts with 0 is malformed.
bool read_matrix(BitReader& br, uint8_t (&matrix)[64])
{
    int last = 0;
    int k = 0;
    for (; k < 64; ++k) {
        const int v = static_cast<int>(br.get(8));
        if (v == 0)
            break;
        matrix[kZigzag[k]] = static_cast<uint8_t>(v);
        last = v;
    }
    if (k == 0)
        return false;
    for (; k < 64; ++k)
        matrix[kZigzag[k]] = static_cast<uint8_t>(last);
    return true;
}

} // namespace

int time_increment_bits(int resolution)
{
    int bits = 1;
    while (bits < 16 && (1 << bits) < resolution)
        ++bits;
    return bits;
}

bool parse_vol(BitReader& br, VolHeader& vol)
{
    br.skip(1); // random accessible
    br.skip(8); // object type indication
    if (br.get1()) {
        vol.verid = static_cast<int32_t>(br.get(4));
        br.skip(3); // priority
    } else {
        vol.verid = 1;
    }
    if (br.get(4) == 15) // extended pixel aspect ratio
        br.skip(16);
    if (br.get1()) {        // control parameters
        if (br.get(2) != 1) // only 4:2:0
            return false;
        vol.low_delay = static_cast<int32_t>(br.get1());
        if (br.get1()) // VBV parameters
            br.skip(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);
    }
    vol.shape = static_cast<int32_t>(br.get(2));
    if (vol.shape != kRectangular) // binary and grayscale shapes are not decoded
        return false;
    br.skip(1); // marker
    vol.time_resolution = static_cast<int32_t>(br.get(16));
    if (vol.time_resolution == 0)
        return false;
    vol.time_bits = time_increment_bits(vol.time_resolution);
    br.skip(1); // marker
    if (br.get1())
        br.skip(vol.time_bits); // fixed VOP time increment
    br.skip(1);
    vol.width = static_cast<int32_t>(br.get(13));
    br.skip(1);
    vol.height = static_cast<int32_t>(br.get(13));
    br.skip(1);
    vol.interlaced = static_cast<int32_t>(br.get1());
    br.skip(1); // OBMC disable: overlapped compensation is not done
    vol.sprite_enable = static_cast<int32_t>(br.get(vol.verid == 1 ? 1 : 2));
    if (vol.sprite_enable != 0) // sprite fields and S-VOP syntax are not decoded
        return false;
    if (br.get1()) { // not 8 bit
        vol.quant_precision = static_cast<int32_t>(br.get(4));
        vol.bits_per_pixel = static_cast<int32_t>(br.get(4));
        if (vol.bits_per_pixel != 8 || vol.quant_precision < 3 || vol.quant_precision > 9)
            return false;
    } else {
        vol.quant_precision = 5;
        vol.bits_per_pixel = 8;
    }
    vol.quant_type = static_cast<int32_t>(br.get1());
    if (vol.quant_type) {
        if (br.get1() && !read_matrix(br, vol.intra_matrix))
            return false;
        if (br.get1() && !read_matrix(br, vol.inter_matrix))
            return false;
    }
    vol.quarter_sample = vol.verid != 1 ? static_cast<int32_t>(br.get1()) : 0;
    if (vol.quarter_sample)
        return false;
    vol.complexity_disabled = static_cast<int32_t>(br.get1());
    if (!vol.complexity_disabled)
        return false;
    vol.resync_disabled = static_cast<int32_t>(br.get1());
    vol.data_partitioned = static_cast<int32_t>(br.get1());
    if (vol.data_partitioned)
        return false;
    if (vol.verid != 1) {
        if (br.get1()) // newpred
            return false;
        if (br.get1()) // reduced resolution VOPs
            return false;
    }
    if (br.get1()) // scalability
        return false;
    if (br.overrun())
        return false;
    vol.seen = 1;
    return true;
}

int64_t parse_gov(BitReader& br)
{
    const int64_t hours = br.get(5);
    const int64_t minutes = br.get(6);
    br.skip(1);
    const int64_t seconds = br.get(6);
    br.skip(2); // closed GOV, broken link
    return hours * 3600 + minutes * 60 + seconds;
}

bool parse_vop(BitReader& br, const VolHeader& vol, VopHeader& vop, int32_t& modulo, int32_t& increment)
{
    vop.type = static_cast<int32_t>(br.get(2));
    modulo = 0;
    // Bounded: a run of ones longer than any stream needs is refused, not followed to the end.
    while (br.get1()) {
        if (++modulo > 3600 || br.overrun())
            return false;
    }
    br.skip(1);
    increment = static_cast<int32_t>(br.get(vol.time_bits));
    br.skip(1);
    vop.coded = static_cast<int32_t>(br.get1());
    if (!vop.coded)
        return !br.overrun();
    // Layers with sprites are refused, and an S VOP without them carries no rounding bit.
    vop.rounding = vop.type == kVopP ? static_cast<int32_t>(br.get1()) : 0;
    vop.intra_dc_threshold = static_cast<int32_t>(br.get(3));
    if (vol.interlaced) {
        vop.top_field_first = static_cast<int32_t>(br.get1());
        vop.alternate_scan = static_cast<int32_t>(br.get1());
    } else {
        vop.top_field_first = 1;
        vop.alternate_scan = 0;
    }
    vop.quant = static_cast<int32_t>(br.get(vol.quant_precision));
    if (vop.quant < 1 || vop.quant > 31)
        return false;
    vop.fcode_forward = vop.type != kVopI ? static_cast<int32_t>(br.get(3)) : 1;
    vop.fcode_backward = vop.type == kVopB ? static_cast<int32_t>(br.get(3)) : 1;
    if (vop.fcode_forward == 0 || vop.fcode_backward == 0)
        return false;
    return !br.overrun();
}

int resync_marker_zeros(const VopHeader& vop, int* alternative)
{
    int zeros = 16;
    if (vop.type == kVopB)
        zeros = 15 + std::max(vop.fcode_forward, vop.fcode_backward);
    else if (vop.type != kVopI)
        zeros = 15 + vop.fcode_forward;
    *alternative = vop.type == kVopB ? std::max(zeros, 17) : zeros;
    return zeros;
}

bool parse_video_packet(BitReader& br, const VolHeader& vol, const VopHeader& vop, int mb_count,
                        int32_t& mb_number, int32_t& quant)
{
    // The macroblock number takes as many bits as the largest number of the picture needs.
    int bits = 1;
    while (bits < 14 && (1 << bits) < mb_count)
        ++bits;
    mb_number = static_cast<int32_t>(br.get(bits));
    quant = static_cast<int32_t>(br.get(vol.quant_precision));
    if (quant < 1 || quant > 31)
        return false;
    if (br.get1()) { // header extension
        int modulo = 0;
        while (br.get1()) {
            if (++modulo > 3600 || br.overrun())
                return false;
        }
        br.skip(1);
        br.skip(vol.time_bits);
        br.skip(1);
        // The repeated coding type must be the VOP's: a packet of another picture is not ours.
        if (static_cast<int32_t>(br.get(2)) != vop.type)
            return false;
        br.skip(3); // intra DC VLC threshold
        if (vop.type != kVopI)
            br.skip(3);
        if (vop.type == kVopB)
            br.skip(3);
    }
    return !br.overrun();
}

} // namespace m4dec

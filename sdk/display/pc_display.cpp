/*
 * Plain conversions for the host's display surfaces, with no shared state. describe_pixel_format
 * turns a surface's pixel format description into one of the library's format codes and a bit
 * depth, and bytes_per_pixel derives the byte step from these. window_fits and window_record place
 * a window on a surface and fill its destination words. convert_window turns a window's pixels
 * into a 24-bit top-down bitmap, and the overlay helpers and system_buffer_record prepare an
 * overlay's color key, clipped rectangles and a surface record for a buffer in system memory.
 */
#include "sdk/display/pc_display.h"

#include <algorithm>
#include <cstring>

#include "qmb/QMBAPI.h"

namespace qmb::display {

namespace {

// The first character goes into the low byte, so the result matches a four-character code stored
// little-endian.
constexpr uint32_t fourcc(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

void put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint8_t clamp8(int v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

// ITU-R BT.601 studio range, into blue, green, red.
void yuv_to_bgr(int y, int u, int v, uint8_t* out)
{
    const int c = 298 * (y - 16);
    out[2] = clamp8((c + 409 * (v - 128) + 128) >> 8);
    out[1] = clamp8((c - 100 * (u - 128) - 208 * (v - 128) + 128) >> 8);
    out[0] = clamp8((c + 516 * (u - 128) + 128) >> 8);
}

} // namespace

// An unknown fourcc leaves both outputs 0. A non-fourcc format whose bit count is not listed keeps
// its bit count as the depth but gets code 0.
void describe_pixel_format(const PixelFormat& format, uint32_t* code, uint32_t* bit_depth)
{
    *code = 0;
    *bit_depth = 0;
    if (format.fourcc) {
        if (format.fourcc_code == fourcc('Y', '8', '0', '0') ||
            format.fourcc_code == fourcc('R', 'A', 'W', '8'))
            *code = kGrey, *bit_depth = 8;
        else if (format.fourcc_code == fourcc('Y', 'V', '1', '2'))
            *code = kYv12, *bit_depth = 12;
        else if (format.fourcc_code == fourcc('U', 'Y', 'V', 'Y'))
            *code = kUyvy, *bit_depth = 16;
        return;
    }
    *bit_depth = format.bit_count;
    switch (format.bit_count) {
    case 16:
        // 5-5-5 and 5-6-5 share the bit count; the masks tell them apart.
        *code = format.red_mask == 0x7C00 ? kRgb555 : kRgb565;
        break;
    case 24:
        *code = kRgb24;
        break;
    case 32:
        *code = kRgb32;
        break;
    default:
        break;
    }
}

// YV12 counts the one byte of its luma plane; other formats round bits up, so a depth of 15 steps
// 2 bytes and 24 steps 3.
uint32_t bytes_per_pixel(uint32_t format, uint32_t bit_depth)
{
    return format == kYv12 ? 1 : (bit_depth + 7) / 8;
}

// The sizes are 64-bit, so left + width of 32-bit values cannot wrap below the surface size.
bool window_fits(const SurfaceRecord& surface, uint64_t left, uint64_t top, uint64_t width, uint64_t height)
{
    return width != 0 && height != 0 && height <= kMaxWindowHeight && left + width <= surface.width &&
           top + height <= surface.height;
}

WindowRecord window_record(const SurfaceRecord& surface, uint32_t source_offset, uint32_t source_size,
                           uint32_t left, uint32_t top, uint32_t width, uint32_t height)
{
    WindowRecord r;
    const uint64_t bpp = bytes_per_pixel(surface.format, surface.bit_depth);
    r.words[kWordSourceOffset] = source_offset;
    r.words[kWordSourceSize] = source_size;
    // For example, 16-bit pixels at left 10 and top 2 with pitch 1280 lie 20 + 2560 bytes past the
    // surface address.
    r.words[kWordDestination] = uint32_t(surface.address + left * bpp + uint64_t(top) * surface.pitch);
    if (surface.format == kYv12) {
        // The two YV12 chroma planes follow the luma plane at half pitch and half height. With
        // height 480 and pitch 720 the plane is 345600 bytes, and the second chroma plane starts
        // 86400 bytes after the first.
        const uint64_t plane = uint64_t(surface.height) * surface.pitch;
        const uint64_t first = surface.address + plane + uint64_t(top / 2) * (surface.pitch / 2) + left / 2;
        r.words[kWordChromaFirst] = uint32_t(first);
        r.words[kWordChromaSecond] = uint32_t(first + plane / 4);
    }
    r.words[kWordDestinationSize] = height << 16 | width;
    r.words[kWordPitch] = surface.pitch;
    r.words[kWordFormat] = surface.format;
    return r;
}

int convert_window(const uint8_t* plane, const uint8_t* chroma_v, const uint8_t* chroma_u, uint32_t pitch,
                   uint32_t format, uint32_t width, uint32_t height, uint8_t* out)
{
    // The format is checked before anything is written to `out`, so a refused format leaves the
    // buffer untouched.
    switch (format) {
    case kRgb555:
    case kRgb565:
    case kRgb24:
    case kRgb32:
    case kUyvy:
    case kGrey:
        break;
    case kYv12:
        if (!chroma_v || !chroma_u)
            return QMB_ERR_NULL_POINTER;
        break;
    default:
        return QMB_ERR_PIXEL_TYPE;
    }
    std::memset(out, 0, kBitmapHeaderSize);
    put32(out, kBitmapHeaderSize);
    put32(out + 4, width);
    // A negative height marks the rows as top-down, so the window's first row is written first.
    put32(out + 8, uint32_t(-int64_t(height)));
    put16(out + 12, 1);
    put16(out + 14, 24);
    put32(out + 20, width * 3 * height);
    uint8_t* pixels = out + kBitmapHeaderSize;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = plane + size_t(y) * pitch;
        uint8_t* d = pixels + size_t(y) * width * 3;
        for (uint32_t x = 0; x < width; ++x, d += 3) {
            switch (format) {
            case kRgb555: {
                // The little-endian pair holds GGGBBBBB and 0RRRRRGG. Each 5-bit channel is moved
                // to the top of its byte with zero low bits, so a full channel gives 248.
                const uint8_t lo = s[2 * x], hi = s[2 * x + 1];
                d[0] = uint8_t(lo << 3);
                d[1] = uint8_t(((lo >> 2) & 0x38) | hi << 6);
                d[2] = uint8_t((hi & 0xFC) << 1);
                break;
            }
            case kRgb565: {
                // The bytes are GGGBBBBB and RRRRRGGG. The three low green bits go to bits 2..4
                // and the three high ones to bits 5..7.
                const uint8_t lo = s[2 * x], hi = s[2 * x + 1];
                d[0] = uint8_t(lo << 3);
                d[1] = uint8_t(((lo >> 3) & 0x1C) | hi << 5);
                d[2] = uint8_t(hi & 0xF8);
                break;
            }
            case kRgb24:
                std::memcpy(d, s + 3 * x, 3);
                break;
            case kRgb32:
                // Only the first three bytes of each four-byte pixel are kept.
                std::memcpy(d, s + 4 * x, 3);
                break;
            case kYv12: {
                // One chroma sample covers each 2 by 2 block, in rows of half the pitch.
                const size_t c = size_t(y / 2) * (pitch / 2) + x / 2;
                yuv_to_bgr(s[x], chroma_u[c], chroma_v[c], d);
                break;
            }
            case kUyvy: {
                // Each four bytes U, Y0, V, Y1 hold two pixels: an even x takes Y0 and an odd x
                // takes Y1.
                const uint8_t* pair = s + (x / 2) * 4;
                yuv_to_bgr(pair[1 + 2 * (x % 2)], pair[0], pair[2], d);
                break;
            }
            default: { // grey
                // Grey stretches 16..235 to 0..255 with rounding: 298 * (s - 16) + 128 equals 298
                // * s - 4640. For example, 235 gives 65390 >> 8 = 255.
                const int v = s[x] > 235 ? 255 : s[x] < 16 ? 0 : (298 * s[x] - 4640) >> 8;
                d[0] = d[1] = d[2] = uint8_t(v);
                break;
            }
            }
        }
    }
    return 0;
}

// Puts 0xRRGGBB into the primary surface's layout. For example, 0xFF8000 on a 0xF800-mask surface
// becomes 0xF800 | 0x400 = 0xFC00. A red mask of 0x1F or 0xFF swaps red and blue, and any other
// format returns the value unchanged.
uint32_t overlay_color_key(uint32_t rgb, const PixelFormat& primary)
{
    const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    if (!primary.fourcc && primary.bit_count == 16) {
        if (primary.red_mask == 0xF800)
            return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
        if (primary.red_mask == 0x1F)
            return (b >> 3) << 11 | (g >> 2) << 5 | r >> 3;
        if (primary.red_mask == 0x7C00)
            return (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
    }
    if (!primary.fourcc && (primary.bit_count == 24 || primary.bit_count == 32) && primary.red_mask == 0xFF)
        return b << 16 | g << 8 | r;
    return rgb;
}

int overlay_rects(int64_t x, int64_t y, uint64_t w, uint64_t h, uint32_t overlay_width,
                  uint32_t overlay_height, uint32_t primary_width, uint32_t primary_height,
                  OverlayRects* rects)
{
    // The overlay may hang off any edge, but by less than its own size, and it may not be larger
    // than the screen.
    if (w == 0 || h == 0 || w > primary_width || h > primary_height || x < -int64_t(w) ||
        x > int64_t(primary_width) || y < -int64_t(h) || y > int64_t(primary_height))
        return QMB_ERR_VALUE;
    const int64_t sw = int64_t(w), sh = int64_t(h);
    const int64_t left = std::max<int64_t>(x, 0), right = std::min<int64_t>(x + sw, primary_width);
    const int64_t top = std::max<int64_t>(y, 0), bottom = std::min<int64_t>(y + sh, primary_height);
    // A placement wholly off the screen has nothing to show (x = -w, or x = the screen width).
    if (right <= left || bottom <= top)
        return QMB_ERR_VALUE;
    rects->screen_left = left, rects->screen_right = right;
    rects->screen_top = top, rects->screen_bottom = bottom;
    // The clipped screen span is scaled back to overlay pixels. With x = -100, w = 400, an overlay
    // 200 wide and a screen 640 wide, the span 0..300 maps to source 50..150.
    rects->source_left = (left - x) * overlay_width / sw;
    rects->source_right = (right - x) * overlay_width / sw;
    rects->source_top = (top - y) * overlay_height / sh;
    rects->source_bottom = (bottom - y) * overlay_height / sh;
    return 0;
}

int system_buffer_record(uint32_t physical, uint32_t size, uint32_t pitch, uint32_t format,
                         SurfaceRecord* record)
{
    uint32_t depth = 0;
    switch (format) {
    case kRgb555:
        depth = 15;
        break;
    case kRgb565:
    case kUyvy:
        depth = 16;
        break;
    case kRgb24:
        depth = 24;
        break;
    case kRgb32:
        depth = 32;
        break;
    case kYv12:
        depth = 12;
        break;
    case kGrey:
        depth = 8;
        break;
    default:
        return QMB_ERR_PIXEL_TYPE;
    }
    if (pitch == 0 || size < pitch)
        return QMB_ERR_VALUE;
    // A YV12 buffer spends 1.5 bytes per luma pixel. With pitch 720, 518400 bytes give 518400 * 2
    // / 720 / 3 = 480 rows.
    const uint64_t width = format == kYv12 ? pitch : pitch / bytes_per_pixel(format, depth);
    const uint64_t height = format == kYv12 ? uint64_t(size) * 2 / pitch / 3 : size / pitch;
    // The record holds 16-bit sizes; a buffer they cannot describe is refused, not truncated.
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF)
        return QMB_ERR_VALUE;
    *record = {};
    record->address = physical;
    record->pitch = pitch;
    record->format = format;
    record->bit_depth = depth;
    record->width = uint16_t(width);
    record->height = uint16_t(height);
    return 0;
}

} // namespace qmb::display

/*
 * Finds the machine's DirectDraw display devices, opens each one's primary surface and records its
 * physical address, pitch, size and pixel format so the board can draw into it. A never-destroyed
 * singleton holds a fixed array of devices; acquire and release count users, the first acquire
 * enumerates and opens everything and the last release frees every surface and DirectDraw object.
 * Every public method takes mutex_, and those taking a display number check it against count_
 * before indexing devices_. Per display, an optional UYVY overlay in video memory can be created,
 * placed over the primary and hidden; capture copies a window of whichever surface is shown into
 * an offscreen surface and converts it into the caller's buffer.
 */
#include "sdk/bringup/display_devices.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win32/windows.h"
#include "qmb/QMBAPI.h"
#include "sdk/core/config.h"
#include "sdk/dspman/dspman.h"

namespace qmb::bringup {
namespace {

using core::kLevelError;

// Stand-ins for a surface that cannot be locked: an address and format the user measured.
constexpr core::IntKey kVgaPhys{"vgaPhys", 0, INT32_MIN, INT32_MAX, core::OutOfRange::keep};
// The -1 default is the not-given value that describe_surface's fallback check tests for; kVgaPhys
// uses 0 for the same purpose.
constexpr core::IntKey kVgaPitch{"vgaPitch", -1, INT32_MIN, INT32_MAX, core::OutOfRange::keep};
constexpr core::IntKey kVgaFormat{"vgaFormat", -1, INT32_MIN, INT32_MAX, core::OutOfRange::keep};
constexpr core::IntKey kVgaBitDepth{"vgaBitDepth", -1, INT32_MIN, INT32_MAX, core::OutOfRange::keep};
constexpr core::IntKey kVgaWidth{"vgaWidth", -1, INT32_MIN, INT32_MAX, core::OutOfRange::keep};
constexpr core::IntKey kVgaHeight{"vgaHeight", -1, INT32_MIN, INT32_MAX, core::OutOfRange::keep};

// Beside the primary display, the enumeration also reports attached secondary devices and devices
// that are not displays.
constexpr DWORD kEnumerateFlags = DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_NONDISPLAYDEVICES; // 5

// Widens a 32-bit HRESULT or physical address to pointer size so it can be printed with %p.
void* as_pointer(uint64_t value)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

// Carries the output array, the running count and the log through the enumeration callback's void*
// context.
struct Enumeration
{
    std::array<DisplayDevice, kMaxDisplayDevices>* devices;
    int* count;
    core::DebugLog* log;
};

// Called once for each device DirectDraw reports; each call fills the next entry and advances the
// count.
BOOL enumerated(GUID* guid, char*, char*, void* context, HMONITOR)
{
    auto& e = *static_cast<Enumeration*>(context);
    // At kMaxDisplayDevices entries the enumeration is cancelled, so later devices are never
    // listed.
    if (*e.count >= kMaxDisplayDevices)
        return DDENUMRET_CANCEL;
    DisplayDevice& d = (*e.devices)[static_cast<size_t>(*e.count)];
    d = DisplayDevice{};
    // A null GUID stands for the primary display; acquire passes null to DirectDrawCreateEx for
    // such an entry.
    if (guid == nullptr) {
        d.primary_display = true;
        e.log->verbose("VGA=%d, GUID=NULL\n", *e.count);
    } else {
        d.guid = *guid;
        wchar_t text[40];
        // The GUID text is only logged; its 38 characters plus the terminator fit the 40-wide
        // buffer.
        std::swprintf(text, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid->Data1,
                      guid->Data2, guid->Data3, guid->Data4[0], guid->Data4[1], guid->Data4[2],
                      guid->Data4[3], guid->Data4[4], guid->Data4[5], guid->Data4[6], guid->Data4[7]);
        e.log->verbose("VGA=%d, GUID=%ls\n", *e.count, text);
    }
    ++*e.count;
    return DDENUMRET_OK;
}

// bit_count is filled only for RGB formats, so a FOURCC format reports 0 bits; of the colour
// masks, only the red one is copied.
display::PixelFormat pixel_format(const DDPIXELFORMAT& pf)
{
    display::PixelFormat f;
    f.fourcc = (pf.dwFlags & DDPF_FOURCC) != 0;
    f.fourcc_code = pf.dwFourCC;
    f.bit_count = (pf.dwFlags & DDPF_RGB) ? pf.dwRGBBitCount : 0;
    f.red_mask = pf.dwRBitMask;
    return f;
}

// A dimension the user measured: -1 (the default) means not given, and the 16-bit record holds
// no more than 65535.
bool measured(int64_t value)
{
    // For example, 1024 passes, while -1 (not given), 0 or 70000 fail.
    return value > 0 && value <= 0xFFFF;
}

} // namespace

// Locks the surface to learn its pointer, pitch and size, then turns the pointer into a physical
// address with dspmanXlateAddress. When the lock fails, the INI values are used instead, but they
// are accepted only when fallback is true and every value is present. Returns 0 or
// QMB_ERR_VGA_ADDRESS.
int describe_surface(IDirectDrawSurface7* surface, SurfaceRecord& record, bool fallback, core::DebugLog& log)
{
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    const HRESULT locked = surface->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_NOSYSLOCK, nullptr);
    if (locked != DD_OK) {
        log.line(kLevelError, "Direct draw lock surface[%p] error[%p]", static_cast<void*>(surface),
                 as_pointer(static_cast<uint32_t>(locked)));
        const int64_t phys = core::read_config_int(kVgaPhys, log);
        const int64_t pitch = core::read_config_int(kVgaPitch, log);
        const int64_t format = core::read_config_int(kVgaFormat, log);
        const int64_t depth = core::read_config_int(kVgaBitDepth, log);
        const int64_t width = core::read_config_int(kVgaWidth, log);
        const int64_t height = core::read_config_int(kVgaHeight, log);
        // The record is filled even when the values are rejected below; the address reset to 0 on
        // rejection is what surface() and capture() treat as unusable.
        record.address = static_cast<uint32_t>(phys);
        record.pitch = static_cast<uint32_t>(pitch);
        record.format = static_cast<uint32_t>(format);
        record.bit_depth = static_cast<uint32_t>(depth);
        record.width = static_cast<uint16_t>(width);
        record.height = static_cast<uint16_t>(height);
        // Width and height left unset would let windows be fitted against 65535 x 65535 and the DSP
        // write past the real screen; a zero pitch puts every line on the first.
        if (fallback && phys != 0 && pitch != -1 && pitch != 0 && format != -1 && depth != -1 &&
            measured(width) && measured(height)) {
            log.line(kLevelError, "Using INI file VGA address 0x%X\n", record.address);
            return 0;
        }
        log.line(kLevelError, "Invalid INI file VGA parameters\n");
        record.address = 0;
        return QMB_ERR_VGA_ADDRESS;
    }
    // The size that is translated is the whole surface, for example a pitch of 4096 times 768
    // lines gives 3145728 bytes.
    const uint32_t bytes = static_cast<uint32_t>(desc.lPitch) * desc.dwHeight;
    uint32_t physical = 0;
    const uint32_t st = dspmanXlateAddress(desc.lpSurface, bytes, &physical);
    log.line(kLevelError, "surface[%p] linear[%p] physical[%p] ret[%d] width[%d] height[%d]",
             static_cast<void*>(surface), desc.lpSurface, as_pointer(physical), static_cast<int>(st),
             static_cast<int>(desc.dwWidth), static_cast<int>(desc.dwHeight));
    record.pitch = static_cast<uint32_t>(desc.lPitch);
    record.width = static_cast<uint16_t>(desc.dwWidth);
    record.height = static_cast<uint16_t>(desc.dwHeight);
    // A physical address is kept only when the translation returns 0 and the pitch is positive;
    // otherwise the address is 0.
    record.address = st == 0 && desc.lPitch > 0 ? physical : 0;
    display::describe_pixel_format(pixel_format(desc.ddpfPixelFormat), &record.format, &record.bit_depth);
    // An unlock failure is logged but does not change the result.
    if (const HRESULT r = surface->Unlock(nullptr); r != DD_OK)
        log.line(kLevelError, "unlock surface[%p] error[%p]", static_cast<void*>(surface),
                 as_pointer(static_cast<uint32_t>(r)));
    // A surface without lines to step over cannot take windows.
    return desc.lPitch > 0 ? 0 : QMB_ERR_VGA_ADDRESS;
}

DisplayDevices& DisplayDevices::instance()
{
    // Never destroyed: a client may still clean a board up while the process ends.
    static DisplayDevices& devices = *new DisplayDevices;
    return devices;
}

int DisplayDevices::acquire(core::DebugLog& log)
{
    std::lock_guard lock(mutex_);
    // uses_ is raised before the test, so after the first call each later one only counts itself
    // and returns the cached count; even a failed enumeration counts as a use that needs a
    // release.
    if (uses_++ > 0)
        return count_;
    count_ = 0;
    Enumeration e{&devices_, &count_, &log};
    // An enumeration error is logged, and the devices already listed by then are kept.
    if (const HRESULT r = DirectDrawEnumerateExA(enumerated, &e, kEnumerateFlags); r != DD_OK)
        log.line(kLevelError, "Direct draw enumerate error[%p]\n", as_pointer(static_cast<uint32_t>(r)));
    if (count_ == 0)
        log.line(kLevelError, "Direct draw found no VGA devices\n");
    for (int i = 0; i < count_; ++i) {
        DisplayDevice& d = devices_[static_cast<size_t>(i)];
        void* object = nullptr;
        // A device whose create fails stays in count_ with a null ddraw and primary; the
        // per-display methods then report a null pointer or fail for it.
        if (const HRESULT r =
                DirectDrawCreateEx(d.primary_display ? nullptr : &d.guid, &object, IID_IDirectDraw7, nullptr);
            r != DD_OK) {
            log.line(kLevelError, "Direct draw create[%d] error[%p]", i,
                     as_pointer(static_cast<uint32_t>(r)));
            continue;
        }
        d.ddraw = static_cast<IDirectDraw7*>(object);
        // The result of setting the normal cooperative level on the desktop window is not checked.
        d.ddraw->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL);
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS;
        desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        if (const HRESULT r = d.ddraw->CreateSurface(&desc, &d.primary, nullptr); r != DD_OK) {
            d.primary = nullptr;
            log.line(kLevelError, "Direct draw create surface[%d] error[%p]", i,
                     as_pointer(static_cast<uint32_t>(r)));
            continue;
        }
        // Only the first display's surface may fall back to the address the user measured.
        describe_surface(d.primary, d.primary_record, i == 0, log);
    }
    return count_;
}

void DisplayDevices::release()
{
    std::lock_guard lock(mutex_);
    // A release without a matching acquire is ignored, so uses_ never goes below zero.
    if (uses_ == 0)
        return;
    if (--uses_ == 0)
        release_all();
}

// Hides the overlay first when there is a primary to hide it from, then releases it and clears its
// record; callers already hold mutex_.
void DisplayDevices::drop_overlay(DisplayDevice& d)
{
    if (d.overlay == nullptr)
        return;
    if (d.primary != nullptr)
        d.overlay->UpdateOverlay(nullptr, d.primary, nullptr, DDOVER_HIDE, nullptr);
    d.overlay->Release();
    d.overlay = nullptr;
    d.overlay_record = SurfaceRecord{};
}

void DisplayDevices::release_all()
{
    // Walks all kMaxDisplayDevices entries, not just count_, and resets each one to an empty
    // DisplayDevice.
    for (DisplayDevice& d : devices_) {
        drop_overlay(d);
        if (d.primary != nullptr)
            d.primary->Release();
        if (d.ddraw != nullptr)
            d.ddraw->Release();
        d = DisplayDevice{};
    }
    count_ = 0;
}

int DisplayDevices::uses() const
{
    std::lock_guard lock(mutex_);
    return uses_;
}

int DisplayDevices::count() const
{
    std::lock_guard lock(mutex_);
    return count_;
}

namespace {

// Zeroes the descriptor and sets dwSize before the query, which GetSurfaceDesc requires.
HRESULT surface_desc(IDirectDrawSurface7* surface, DDSURFACEDESC2* desc)
{
    *desc = DDSURFACEDESC2{};
    desc->dwSize = sizeof *desc;
    return surface->GetSurfaceDesc(desc);
}

// The surface a window on a display device shows on, and its record.
IDirectDrawSurface7* shown_surface(const DisplayDevice& d, const SurfaceRecord** record)
{
    *record = d.overlay ? &d.overlay_record : &d.primary_record;
    // The overlay, when one exists, takes the place of the primary surface.
    return d.overlay ? d.overlay : d.primary;
}

} // namespace

// Copies the record of the shown surface (the overlay if there is one, else the primary); a
// missing surface or a zero address gives QMB_ERR_NULL_POINTER.
int DisplayDevices::surface(int display, SurfaceRecord* record)
{
    std::lock_guard lock(mutex_);
    if (display < 0 || display >= count_)
        return QMB_ERR_NULL_POINTER;
    const SurfaceRecord* r = nullptr;
    if (shown_surface(devices_[size_t(display)], &r) == nullptr || r->address == 0)
        return QMB_ERR_NULL_POINTER;
    *record = *r;
    return 0;
}

int DisplayDevices::capture(int display, uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                            uint8_t* out, core::DebugLog& log)
{
    std::lock_guard lock(mutex_);
    if (display < 0 || display >= count_)
        return QMB_ERR_NULL_POINTER;
    DisplayDevice& d = devices_[size_t(display)];
    const SurfaceRecord* record = nullptr;
    IDirectDrawSurface7* source = shown_surface(d, &record);
    if (source == nullptr || d.ddraw == nullptr || record->address == 0)
        return QMB_ERR_NULL_POINTER;
    DDSURFACEDESC2 now;
    // The window is checked against the surface's current size, read here, not against the size
    // recorded when it was opened.
    if (surface_desc(source, &now) != DD_OK)
        return -1;
    // The surface as it is now, which may not be what the window was placed on.
    SurfaceRecord current;
    // The current size is capped at 65535 to fit the 16-bit record.
    current.width = static_cast<uint16_t>(std::min<DWORD>(now.dwWidth, 0xFFFF));
    current.height = static_cast<uint16_t>(std::min<DWORD>(now.dwHeight, 0xFFFF));
    if (!display::window_fits(current, left, top, width, height))
        return QMB_ERR_VALUE;
    // YUV surfaces are copied in whole pixel pairs (UYVY) and line pairs (YV12), so the copy is
    // the window grown to them; the conversion starts at the window's place in it.
    uint32_t code = 0, depth = 0;
    display::describe_pixel_format(pixel_format(now.ddpfPixelFormat), &code, &depth);
    const bool yv12 = code == display::kYv12;
    // Example, UYVY with left 3 and width 4: xs is 2, x0 is 2 and x1 is (3+4+1)/2*2 = 8, so the
    // copy is 6 pixels wide and the conversion starts one pixel in. For YV12 with top 5 and height
    // 3: y0 is 4 and y1 is 8.
    const uint32_t xs = yv12 || code == display::kUyvy ? 2 : 1, ys = yv12 ? 2 : 1;
    const uint32_t x0 = left / xs * xs, y0 = top / ys * ys;
    const uint32_t x1 = (left + width + xs - 1) / xs * xs, y1 = (top + height + ys - 1) / ys * ys;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    desc.dwWidth = x1 - x0;
    desc.dwHeight = y1 - y0;
    // Using the source's own pixel format makes the BltFast a plain copy with no conversion.
    desc.ddpfPixelFormat = now.ddpfPixelFormat;
    IDirectDrawSurface7* copy = nullptr;
    if (const HRESULT r = d.ddraw->CreateSurface(&desc, &copy, nullptr); r != DD_OK) {
        log.line(kLevelError, "capture surface[%d] create error[%p]\n", display,
                 as_pointer(static_cast<uint32_t>(r)));
        return -1;
    }
    // status stays -1 unless the copy and the lock both succeed and the conversion runs.
    int status = -1;
    RECT from{LONG(x0), LONG(y0), LONG(x1), LONG(y1)};
    DDSURFACEDESC2 locked{};
    locked.dwSize = sizeof locked;
    if (const HRESULT r = copy->BltFast(0, 0, source, &from, DDBLTFAST_WAIT); r != DD_OK) {
        log.line(kLevelError, "capture surface[%d] copy error[%p]\n", display,
                 as_pointer(static_cast<uint32_t>(r)));
    } else if (const HRESULT l = copy->Lock(nullptr, &locked, DDLOCK_READONLY | DDLOCK_WAIT, nullptr);
               l != DD_OK) {
        log.line(kLevelError, "capture surface[%d] lock error[%p]\n", display,
                 as_pointer(static_cast<uint32_t>(l)));
    } else {
        const auto* base = static_cast<const uint8_t*>(locked.lpSurface);
        const uint32_t pitch = static_cast<uint32_t>(locked.lPitch);
        // Offsets into the copy by the rows and pixels that the rounding added before the window.
        const uint8_t* plane =
            base + size_t(top - y0) * pitch + size_t(left - x0) * display::bytes_per_pixel(code, depth);
        // The copy's chroma planes follow its luma plane: V, then U; its first chroma row and
        // column are the window's, as the copy starts on an even line and column.
        const uint8_t* chroma_v = yv12 ? base + size_t(pitch) * desc.dwHeight : nullptr;
        // The U plane follows the V plane's pitch/2 by height/2 bytes; with a pitch of 640 and a
        // height of 480, V starts at 307200 and U at 307200 + 76800.
        const uint8_t* chroma_u = yv12 ? chroma_v + size_t(pitch / 2) * (desc.dwHeight / 2) : nullptr;
        status = display::convert_window(plane, chroma_v, chroma_u, pitch, code, width, height, out);
        copy->Unlock(nullptr);
    }
    // The copy is released on every path after it has been created.
    copy->Release();
    return status;
}

// A zero width or height only drops the overlay; an overlay of the same size is kept, and one of
// another size is dropped and made again.
int DisplayDevices::create_overlay(int display, uint32_t width, uint32_t height, core::DebugLog& log)
{
    std::lock_guard lock(mutex_);
    if (display < 0 || display >= count_)
        return QMB_ERR_CHANNEL;
    DisplayDevice& d = devices_[size_t(display)];
    if (width == 0 || height == 0) {
        drop_overlay(d);
        return 0;
    }
    if (d.overlay != nullptr) {
        if (d.overlay_record.width == width && d.overlay_record.height == height)
            return 0;
        drop_overlay(d);
    }
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY;
    desc.dwWidth = width;
    desc.dwHeight = height;
    desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
    desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
    desc.ddpfPixelFormat.dwFourCC = MAKEFOURCC('U', 'Y', 'V', 'Y');
    // A display whose DirectDraw object could not be created takes the error path through
    // DDERR_GENERIC.
    const HRESULT r = d.ddraw != nullptr ? d.ddraw->CreateSurface(&desc, &d.overlay, nullptr) : DDERR_GENERIC;
    if (r != DD_OK) {
        // Cleared so that drop_overlay and shown_surface see no overlay after the failure.
        d.overlay = nullptr;
        log.line(kLevelError, "Direct draw create overlay[%u] error[%p]", unsigned(display),
                 as_pointer(static_cast<uint32_t>(r)));
        return -1;
    }
    // An overlay the board cannot be told the address of is of no use to it.
    if (const int status = describe_surface(d.overlay, d.overlay_record, false, log); status != 0) {
        drop_overlay(d);
        return status;
    }
    return 0;
}

int DisplayDevices::update_overlay(int display, int64_t x, int64_t y, uint32_t w, uint32_t h, uint32_t key,
                                   core::DebugLog& log)
{
    std::lock_guard lock(mutex_);
    if (display < 0 || display >= count_)
        return QMB_ERR_CHANNEL;
    DisplayDevice& d = devices_[size_t(display)];
    if (d.overlay == nullptr || d.primary == nullptr)
        return QMB_ERR_NULL_POINTER;
    const int64_t pw = d.primary_record.width, ph = d.primary_record.height;
    // The overlay may hang partly off the screen: with a primary 1024 wide and w of 320, x may
    // range from -320 to 1024.
    if (w > pw || h > ph || x < -int64_t(w) || x > pw || y < -int64_t(h) || y > ph)
        return QMB_ERR_VALUE;
    // A lost overlay is restored together with every other surface of the device before it is
    // used.
    if (d.overlay->IsLost() == DDERR_SURFACELOST) {
        log.line(kLevelError, "overlay[%d] lost", display);
        if (const HRESULT r = d.ddraw->RestoreAllSurfaces(); r != DD_OK) {
            log.line(kLevelError, "restore overlay[%d] error[%p]", display,
                     as_pointer(static_cast<uint32_t>(r)));
            return -1;
        }
    }
    // A zero width or height hides the overlay but keeps it for a later show.
    if (w == 0 || h == 0) {
        if (const HRESULT r = d.overlay->UpdateOverlay(nullptr, d.primary, nullptr, DDOVER_HIDE, nullptr);
            r != DD_OK) {
            log.line(kLevelError, "hide overlay[%u] error[%p]", unsigned(display),
                     as_pointer(static_cast<uint32_t>(r)));
            return -1;
        }
        return 0;
    }
    display::OverlayRects rects;
    if (const int status = display::overlay_rects(x, y, w, h, d.overlay_record.width, d.overlay_record.height,
                                                  uint32_t(pw), uint32_t(ph), &rects);
        status != 0)
        return status;
    // The overlay is UYVY: its source rectangle keeps whole pixel pairs.
    RECT source{LONG(rects.source_left / 2 * 2), LONG(rects.source_top),
                LONG(std::min<int64_t>((rects.source_right + 1) / 2 * 2, d.overlay_record.width)),
                LONG(rects.source_bottom)};
    RECT screen{LONG(rects.screen_left), LONG(rects.screen_top), LONG(rects.screen_right),
                LONG(rects.screen_bottom)};
    DWORD flags = DDOVER_SHOW;
    DDOVERLAYFX fx{};
    fx.dwSize = sizeof fx;
    // All ones means no colour key. The key is converted into the primary's pixel format; if the
    // primary's descriptor cannot be read, the overlay is shown without a key.
    if (key != 0xFFFFFFFFu) {
        DDSURFACEDESC2 primary;
        if (surface_desc(d.primary, &primary) == DD_OK) {
            flags |= DDOVER_KEYDESTOVERRIDE;
            fx.dckDestColorkey.dwColorSpaceLowValue = fx.dckDestColorkey.dwColorSpaceHighValue =
                display::overlay_color_key(key, pixel_format(primary.ddpfPixelFormat));
        }
    }
    if (const HRESULT r = d.overlay->UpdateOverlay(&source, d.primary, &screen, flags, &fx); r != DD_OK) {
        // A failed update drops the overlay, so a later update needs create_overlay first.
        drop_overlay(d);
        log.line(kLevelError, "update overlay[%u] error[%p]", unsigned(display),
                 as_pointer(static_cast<uint32_t>(r)));
        return -1;
    }
    return 0;
}

// Reports the size recorded at acquire, not the current size that capture reads.
int DisplayDevices::primary_size(int display, uint32_t* width, uint32_t* height)
{
    std::lock_guard lock(mutex_);
    if (display < 0 || display >= count_)
        return QMB_ERR_CHANNEL;
    *width = devices_[size_t(display)].primary_record.width;
    *height = devices_[size_t(display)].primary_record.height;
    return 0;
}

} // namespace qmb::bringup

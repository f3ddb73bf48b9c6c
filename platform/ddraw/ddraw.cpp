/*
 * Implements DirectDraw 7 over the machine's DMA memory. DirectDrawEnumerateExA lists the
 * configured display devices, DirectDrawCreateEx picks one of them by GUID, and the resulting
 * DirectDraw object's CreateSurface makes primary, overlay or offscreen surfaces. All of these
 * objects share one State behind one mutex, which holds the live-surface set, each device's frame
 * buffer, overlay and update history, and the counters that live_objects reports. Each surface
 * holds a reference on its DirectDraw, and the primaries of one device share a frame buffer
 * counted by frame_users. Fault knobs on the machine make chosen calls fail or make overlays lost,
 * and overlay_updates and overlay_picture show what a program asked the overlay to display.
 */
#include "platform/ddraw/ddraw.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/ddraw/ddraw_state.h"
#include "vboard/machine.h"

// Data4 is a byte array, which == cannot compare, so it is compared with memcmp while the three
// integer fields are compared directly.
bool operator==(const GUID& a, const GUID& b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

// The only interface id that DirectDrawCreateEx accepts; any other iid gets DDERR_INVALIDPARAMS.
const GUID IID_IDirectDraw7 = {0x51D0DD07u, 0x0007, 0x4D44, {0x51, 0x4D, 0x42, 0x44, 0x44, 0x52, 0x41, 0x57}};

namespace ddraw {

// Every object and query in this file goes through this single State, and its mutex guards the
// surface set, the devices and the counters.
State& state()
{
    // Never destroyed: surfaces released from other static destructors still find it.
    static State& s = *new State;
    return s;
}

namespace {

// How each format lays out its pixels; YV12's row is its luma plane (one byte a pixel), with two
// chroma planes of half the pitch and half the lines after it.
struct FormatInfo
{
    DisplayFormat format;
    DWORD fourcc; // 0 for RGB
    // Only RGB entries use bits and the three masks; FOURCC entries leave them zero and are
    // matched by their code alone.
    DWORD bits;
    DWORD red, green, blue;
    // For YV12 this counts only the luma byte; its chroma planes are sized in size_for and
    // copy_from.
    uint32_t bytes_per_pixel;
};

// recognise returns the first entry that matches. rgb565 and rgb555 are both 16 bits and differ
// only in their masks. info falls back to entry 3 (rgb32) for any format that is not listed.
constexpr FormatInfo kFormats[] = {
    {DisplayFormat::rgb565, 0, 16, 0xF800, 0x07E0, 0x001F, 2},
    {DisplayFormat::rgb555, 0, 16, 0x7C00, 0x03E0, 0x001F, 2},
    {DisplayFormat::rgb24, 0, 24, 0xFF0000, 0x00FF00, 0x0000FF, 3},
    {DisplayFormat::rgb32, 0, 32, 0xFF0000, 0x00FF00, 0x0000FF, 4},
    {DisplayFormat::yv12, MAKEFOURCC('Y', 'V', '1', '2'), 0, 0, 0, 0, 1},
    {DisplayFormat::uyvy, MAKEFOURCC('U', 'Y', 'V', 'Y'), 0, 0, 0, 0, 2},
    {DisplayFormat::y800, MAKEFOURCC('Y', '8', '0', '0'), 0, 0, 0, 0, 1},
};

const FormatInfo& info(DisplayFormat f)
{
    for (const auto& i : kFormats)
        if (i.format == f)
            return i;
    return kFormats[3];
}

// FOURCC formats report only their code, while RGB formats report a bit count and three masks with
// no alpha mask.
DDPIXELFORMAT describe(DisplayFormat f)
{
    const FormatInfo& i = info(f);
    DDPIXELFORMAT p{};
    p.dwSize = sizeof p;
    if (i.fourcc) {
        p.dwFlags = DDPF_FOURCC;
        p.dwFourCC = i.fourcc;
    } else {
        p.dwFlags = DDPF_RGB;
        p.dwRGBBitCount = i.bits;
        p.dwRBitMask = i.red;
        p.dwGBitMask = i.green;
        p.dwBBitMask = i.blue;
    }
    return p;
}

// The inverse of describe. An RGB request must match the bit count and all three masks exactly, so
// a 32-bit format with red and blue swapped is not recognised, and CreateSurface then answers
// DDERR_INVALIDPIXELFORMAT.
std::optional<DisplayFormat> recognise(const DDPIXELFORMAT& p)
{
    for (const auto& i : kFormats) {
        if (i.fourcc ? (p.dwFlags & DDPF_FOURCC) && p.dwFourCC == i.fourcc
                     : (p.dwFlags & DDPF_RGB) && p.dwRGBBitCount == i.bits && p.dwRBitMask == i.red &&
                           p.dwGBitMask == i.green && p.dwBBitMask == i.blue)
            return i.format;
    }
    return std::nullopt;
}

// The horizontal and vertical steps a rectangle must keep so that it never splits the pixels
// that share chroma.
uint32_t x_step(DisplayFormat f)
{
    // UYVY shares one chroma pair between two horizontal pixels, and YV12 shares chroma over 2×2
    // blocks, so only YV12 also needs even rows.
    return f == DisplayFormat::uyvy || f == DisplayFormat::yv12 ? 2 : 1;
}
uint32_t y_step(DisplayFormat f)
{
    return f == DisplayFormat::yv12 ? 2 : 1;
}

// Lines a little wider than the pixels, as display memory often is, so that a reader that takes
// width x bytes per pixel for the pitch shows up at once.
constexpr uint32_t kPitchAlignment = 128;

// Rounds width × bytes per pixel up to a multiple of 128. For example, rgb565 at width 800 gives
// 1600 bytes, which becomes 1664, and rgb24 at width 100 gives 300, which becomes 384.
uint32_t pitch_for(DisplayFormat f, uint32_t width)
{
    const uint32_t bytes = width * info(f).bytes_per_pixel;
    return (bytes + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment;
}

// YV12 adds two chroma planes, each a quarter of the luma plane, so the total is 1.5 × luma: pitch
// 384 with height 100 gives 57600 bytes.
uint32_t size_for(DisplayFormat f, uint32_t pitch, uint32_t height)
{
    return f == DisplayFormat::yv12 ? pitch * height / 2 * 3 : pitch * height;
}

// When the DMA allocation fails, block.host is null and surface_bytes stays unchanged, so callers
// test block.host for success.
SurfaceMemory allocate(State& s, uint32_t size)
{
    SurfaceMemory m;
    m.memory = &vboard::Machine::instance().memory();
    m.block = m.memory->allocate_dma(size);
    if (m.block.host)
        s.surface_bytes += m.block.size;
    return m;
}

// Returns at once on empty memory and resets the memory to empty after freeing it, so a second
// call does nothing.
void release(State& s, SurfaceMemory& m)
{
    if (!m.block.host)
        return;
    s.surface_bytes -= m.block.size;
    m.memory->free_dma(m.block.phys);
    m = SurfaceMemory{};
}

bool fault_on(const char* knob)
{
    return vboard::Machine::instance().fault_on(knob);
}

struct Rect
{
    uint32_t left, top, width, height;
};

// A rectangle of a surface: null is the whole surface; otherwise non-empty, inside, and on the
// format's pixel grouping.
std::optional<Rect> rect_in(const RECT* r, uint32_t width, uint32_t height, DisplayFormat f)
{
    // A null rectangle means the whole surface. Right and bottom are exclusive, so right == width
    // is allowed. For YV12, {left 1, top 0, right 5, bottom 2} is refused because left is odd.
    if (!r)
        return Rect{0, 0, width, height};
    // The negative and empty cases are rejected before the uint32_t casts, so the casts cannot
    // wrap.
    if (r->left < 0 || r->top < 0 || r->right <= r->left || r->bottom <= r->top ||
        uint32_t(r->right) > width || uint32_t(r->bottom) > height)
        return std::nullopt;
    Rect out{uint32_t(r->left), uint32_t(r->top), uint32_t(r->right - r->left), uint32_t(r->bottom - r->top)};
    if (out.left % x_step(f) || out.width % x_step(f) || out.top % y_step(f) || out.height % y_step(f))
        return std::nullopt;
    return out;
}

// Converts back to Windows' exclusive right and bottom for OverlayUpdate.
RECT to_rect(const Rect& r)
{
    return RECT{LONG(r.left), LONG(r.top), LONG(r.left + r.width), LONG(r.top + r.height)};
}

enum class Kind
{
    primary,
    overlay,
    offscreen,
};

} // namespace

class DirectDraw;

// One IDirectDrawSurface7. Its reference count starts at 1 for the creator. It enters the State's
// surface set only when place succeeds, and because its destructor is private it is deleted only
// by destroy or discard.
class Surface final : public IDirectDrawSurface7
{
public:
    Surface(DirectDraw* owner, size_t device, Kind kind, DisplayFormat format, uint32_t width,
            uint32_t height)
        : owner_(owner), device_(device), kind_(kind), format_(format), width_(width), height_(height),
          pitch_(pitch_for(format, width))
    {
    }

    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD flags, HANDLE event) override;
    HRESULT Unlock(RECT* rect) override;
    HRESULT GetSurfaceDesc(DDSURFACEDESC2* desc) override;
    HRESULT Blt(RECT* destination_rect, IDirectDrawSurface7* source, RECT* source_rect, DWORD flags,
                void* effects) override;
    HRESULT BltFast(DWORD x, DWORD y, IDirectDrawSurface7* source, RECT* source_rect, DWORD flags) override;
    HRESULT UpdateOverlay(RECT* source_rect, IDirectDrawSurface7* destination, RECT* destination_rect,
                          DWORD flags, DDOVERLAYFX* effects) override;
    HRESULT IsLost() override;
    HRESULT Restore() override;

    // Called with the state's mutex held.
    bool place(State& s);
    void destroy(State& s);
    // For a primary this is the device's shared frame buffer, so every primary of a device sees
    // the same pixels.
    uint8_t* pixels() const { return memory().block.host; }
    void fill(DDSURFACEDESC2* desc) const;
    bool busy_or_lost(State& s, HRESULT* result);
    void copy_from(const Surface& source, const Rect& from, const Rect& to);
    void discard() { delete this; }
    // A lost overlay leaves out empty. Overlays are created only as UYVY, so pitch × height covers
    // all of their memory.
    void copy_picture(OverlayPicture& out) const
    {
        if (lost_)
            return;
        out.width = width_;
        out.height = height_;
        out.pitch = pitch_;
        out.pixels.assign(pixels(), pixels() + size_t(pitch_) * height_);
    }
    void restore() { lost_ = false; }
    void lose() { lost_ = true; }

    // These are public because DirectDraw and the overlay loss code read them.
    DirectDraw* owner_;
    size_t device_;
    Kind kind_;

private:
    ~Surface() override = default;
    const SurfaceMemory& memory() const;

    DisplayFormat format_;
    uint32_t width_, height_, pitch_;
    SurfaceMemory own_; // all but primary surfaces, which show the device's frame buffer
    // Set by place; memory() uses it to reach the device frame of a primary.
    State* state_ = nullptr;
    ULONG refs_ = 1;
    bool locked_ = false;
    bool lost_ = false;
};

// One object per display device. refs_ counts one reference for each live surface as well as the
// caller's, so it outlives every surface it made.
class DirectDraw final : public IDirectDraw7
{
public:
    explicit DirectDraw(size_t device) : device_(device) {}

    ULONG AddRef() override
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        return ++refs_;
    }
    ULONG Release() override
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        return release_locked(state());
    }
    // The caller must hold the mutex. Surface::destroy already holds it, so calling Release there
    // would lock the non-recursive std::mutex twice.
    ULONG release_locked(State& s)
    {
        const ULONG left = --refs_;
        if (left == 0) {
            --s.directdraws;
            delete this;
        }
        return left;
    }
    HRESULT SetCooperativeLevel(HWND, DWORD flags) override
    {
        // Only the normal level is modelled: the board SDK shares the desktop with other programs.
        if (!(flags & DDSCL_NORMAL))
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::mutex> lock(state().mutex);
        cooperative_ = true;
        return DD_OK;
    }
    HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** out, void* outer) override;
    // The fault knob is checked before the lock is taken, and only surfaces owned by this object
    // are restored.
    HRESULT RestoreAllSurfaces() override
    {
        if (fault_on("ddraw.restore"))
            return DDERR_GENERIC;
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        for (Surface* surface : s.surfaces)
            if (surface->owner_ == this)
                surface->restore();
        return DD_OK;
    }

    // Index into both s.config.devices and s.devices.
    size_t device_;
    ULONG refs_ = 1;
    bool cooperative_ = false;
    // Allows one primary per DirectDraw object; destroying that primary clears it.
    bool has_primary_ = false;

private:
    ~DirectDraw() override = default;
};

namespace {

// A mode change behind the program's back: every overlay is lost at once, as the card drops them.
void spend_overlay_loss(State& s)
{
    // The knob is one-shot but is cleared only when some overlay was actually lost, so a knob set
    // while no overlay exists waits for the next one.
    vboard::Machine& m = vboard::Machine::instance();
    if (!m.fault_on("ddraw.overlay_lost"))
        return;
    bool any = false;
    for (auto& d : s.devices)
        if (d.overlay) {
            d.overlay->lose();
            any = true;
        }
    if (any)
        m.set_fault("ddraw.overlay_lost", "");
}

// A pointer is used only when it is in the live set; any other pointer gives null, which callers
// turn into DDERR_INVALIDOBJECT or DDERR_INVALIDSURFACETYPE.
Surface* live(State& s, IDirectDrawSurface7* p)
{
    auto* surface = static_cast<Surface*>(p);
    return s.surfaces.count(surface) ? surface : nullptr;
}

} // namespace

// A primary reads the device's frame through state_ instead of holding its own memory.
const SurfaceMemory& Surface::memory() const
{
    return kind_ == Kind::primary ? state_->devices[device_].frame : own_;
}

// The first primary of a device allocates the frame, and later primaries only raise frame_users.
// On failure the surface is not inserted, and the caller discards it. An overlay is recorded on
// its device so that overlay loss and overlay_picture can find it.
bool Surface::place(State& s)
{
    state_ = &s;
    const uint32_t size = size_for(format_, pitch_, height_);
    if (kind_ == Kind::primary) {
        DeviceState& d = s.devices[device_];
        if (d.frame_users == 0)
            d.frame = allocate(s, size);
        if (!d.frame.block.host)
            return false;
        ++d.frame_users;
    } else {
        own_ = allocate(s, size);
        if (!own_.block.host)
            return false;
        if (kind_ == Kind::overlay)
            s.devices[device_].overlay = this;
    }
    s.surfaces.insert(this);
    return true;
}

// Undoes place: it drops a lock still held and frees the frame only when the last primary goes.
// The owner is saved before delete, and then the reference taken in CreateSurface is dropped,
// which may delete the DirectDraw too.
void Surface::destroy(State& s)
{
    if (locked_)
        --s.locked_surfaces;
    s.surfaces.erase(this);
    DeviceState& d = s.devices[device_];
    if (kind_ == Kind::primary) {
        if (--d.frame_users == 0)
            release(s, d.frame);
        owner_->has_primary_ = false;
    } else {
        release(s, own_);
        if (d.overlay == this)
            d.overlay = nullptr;
    }
    DirectDraw* owner = owner_;
    delete this;
    owner->release_locked(s);
}

ULONG Surface::AddRef()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return ++refs_;
}

ULONG Surface::Release()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const ULONG left = --refs_;
    if (left == 0)
        destroy(s);
    return left;
}

// The whole caller structure is reset, and lpSurface stays null; only Lock sets it.
void Surface::fill(DDSURFACEDESC2* desc) const
{
    *desc = DDSURFACEDESC2{};
    desc->dwSize = sizeof *desc;
    desc->dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT;
    desc->dwWidth = width_;
    desc->dwHeight = height_;
    desc->lPitch = LONG(pitch_);
    desc->ddpfPixelFormat = describe(format_);
    desc->ddsCaps.dwCaps = kind_ == Kind::primary   ? DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY
                           : kind_ == Kind::overlay ? DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY
                                                    : DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
}

// Returns true with *result set when the surface cannot be used, and loss is reported ahead of
// busy. An overlay first spends a pending loss, so a knob that is set takes effect at this very
// call.
bool Surface::busy_or_lost(State& s, HRESULT* result)
{
    if (kind_ == Kind::overlay)
        spend_overlay_loss(s);
    if (lost_)
        *result = DDERR_SURFACELOST;
    else if (locked_)
        *result = DDERR_SURFACEBUSY;
    else
        return false;
    return true;
}

// The pointer is offset to the rectangle's corner: rgb565 with pitch 1664 at left 10, top 2 gives
// 2×1664 + 10×2 = 3348. Only one lock may be held at a time, so a second Lock answers
// DDERR_SURFACEBUSY. For YV12 the pointer lies in the luma plane.
HRESULT Surface::Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD, HANDLE)
{
    if (!desc || desc->dwSize != sizeof *desc)
        return DDERR_INVALIDPARAMS;
    if (fault_on("ddraw.lock"))
        return DDERR_GENERIC;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    HRESULT result = DD_OK;
    if (busy_or_lost(s, &result))
        return result;
    const auto r = rect_in(rect, width_, height_, format_);
    if (!r)
        return DDERR_INVALIDRECT;
    fill(desc);
    desc->dwFlags |= DDSD_LPSURFACE;
    desc->lpSurface = pixels() + size_t(r->top) * pitch_ + size_t(r->left) * info(format_).bytes_per_pixel;
    locked_ = true;
    ++s.locked_surfaces;
    return DD_OK;
}

// The rectangle is ignored and the whole surface is unlocked.
HRESULT Surface::Unlock(RECT*)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!locked_)
        return DDERR_NOTLOCKED;
    locked_ = false;
    --s.locked_surfaces;
    return DD_OK;
}

HRESULT Surface::GetSurfaceDesc(DDSURFACEDESC2* desc)
{
    if (!desc || desc->dwSize != sizeof *desc)
        return DDERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> lock(state().mutex);
    fill(desc);
    return DD_OK;
}

// Blt has already checked that the formats are equal and the rectangles are the same size. YV12
// adds two chroma planes at half scale: from.top 4 and from.left 6 become chroma row 2, column 3.
void Surface::copy_from(const Surface& source, const Rect& from, const Rect& to)
{
    struct Plane
    {
        size_t src_offset, dst_offset, src_pitch, dst_pitch, row_bytes, rows;
    };
    const uint32_t bpp = info(format_).bytes_per_pixel;
    std::vector<Plane> planes{{size_t(from.top) * source.pitch_ + size_t(from.left) * bpp,
                               size_t(to.top) * pitch_ + size_t(to.left) * bpp, source.pitch_, pitch_,
                               size_t(from.width) * bpp, from.height}};
    if (format_ == DisplayFormat::yv12) {
        // V after the luma, U after V; each a quarter of the luma plane, half its pitch.
        for (size_t plane = 0; plane < 2; ++plane) {
            const size_t src_base =
                size_t(source.pitch_) * source.height_ + plane * source.pitch_ / 2 * source.height_ / 2;
            const size_t dst_base = size_t(pitch_) * height_ + plane * pitch_ / 2 * height_ / 2;
            planes.push_back({src_base + size_t(from.top / 2) * (source.pitch_ / 2) + from.left / 2,
                              dst_base + size_t(to.top / 2) * (pitch_ / 2) + to.left / 2, source.pitch_ / 2,
                              pitch_ / 2, from.width / 2, from.height / 2});
        }
    }
    // Within one surface the rows go bottom-up when the copy moves down, so none is overwritten
    // before it is read.
    const bool upward = &source == this && to.top > from.top;
    // memmove covers the overlap inside a row, and the row order covers the overlap between rows.
    for (const Plane& p : planes)
        for (size_t i = 0; i < p.rows; ++i) {
            const size_t row = upward ? p.rows - 1 - i : i;
            std::memmove(pixels() + p.dst_offset + row * p.dst_pitch,
                         source.pixels() + p.src_offset + row * p.src_pitch, p.row_bytes);
        }
}

// The source is validated under the same lock. A surface may copy onto itself, and it is then
// checked once. The source rectangle is checked with the destination's format because the two must
// match. Flags and effects are ignored and nothing is stretched.
HRESULT Surface::Blt(RECT* destination_rect, IDirectDrawSurface7* source, RECT* source_rect, DWORD, void*)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Surface* src = live(s, source);
    if (!src)
        return DDERR_INVALIDOBJECT;
    HRESULT result = DD_OK;
    if (busy_or_lost(s, &result) || (src != this && src->busy_or_lost(s, &result)))
        return result;
    if (src->format_ != format_)
        return DDERR_INVALIDPIXELFORMAT;
    const auto from = rect_in(source_rect, src->width_, src->height_, format_);
    const auto to = rect_in(destination_rect, width_, height_, format_);
    if (!from || !to)
        return DDERR_INVALIDRECT;
    if (from->width != to->width || from->height != to->height)
        return DDERR_NOSTRETCHHW;
    copy_from(*src, *from, *to);
    return DD_OK;
}

// The source size is read under the lock, and the lock is released before Blt takes it again. For
// x 10, y 20 and a 64×32 source, to is {10, 20, 74, 52}, which Blt then checks against this
// surface.
HRESULT Surface::BltFast(DWORD x, DWORD y, IDirectDrawSurface7* source, RECT* source_rect, DWORD flags)
{
    RECT whole{};
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        Surface* src = live(s, source);
        if (!src)
            return DDERR_INVALIDOBJECT;
        whole = RECT{0, 0, LONG(src->width_), LONG(src->height_)};
    }
    const RECT& from = source_rect ? *source_rect : whole;
    // Bounded first, so that the destination's corners cannot overflow.
    const auto bounded = [](LONG v) { return v >= 0 && v <= LONG(kMaxDisplayDimension); };
    if (x > kMaxDisplayDimension || y > kMaxDisplayDimension || !bounded(from.left) || !bounded(from.top) ||
        !bounded(from.right) || !bounded(from.bottom) || from.right < from.left || from.bottom < from.top)
        return DDERR_INVALIDRECT;
    RECT to{LONG(x), LONG(y), LONG(x) + (from.right - from.left), LONG(y) + (from.bottom - from.top)};
    RECT copy = from;
    return Blt(&to, source, &copy, flags, nullptr);
}

// The destination must be a live primary of the same device, and exactly one of DDOVER_SHOW and
// DDOVER_HIDE must be set. A hide is recorded as an update with shown false. The screen rectangle
// is checked as rgb32 so that no pixel grouping applies. Only the low value of the colour key is
// kept.
HRESULT Surface::UpdateOverlay(RECT* source_rect, IDirectDrawSurface7* destination, RECT* destination_rect,
                               DWORD flags, DDOVERLAYFX* effects)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (kind_ != Kind::overlay)
        return DDERR_NOTAOVERLAYSURFACE;
    spend_overlay_loss(s);
    if (lost_)
        return DDERR_SURFACELOST;
    Surface* primary = live(s, destination);
    if (!primary || primary->kind_ != Kind::primary || primary->device_ != device_)
        return DDERR_INVALIDSURFACETYPE;
    const bool show = flags & DDOVER_SHOW;
    if (show == bool(flags & DDOVER_HIDE))
        return DDERR_INVALIDPARAMS;
    OverlayUpdate update;
    if (show) {
        const auto from = rect_in(source_rect, width_, height_, format_);
        // The overlay engine scales into any rectangle of the screen, but only onto the screen.
        const auto to = rect_in(destination_rect, primary->width_, primary->height_, DisplayFormat::rgb32);
        if (!from || !to)
            return DDERR_INVALIDRECT;
        update.shown = true;
        update.source = to_rect(*from);
        update.destination = to_rect(*to);
        if (flags & DDOVER_KEYDESTOVERRIDE) {
            if (!effects || effects->dwSize != sizeof *effects)
                return DDERR_INVALIDPARAMS;
            update.destination_key = true;
            update.key = effects->dckDestColorkey.dwColorSpaceLowValue;
        }
    }
    // Bounded, since a program that follows its window with the overlay updates it all day.
    auto& updates = s.devices[device_].updates;
    // Once kOverlayUpdatesKept updates are stored, the oldest is dropped for each new one.
    if (updates.size() == kOverlayUpdatesKept)
        updates.erase(updates.begin());
    updates.push_back(update);
    return DD_OK;
}

HRESULT Surface::IsLost()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (kind_ == Kind::overlay)
        spend_overlay_loss(s);
    return lost_ ? DDERR_SURFACELOST : DD_OK;
}

// Clears the loss for any kind of surface without spending a pending overlay loss, and it leaves
// the pixels as they were.
HRESULT Surface::Restore()
{
    if (fault_on("ddraw.restore"))
        return DDERR_GENERIC;
    std::lock_guard<std::mutex> lock(state().mutex);
    lost_ = false;
    return DD_OK;
}

// *out is cleared before the other checks, so every failure leaves it null. A primary takes the
// display's size and format, and the width and height in desc are not used for it. An offscreen
// surface without a pixel format gets the display's format. An overlay needs an explicit UYVY
// format, overlay hardware and no other overlay on the device, even one from another DirectDraw.
HRESULT DirectDraw::CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** out, void* outer)
{
    if (!out)
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (!desc || desc->dwSize != sizeof *desc || !(desc->dwFlags & DDSD_CAPS) || outer)
        return DDERR_INVALIDPARAMS;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!cooperative_)
        return DDERR_NOCOOPERATIVELEVELSET;
    const DisplayDevice& display = s.config.devices[device_];
    const DWORD caps = desc->ddsCaps.dwCaps;
    const bool sized = (desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) == (DDSD_WIDTH | DDSD_HEIGHT);
    Kind kind;
    DisplayFormat format = display.format;
    uint32_t width = display.width, height = display.height;
    if (caps & DDSCAPS_PRIMARYSURFACE) {
        if (has_primary_)
            return DDERR_PRIMARYSURFACEALREADYEXISTS;
        kind = Kind::primary;
    } else if (caps & (DDSCAPS_OVERLAY | DDSCAPS_OFFSCREENPLAIN)) {
        kind = caps & DDSCAPS_OVERLAY ? Kind::overlay : Kind::offscreen;
        if (!sized)
            return DDERR_INVALIDPARAMS;
        width = desc->dwWidth;
        height = desc->dwHeight;
        if (desc->dwFlags & DDSD_PIXELFORMAT) {
            const auto f = recognise(desc->ddpfPixelFormat);
            if (!f)
                return DDERR_INVALIDPIXELFORMAT;
            format = *f;
        } else if (kind == Kind::overlay) {
            return DDERR_INVALIDPIXELFORMAT;
        }
        // For example, a YV12 offscreen surface 641 pixels wide is refused because its width is
        // odd.
        if (width == 0 || height == 0 || width > kMaxDisplayDimension || height > kMaxDisplayDimension ||
            width % x_step(format) || height % y_step(format))
            return DDERR_INVALIDPARAMS;
        if (kind == Kind::overlay) {
            if (!display.overlay)
                return DDERR_NOOVERLAYHW;
            if (format != DisplayFormat::uyvy)
                return DDERR_INVALIDPIXELFORMAT;
            if (s.devices[device_].overlay)
                return DDERR_OUTOFCAPS;
            if (fault_on("ddraw.overlay_create"))
                return DDERR_OUTOFVIDEOMEMORY;
        }
    } else {
        return DDERR_INVALIDPARAMS;
    }
    auto* surface = new Surface(this, device_, kind, format, width, height);
    if (!surface->place(s)) {
        surface->discard(); // never placed: nothing else to undo
        return DDERR_OUTOFVIDEOMEMORY;
    }
    if (kind == Kind::primary)
        has_primary_ = true;
    ++refs_; // the surface keeps its DirectDraw object
    *out = surface;
    return DD_OK;
}

// The new object starts with one reference for the caller and is counted in directdraws until
// release_locked removes it.
IDirectDraw7* create_directdraw(State& s, size_t device)
{
    ++s.directdraws;
    return new DirectDraw(device);
}

// The device index goes into the last two bytes of Data4, high byte first, so index 1 ends in
// 0x00, 0x01.
GUID device_guid(size_t index)
{
    return GUID{0x51D0D150u,
                0x4442,
                0x4D51,
                {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, uint8_t(index >> 8), uint8_t(index)}};
}

// Takes a snapshot of the counters under the lock.
LiveObjects live_objects()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return LiveObjects{s.directdraws, s.surfaces.size(), s.locked_surfaces, s.surface_bytes};
}

std::vector<OverlayUpdate> overlay_updates(size_t device)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return device < s.devices.size() ? s.devices[device].updates : std::vector<OverlayUpdate>{};
}

// Empty when the device has no overlay or the overlay is lost. The placement comes from the latest
// update, even a hide, and only when there are pixels.
OverlayPicture overlay_picture(size_t device)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    OverlayPicture picture;
    if (device >= s.devices.size() || !s.devices[device].overlay)
        return picture;
    s.devices[device].overlay->copy_picture(picture);
    if (!picture.pixels.empty() && !s.devices[device].updates.empty())
        picture.placement = s.devices[device].updates.back();
    return picture;
}

} // namespace ddraw

using ddraw::state;

HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, void* context, DWORD flags)
{
    if (!callback)
        return DDERR_INVALIDPARAMS;
    // The callback may create objects, so it runs without the state's lock.
    const size_t count = ddraw::display_config().devices.size();
    // Without DDENUM_ATTACHEDSECONDARYDEVICES only the first device is listed.
    const size_t listed = (flags & DDENUM_ATTACHEDSECONDARYDEVICES) ? count : std::min<size_t>(count, 1);
    for (size_t i = 0; i < listed; ++i) {
        GUID guid = ddraw::device_guid(i);
        std::string description = i == 0 ? "Primary Display Driver" : "Display " + std::to_string(i + 1);
        std::string driver = "display" + std::to_string(i + 1);
        // Monitor handles are just index + 1. The first device is passed with a null GUID as the
        // primary, and a callback returning false stops the listing.
        auto* monitor = reinterpret_cast<HMONITOR>(uintptr_t(i + 1));
        if (!callback(i == 0 ? nullptr : &guid, description.data(), driver.data(), context, monitor))
            break;
    }
    return DD_OK;
}

// A null guid selects device 0. A GUID is searched for only from device 1 upward, so
// device_guid(0) and any unknown GUID leave device equal to the count and get
// DDERR_INVALIDDIRECTDRAWGUID. With no devices, a null guid fails too.
HRESULT DirectDrawCreateEx(GUID* guid, void** object, const GUID& iid, void* outer)
{
    if (!object)
        return DDERR_INVALIDPARAMS;
    *object = nullptr;
    if (!(iid == IID_IDirectDraw7) || outer)
        return DDERR_INVALIDPARAMS;
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    size_t device = 0;
    if (guid) {
        for (device = 1; device < s.config.devices.size(); ++device)
            if (*guid == ddraw::device_guid(device))
                break;
    }
    if (device >= s.config.devices.size())
        return DDERR_INVALIDDIRECTDRAWGUID;
    *object = ddraw::create_directdraw(s, device);
    return DD_OK;
}

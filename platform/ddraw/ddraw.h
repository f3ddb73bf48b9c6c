// DirectDraw 7 as the board SDK uses it: enumeration of the display devices, a DirectDraw object per
// device, primary surfaces, UYVY overlays in video memory, off-screen surfaces, lock, description,
// rectangle copies and overlay placement.
//
// Written from what our code expects of DirectDraw, not from its headers: the record layouts hold
// only the fields our code reads or writes, and flag and error values are this stand-in's own
// (except the enumeration flags, whose value 5 the SDK passes as a number). Code that uses the
// names below reads as it would against the original.
//
// Surface memory is the machine's RAM (PhysicalMemory::allocate_dma: contiguous, below 4 GB), so
// the simulated DSP writes pixels into a surface by the physical address that the page lock of a
// locked surface reports, and a test reads them back through Lock.
//
// Contract:
// - Objects are reference counted. A surface holds a reference on the DirectDraw object that made
//   it, so the object lives until its last surface is released; live_objects() counts both kinds
//   and the bytes of surface memory, so a test sees every leak.
// - A surface must be unlocked before it is locked again, copied or released-to-zero; a lock of a
//   locked surface answers DDERR_SURFACEBUSY.
// - Each display device has one frame buffer (shared by every primary surface made on it, as every
//   DirectDraw object on one card shows the same screen) and at most one overlay at a time (the
//   card has one overlay engine). The overlay of a device without overlay hardware is refused
//   with DDERR_NOOVERLAYHW.
// - UpdateOverlay shows an overlay only at a destination rectangle that lies wholly on its primary
//   surface, from a non-empty source rectangle inside the overlay; every accepted update is
//   recorded (overlay_updates()).
// - Fault knobs (machine description `fault` lines, machine-wide): ddraw.lock (every Lock fails
//   with DDERR_GENERIC), ddraw.overlay_create (overlay creation fails with DDERR_OUTOFVIDEOMEMORY),
//   ddraw.overlay_lost (the next overlay operation finds every live overlay lost, as after a mode
//   change; the knob is then spent), ddraw.restore (Restore and RestoreAllSurfaces fail with
//   DDERR_GENERIC).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ddraw/display_config.h"
#include "platform/win32/windows.h"

struct GUID
{
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
bool operator==(const GUID& a, const GUID& b);

struct RECT
{
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

using HMONITOR = void*;

constexpr DWORD MAKEFOURCC(char a, char b, char c, char d)
{
    return DWORD(uint8_t(a)) | DWORD(uint8_t(b)) << 8 | DWORD(uint8_t(c)) << 16 | DWORD(uint8_t(d)) << 24;
}

// Results.
#define DD_OK 0
#define DDERR_GENERIC static_cast<HRESULT>(0x80DD0001u)
#define DDERR_INVALIDPARAMS static_cast<HRESULT>(0x80DD0002u)
#define DDERR_INVALIDOBJECT static_cast<HRESULT>(0x80DD0003u)
#define DDERR_INVALIDDIRECTDRAWGUID static_cast<HRESULT>(0x80DD0004u)
#define DDERR_NOCOOPERATIVELEVELSET static_cast<HRESULT>(0x80DD0005u)
#define DDERR_PRIMARYSURFACEALREADYEXISTS static_cast<HRESULT>(0x80DD0006u)
#define DDERR_NOOVERLAYHW static_cast<HRESULT>(0x80DD0007u)
#define DDERR_OUTOFCAPS static_cast<HRESULT>(0x80DD0008u)
#define DDERR_OUTOFVIDEOMEMORY static_cast<HRESULT>(0x80DD0009u)
#define DDERR_INVALIDPIXELFORMAT static_cast<HRESULT>(0x80DD000Au)
#define DDERR_INVALIDRECT static_cast<HRESULT>(0x80DD000Bu)
#define DDERR_SURFACEBUSY static_cast<HRESULT>(0x80DD000Cu)
#define DDERR_NOTLOCKED static_cast<HRESULT>(0x80DD000Du)
#define DDERR_SURFACELOST static_cast<HRESULT>(0x80DD000Eu)
#define DDERR_NOSTRETCHHW static_cast<HRESULT>(0x80DD000Fu)
#define DDERR_NOTAOVERLAYSURFACE static_cast<HRESULT>(0x80DD0010u)
#define DDERR_INVALIDSURFACETYPE static_cast<HRESULT>(0x80DD0011u)

// DirectDrawEnumerateExA flags; the primary display is always listed.
#define DDENUM_ATTACHEDSECONDARYDEVICES 0x1u
#define DDENUM_DETACHEDSECONDARYDEVICES 0x2u
#define DDENUM_NONDISPLAYDEVICES 0x4u
#define DDENUMRET_CANCEL 0
#define DDENUMRET_OK 1

#define DDSCL_NORMAL 0x8u

// DDSURFACEDESC2::dwFlags: which fields are valid.
#define DDSD_CAPS 0x1u
#define DDSD_HEIGHT 0x2u
#define DDSD_WIDTH 0x4u
#define DDSD_PITCH 0x8u
#define DDSD_LPSURFACE 0x10u
#define DDSD_PIXELFORMAT 0x20u

// DDSCAPS2::dwCaps.
#define DDSCAPS_OFFSCREENPLAIN 0x1u
#define DDSCAPS_OVERLAY 0x2u
#define DDSCAPS_PRIMARYSURFACE 0x4u
#define DDSCAPS_SYSTEMMEMORY 0x8u
#define DDSCAPS_VIDEOMEMORY 0x10u

// DDPIXELFORMAT::dwFlags.
#define DDPF_FOURCC 0x1u
#define DDPF_RGB 0x2u

// Lock, Blt, BltFast and UpdateOverlay flags.
#define DDLOCK_WAIT 0x1u
#define DDLOCK_READONLY 0x2u
#define DDLOCK_WRITEONLY 0x4u
#define DDLOCK_NOSYSLOCK 0x8u
#define DDBLT_WAIT 0x1u
#define DDBLTFAST_WAIT 0x1u
#define DDOVER_HIDE 0x1u
#define DDOVER_SHOW 0x2u
#define DDOVER_KEYDESTOVERRIDE 0x4u

struct DDPIXELFORMAT
{
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwFourCC;
    DWORD dwRGBBitCount;
    DWORD dwRBitMask;
    DWORD dwGBitMask;
    DWORD dwBBitMask;
    DWORD dwRGBAlphaBitMask;
};

struct DDSCAPS2
{
    DWORD dwCaps;
    DWORD dwCaps2;
};

struct DDCOLORKEY
{
    DWORD dwColorSpaceLowValue;
    DWORD dwColorSpaceHighValue;
};

// A caller sets dwSize to sizeof(DDSURFACEDESC2); any other size is refused.
struct DDSURFACEDESC2
{
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    LONG lPitch;
    void* lpSurface; // set by Lock: the first byte of the locked rectangle
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS2 ddsCaps;
};

struct DDOVERLAYFX
{
    DWORD dwSize;
    DDCOLORKEY dckDestColorkey;
};

class IDirectDrawSurface7
{
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD flags, HANDLE event) = 0;
    virtual HRESULT Unlock(RECT* rect) = 0;
    virtual HRESULT GetSurfaceDesc(DDSURFACEDESC2* desc) = 0;
    // Copies a rectangle of `source` (null rectangles: the whole surface) of the same pixel format
    // and size; the stand-in does not stretch.
    virtual HRESULT Blt(RECT* destination_rect, IDirectDrawSurface7* source, RECT* source_rect, DWORD flags,
                        void* effects) = 0;
    virtual HRESULT BltFast(DWORD x, DWORD y, IDirectDrawSurface7* source, RECT* source_rect,
                            DWORD flags) = 0;
    // On an overlay: place it over `destination` (a primary surface of the same device).
    virtual HRESULT UpdateOverlay(RECT* source_rect, IDirectDrawSurface7* destination, RECT* destination_rect,
                                  DWORD flags, DDOVERLAYFX* effects) = 0;
    virtual HRESULT IsLost() = 0;
    virtual HRESULT Restore() = 0;

protected:
    virtual ~IDirectDrawSurface7() = default;
};

class IDirectDraw7
{
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    virtual HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** surface, void* outer) = 0;
    virtual HRESULT RestoreAllSurfaces() = 0;

protected:
    virtual ~IDirectDraw7() = default;
};

extern const GUID IID_IDirectDraw7;

extern "C" {
using LPDDENUMCALLBACKEXA = BOOL (*)(GUID* guid, char* description, char* driver_name, void* context,
                                     HMONITOR monitor);
HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, void* context, DWORD flags);
// guid: null for the primary display, else a GUID the enumeration gave.
HRESULT DirectDrawCreateEx(GUID* guid, void** object, const GUID& iid, void* outer);
}

namespace ddraw {

// The GUID the enumeration reports for display device `index` (1 and up; the primary has none).
GUID device_guid(size_t index);

struct LiveObjects
{
    size_t directdraws = 0;
    size_t surfaces = 0;
    size_t locked_surfaces = 0;
    uint64_t surface_bytes = 0;
};
LiveObjects live_objects();

// One accepted UpdateOverlay call of an overlay on display `device`.
struct OverlayUpdate
{
    bool shown = false;
    RECT source{};
    RECT destination{};
    bool destination_key = false;
    DWORD key = 0;
};
// The accepted updates since the configuration was installed (or the process started), oldest
// first; only the latest kOverlayUpdatesKept are kept.
inline constexpr size_t kOverlayUpdatesKept = 1024;
std::vector<OverlayUpdate> overlay_updates(size_t device);

// What the overlay engine of display `device` shows, for a presenter of the screen: the overlay's
// UYVY pixels and the latest accepted update. A copy, so the caller holds no lock; empty pixels
// when the display has no overlay or it is lost.
struct OverlayPicture
{
    uint32_t width = 0, height = 0, pitch = 0;
    std::vector<uint8_t> pixels;
    OverlayUpdate placement; // shown = false until an update shows the overlay
};
OverlayPicture overlay_picture(size_t device);

} // namespace ddraw

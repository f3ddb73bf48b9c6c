// What tests that show an overlay need from the DirectDraw stand-in: display 0's primary surface
// and a UYVY overlay, made as the SDK makes them for live video and shown under a colour key.
#pragma once

#include "platform/ddraw/ddraw.h"

namespace ddraw::testing {

class OverlaySurfaces
{
public:
    OverlaySurfaces() = default;
    OverlaySurfaces(const OverlaySurfaces&) = delete;
    OverlaySurfaces& operator=(const OverlaySurfaces&) = delete;
    ~OverlaySurfaces() { release(); }

    // The primary and a width x height UYVY overlay; false, with nothing held, when either cannot
    // be made.
    bool create(unsigned width, unsigned height)
    {
        release();
        void* object = nullptr;
        if (DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr) != DD_OK)
            return false;
        dd_ = static_cast<IDirectDraw7*>(object);
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        d.dwFlags = DDSD_CAPS;
        d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        if (dd_->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL) != DD_OK ||
            dd_->CreateSurface(&d, &primary_, nullptr) != DD_OK) {
            release();
            return false;
        }
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        d.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY;
        d.dwWidth = width;
        d.dwHeight = height;
        d.ddpfPixelFormat.dwSize = sizeof d.ddpfPixelFormat;
        d.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
        d.ddpfPixelFormat.dwFourCC = MAKEFOURCC('U', 'Y', 'V', 'Y');
        if (dd_->CreateSurface(&d, &overlay_, nullptr) != DD_OK) {
            release();
            return false;
        }
        return true;
    }

    // The whole overlay shown scaled into `to` wherever the primary holds `key` (in the primary's
    // format).
    HRESULT show(const RECT& to, DWORD key)
    {
        DDOVERLAYFX fx{};
        fx.dwSize = sizeof fx;
        fx.dckDestColorkey.dwColorSpaceLowValue = fx.dckDestColorkey.dwColorSpaceHighValue = key;
        RECT destination = to;
        return overlay_->UpdateOverlay(nullptr, primary_, &destination, DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE,
                                       &fx);
    }

    void release()
    {
        if (overlay_)
            overlay_->Release();
        if (primary_)
            primary_->Release();
        if (dd_)
            dd_->Release();
        overlay_ = primary_ = nullptr;
        dd_ = nullptr;
    }

    IDirectDrawSurface7* primary() const { return primary_; }
    IDirectDrawSurface7* overlay() const { return overlay_; }

private:
    IDirectDraw7* dd_ = nullptr;
    IDirectDrawSurface7* primary_ = nullptr;
    IDirectDrawSurface7* overlay_ = nullptr;
};

} // namespace ddraw::testing

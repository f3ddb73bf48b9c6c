#include "sdk/bringup/display_devices.h"

#include <cstdio>
#include <cstring>

#include "platform/win32/windows.h"
#include "sdk/QMBAPI.h"
#include "sdk/core/config.h"
#include "sdk/dspman/dspman.h"

namespace qmb::bringup {
namespace {

using core::kLevelError;

// Stand-ins for a surface that cannot be locked: an address and format the user measured.
constexpr core::IntKey kVgaPhys{"vgaPhys", 0, INT32_MIN, INT32_MAX, core::OutOfRange::keep};
constexpr core::IntKey kVgaPitch{"vgaPitch", -1, INT32_MIN, INT32_MAX, core::OutOfRange::keep};
constexpr core::IntKey kVgaFormat{"vgaFormat", -1, INT32_MIN, INT32_MAX, core::OutOfRange::keep};
constexpr core::IntKey kVgaBitDepth{"vgaBitDepth", -1, INT32_MIN, INT32_MAX, core::OutOfRange::keep};
constexpr core::IntKey kVgaWidth{"vgaWidth", -1, INT32_MIN, INT32_MAX, core::OutOfRange::keep};
constexpr core::IntKey kVgaHeight{"vgaHeight", -1, INT32_MIN, INT32_MAX, core::OutOfRange::keep};

constexpr DWORD kEnumerateFlags = DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_NONDISPLAYDEVICES; // 5

void* as_pointer(uint64_t value)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

struct Enumeration
{
    std::array<DisplayDevice, kMaxDisplayDevices>* devices;
    int* count;
    core::DebugLog* log;
};

BOOL enumerated(GUID* guid, char*, char*, void* context, HMONITOR)
{
    auto& e = *static_cast<Enumeration*>(context);
    if (*e.count >= kMaxDisplayDevices)
        return DDENUMRET_CANCEL;
    DisplayDevice& d = (*e.devices)[static_cast<size_t>(*e.count)];
    d = DisplayDevice{};
    if (guid == nullptr) {
        d.primary_display = true;
        e.log->verbose("VGA=%d, GUID=NULL\n", *e.count);
    } else {
        d.guid = *guid;
        wchar_t text[40];
        std::swprintf(text, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid->Data1,
                      guid->Data2, guid->Data3, guid->Data4[0], guid->Data4[1], guid->Data4[2],
                      guid->Data4[3], guid->Data4[4], guid->Data4[5], guid->Data4[6], guid->Data4[7]);
        e.log->verbose("VGA=%d, GUID=%ls\n", *e.count, text);
    }
    ++*e.count;
    return DDENUMRET_OK;
}

// The RGB formats by bit count; 16 bits are told apart by the green mask (5-5-5 has 0x03E0), so a
// 5-5-5 screen is not painted as 5-6-5.
uint32_t rgb_code(const DDPIXELFORMAT& pf)
{
    switch (pf.dwRGBBitCount) {
    case 16:
        return pf.dwGBitMask == 0x03E0 ? kFormatRgb555 : kFormatRgb565;
    case 24:
        return kFormatRgb24;
    case 32:
        return kFormatRgb32;
    default:
        return 0;
    }
}

} // namespace

int describe_surface(IDirectDrawSurface7* surface, SurfaceRecord& record, bool fallback, core::DebugLog& log)
{
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    const HRESULT locked = surface->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_NOSYSLOCK, nullptr);
    if (locked != DD_OK) {
        log.line(kLevelError, "Direct draw lock surface[%p] error[%p]", static_cast<void*>(surface),
                 as_pointer(static_cast<uint32_t>(locked)));
        record.address = static_cast<uint32_t>(core::read_config_int(kVgaPhys, log));
        record.pitch = static_cast<uint32_t>(core::read_config_int(kVgaPitch, log));
        record.format = static_cast<uint32_t>(core::read_config_int(kVgaFormat, log));
        record.bit_depth = static_cast<uint32_t>(core::read_config_int(kVgaBitDepth, log));
        record.width = static_cast<uint16_t>(core::read_config_int(kVgaWidth, log));
        record.height = static_cast<uint16_t>(core::read_config_int(kVgaHeight, log));
        if (fallback && record.address != 0 && record.pitch != 0xFFFFFFFFu && record.format != 0xFFFFFFFFu &&
            record.bit_depth != 0xFFFFFFFFu) {
            log.line(kLevelError, "Using INI file VGA address 0x%X\n", record.address);
            return 0;
        }
        log.line(kLevelError, "Invalid INI file VGA parameters\n");
        record.address = 0;
        return QMB_ERR_VGA_ADDRESS;
    }
    const uint32_t bytes = static_cast<uint32_t>(desc.lPitch) * desc.dwHeight;
    uint32_t physical = 0;
    const uint32_t st = dspmanXlateAddress(desc.lpSurface, bytes, &physical);
    log.line(kLevelError, "surface[%p] linear[%p] physical[%p] ret[%d] width[%d] height[%d]",
             static_cast<void*>(surface), desc.lpSurface, as_pointer(physical), static_cast<int>(st),
             static_cast<int>(desc.dwWidth), static_cast<int>(desc.dwHeight));
    record.pitch = static_cast<uint32_t>(desc.lPitch);
    record.width = static_cast<uint16_t>(desc.dwWidth);
    record.height = static_cast<uint16_t>(desc.dwHeight);
    record.address = st == 0 ? physical : 0;
    const DDPIXELFORMAT& pf = desc.ddpfPixelFormat;
    record.format = 0;
    record.bit_depth = 0;
    if (pf.dwFlags & DDPF_RGB) {
        record.bit_depth = pf.dwRGBBitCount;
        record.format = rgb_code(pf);
    } else if (pf.dwFlags & DDPF_FOURCC) {
        if (pf.dwFourCC == MAKEFOURCC('Y', '8', '0', '0') || pf.dwFourCC == MAKEFOURCC('R', 'A', 'W', '8')) {
            record.bit_depth = 8;
            record.format = kFormatY800;
        } else if (pf.dwFourCC == MAKEFOURCC('Y', 'V', '1', '2')) {
            record.bit_depth = 12;
            record.format = kFormatYv12;
        } else if (pf.dwFourCC == MAKEFOURCC('U', 'Y', 'V', 'Y')) {
            record.bit_depth = 16;
            record.format = kFormatUyvy;
        }
    }
    if (const HRESULT r = surface->Unlock(nullptr); r != DD_OK)
        log.line(kLevelError, "unlock surface[%p] error[%p]", static_cast<void*>(surface),
                 as_pointer(static_cast<uint32_t>(r)));
    return 0;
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
    if (uses_++ > 0)
        return count_;
    count_ = 0;
    Enumeration e{&devices_, &count_, &log};
    if (const HRESULT r = DirectDrawEnumerateExA(enumerated, &e, kEnumerateFlags); r != DD_OK)
        log.line(kLevelError, "Direct draw enumerate error[%p]\n", as_pointer(static_cast<uint32_t>(r)));
    if (count_ == 0)
        log.line(kLevelError, "Direct draw found no VGA devices\n");
    for (int i = 0; i < count_; ++i) {
        DisplayDevice& d = devices_[static_cast<size_t>(i)];
        void* object = nullptr;
        if (const HRESULT r =
                DirectDrawCreateEx(d.primary_display ? nullptr : &d.guid, &object, IID_IDirectDraw7, nullptr);
            r != DD_OK) {
            log.line(kLevelError, "Direct draw create[%d] error[%p]", i,
                     as_pointer(static_cast<uint32_t>(r)));
            continue;
        }
        d.ddraw = static_cast<IDirectDraw7*>(object);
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
    if (uses_ == 0)
        return;
    if (--uses_ == 0)
        release_all();
}

void DisplayDevices::release_all()
{
    for (DisplayDevice& d : devices_) {
        if (d.overlay != nullptr && d.primary != nullptr)
            d.overlay->UpdateOverlay(nullptr, d.primary, nullptr, DDOVER_HIDE, nullptr);
        if (d.overlay != nullptr)
            d.overlay->Release();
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

} // namespace qmb::bringup

/*
 * Tests DirectDraw end to end on a freshly described machine: listing and opening displays,
 * primary surfaces in machine RAM, the lock rules, rectangle copies across every plane, overlay
 * creation, placement, recording, loss and restore, and refused configurations. Each test starts
 * from the default display configuration that SetUp installs. Each test must release all it made,
 * because TearDown fails on any live object, locked surface, surface byte or DMA block left
 * behind. Fixture helpers build surface descriptions and wrap the calls that most tests expect to
 * succeed.
 */
#include "platform/ddraw/ddraw.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vboard/machine.h"

namespace {

using ddraw::DisplayConfig;
using ddraw::DisplayDevice;
using ddraw::DisplayFormat;
using vboard::Machine;

class DirectDraw : public ::testing::Test
{
protected:
    // The machine's Install is held for the whole test. The default configuration goes in before
    // any object exists, because an install is refused while objects are live.
    void SetUp() override
    {
        machine_ = Machine::from_text("board TOKAQ7\n");
        install_ = std::make_unique<Machine::Install>(*machine_);
        ASSERT_TRUE(ddraw::install_display_config(DisplayConfig{}));
    }
    // The leak checks run before install_ is reset, so they still see this machine's memory.
    // live_dma_blocks also catches surface RAM that was never returned, even when the counters
    // agree.
    void TearDown() override
    {
        const ddraw::LiveObjects live = ddraw::live_objects();
        EXPECT_EQ(live.directdraws, 0u);
        EXPECT_EQ(live.surfaces, 0u);
        EXPECT_EQ(live.locked_surfaces, 0u);
        EXPECT_EQ(live.surface_bytes, 0u);
        EXPECT_EQ(machine_->memory().live_dma_blocks(), 0u);
        install_.reset();
    }

    // Works only while no DirectDraw object or surface is alive; otherwise the install is refused
    // and the assertion fails.
    void use(const std::vector<DisplayDevice>& devices)
    {
        ASSERT_TRUE(ddraw::install_display_config(DisplayConfig{devices}));
    }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function. On
    // failure the helper returns null, and callers assert on that.
    IDirectDraw7* open(GUID* guid = nullptr)
    {
        void* object = nullptr;
        EXPECT_EQ(DirectDrawCreateEx(guid, &object, IID_IDirectDraw7, nullptr), DD_OK);
        auto* dd = static_cast<IDirectDraw7*>(object);
        if (dd) {
            EXPECT_EQ(dd->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL), DD_OK);
        }
        return dd;
    }

    // Only DDSD_CAPS is marked valid, so a primary made from this takes its size and format from
    // the display.
    static DDSURFACEDESC2 desc_of(DWORD caps)
    {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        d.dwFlags = DDSD_CAPS;
        d.ddsCaps.dwCaps = caps;
        return d;
    }
    static DDSURFACEDESC2 sized(DWORD caps, DWORD width, DWORD height, const DDPIXELFORMAT* format = nullptr)
    {
        DDSURFACEDESC2 d = desc_of(caps);
        d.dwFlags |= DDSD_WIDTH | DDSD_HEIGHT;
        d.dwWidth = width;
        d.dwHeight = height;
        if (format) {
            d.dwFlags |= DDSD_PIXELFORMAT;
            d.ddpfPixelFormat = *format;
        }
        return d;
    }
    static DDPIXELFORMAT fourcc(DWORD code)
    {
        DDPIXELFORMAT p{};
        p.dwSize = sizeof p;
        p.dwFlags = DDPF_FOURCC;
        p.dwFourCC = code;
        return p;
    }
    // The description is taken by value, so whatever CreateSurface writes into it stays local. A
    // refusal is checked through `expected`, and the returned pointer should then be null.
    static IDirectDrawSurface7* create(IDirectDraw7* dd, DDSURFACEDESC2 d, HRESULT expected = DD_OK)
    {
        IDirectDrawSurface7* s = nullptr;
        EXPECT_EQ(dd->CreateSurface(&d, &s, nullptr), expected);
        return s;
    }
    static IDirectDrawSurface7* primary(IDirectDraw7* dd)
    {
        return create(dd, desc_of(DDSCAPS_PRIMARYSURFACE));
    }
    static IDirectDrawSurface7* overlay(IDirectDraw7* dd, DWORD width, DWORD height, HRESULT expected = DD_OK)
    {
        const DDPIXELFORMAT uyvy = fourcc(MAKEFOURCC('U', 'Y', 'V', 'Y'));
        return create(dd, sized(DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY, width, height, &uyvy), expected);
    }
    // Locks the whole surface when rect is null. The surface stays locked, so each call needs an
    // Unlock before the next lock, copy or final release.
    static DDSURFACEDESC2 lock(IDirectDrawSurface7* s, RECT* rect = nullptr)
    {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        EXPECT_EQ(s->Lock(rect, &d, DDLOCK_WAIT | DDLOCK_NOSYSLOCK, nullptr), DD_OK);
        return d;
    }

    std::unique_ptr<Machine> machine_;
    std::unique_ptr<Machine::Install> install_;
};

// Collects what the enumeration callback sees; stop_after caps how many devices are taken before
// the callback cancels.
struct Listed
{
    std::vector<bool> null_guid;
    std::vector<GUID> guids;
    size_t stop_after = 100;
};

// Answers CANCEL once the count reaches stop_after. With stop_after 2, the second device is
// recorded and then the enumeration stops.
BOOL record(GUID* guid, char*, char*, void* context, HMONITOR)
{
    auto* l = static_cast<Listed*>(context);
    l->null_guid.push_back(guid == nullptr);
    l->guids.push_back(guid ? *guid : GUID{});
    return l->null_guid.size() < l->stop_after ? DDENUMRET_OK : DDENUMRET_CANCEL;
}

TEST_F(DirectDraw, EnumerationListsThePrimaryWithoutGuidAndSecondariesOnlyWhenAsked)
{
    // Three displays. The middle one is 800x600 in 5-6-5, and it has no overlay hardware, as the
    // refused overlay below shows.
    use({DisplayDevice{}, DisplayDevice{800, 600, DisplayFormat::rgb565, false}, DisplayDevice{}});
    struct Case
    {
        DWORD flags;
        size_t stop_after;
        size_t listed;
    } cases[] = {{0, 100, 1}, {5, 100, 3}, {DDENUM_ATTACHEDSECONDARYDEVICES, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Listed l;
        l.stop_after = c.stop_after;
        ASSERT_EQ(DirectDrawEnumerateExA(record, &l, c.flags), DD_OK);
        ASSERT_EQ(l.null_guid.size(), c.listed);
        // Only the first entry, the primary, comes without a GUID.
        for (size_t i = 0; i < c.listed; ++i)
            EXPECT_EQ(l.null_guid[i], i == 0) << i;
    }
    Listed l;
    ASSERT_EQ(DirectDrawEnumerateExA(record, &l, 5), DD_OK);
    // The two secondaries get distinct GUIDs.
    EXPECT_FALSE(l.guids[1] == l.guids[2]);
    EXPECT_EQ(DirectDrawEnumerateExA(nullptr, nullptr, 5), DDERR_INVALIDPARAMS);

    // The GUID the enumeration gave opens that display: its screen is 800x600 in 5-6-5.
    IDirectDraw7* dd = open(&l.guids[1]);
    ASSERT_NE(dd, nullptr);
    IDirectDrawSurface7* screen = primary(dd);
    ASSERT_NE(screen, nullptr);
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    ASSERT_EQ(screen->GetSurfaceDesc(&d), DD_OK);
    EXPECT_EQ(d.dwWidth, 800u);
    EXPECT_EQ(d.dwHeight, 600u);
    EXPECT_EQ(d.ddpfPixelFormat.dwRBitMask, 0xF800u);
    EXPECT_EQ(overlay(dd, 320, 240, DDERR_NOOVERLAYHW), nullptr);
    screen->Release();
    dd->Release();

    // Index 7 is beyond the three configured displays. The out pointer is preset to non-null to
    // show that a refused create clears it.
    GUID unknown = ddraw::device_guid(7);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(DirectDrawCreateEx(&unknown, &object, IID_IDirectDraw7, nullptr), DDERR_INVALIDDIRECTDRAWGUID);
    EXPECT_EQ(object, nullptr);
}

TEST_F(DirectDraw, PrimaryIsContiguousMachineRamThatTheBoardWritesByPhysicalAddress)
{
    // The pixel-format fields each display format must report. RGB formats give a bit count and
    // red mask, and FOURCC formats give only the code. bytes_per_pixel is that of the first plane.
    struct Case
    {
        DisplayFormat format;
        DWORD flags, fourcc, bits, red;
        uint32_t bytes_per_pixel;
    } cases[] = {
        {DisplayFormat::rgb565, DDPF_RGB, 0, 16, 0xF800, 2},
        {DisplayFormat::rgb555, DDPF_RGB, 0, 16, 0x7C00, 2},
        {DisplayFormat::rgb24, DDPF_RGB, 0, 24, 0xFF0000, 3},
        {DisplayFormat::rgb32, DDPF_RGB, 0, 32, 0xFF0000, 4},
        {DisplayFormat::yv12, DDPF_FOURCC, MAKEFOURCC('Y', 'V', '1', '2'), 0, 0, 1},
        {DisplayFormat::uyvy, DDPF_FOURCC, MAKEFOURCC('U', 'Y', 'V', 'Y'), 0, 0, 2},
        {DisplayFormat::y800, DDPF_FOURCC, MAKEFOURCC('Y', '8', '0', '0'), 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ddraw::display_format_name(c.format)));
        use({DisplayDevice{720, 576, c.format, true}});
        IDirectDraw7* dd = open();
        IDirectDrawSurface7* screen = primary(dd);
        ASSERT_NE(screen, nullptr);
        DDSURFACEDESC2 d = lock(screen);
        EXPECT_EQ(d.ddpfPixelFormat.dwFlags, c.flags);
        EXPECT_EQ(d.ddpfPixelFormat.dwFourCC, c.fourcc);
        EXPECT_EQ(d.ddpfPixelFormat.dwRGBBitCount, c.bits);
        EXPECT_EQ(d.ddpfPixelFormat.dwRBitMask, c.red);
        EXPECT_EQ(d.dwWidth, 720u);
        EXPECT_EQ(d.dwHeight, 576u);
        ASSERT_GE(uint32_t(d.lPitch), 720 * c.bytes_per_pixel);
        // The luma plane is pitch times 576 lines. YV12 adds two chroma planes of half pitch and
        // half the lines, giving 1.5 times that. Every other format has the factor 2/2, one plane.
        const size_t bytes = size_t(d.lPitch) * 576 * (c.format == DisplayFormat::yv12 ? 3 : 2) / 2;
        // One physical range for the whole surface, chroma planes included.
        const auto phys = machine_->memory().physical_address(d.lpSurface);
        ASSERT_TRUE(phys.has_value());
        // ram_pointer over the whole byte range gives back the lock pointer, so the surface is one
        // contiguous physical range.
        ASSERT_EQ(machine_->memory().ram_pointer(*phys, bytes), d.lpSurface);
        const uint32_t last = uint32_t(*phys + bytes - 1);
        // Writes by physical address, as the board does, and reads back through the lock pointer.
        // This checks that both views share the surface's last byte and the first byte of pixel
        // (719, 575).
        machine_->memory().write8(last, 0x5A);
        machine_->memory().write8(*phys + 575 * d.lPitch + 719 * c.bytes_per_pixel, 0xA5);
        EXPECT_EQ(static_cast<uint8_t*>(d.lpSurface)[bytes - 1], 0x5A);
        EXPECT_EQ(static_cast<uint8_t*>(d.lpSurface)[575 * d.lPitch + 719 * c.bytes_per_pixel], 0xA5);
        EXPECT_EQ(screen->Unlock(nullptr), DD_OK);
        screen->Release();
        dd->Release();
    }
}

TEST_F(DirectDraw, SurfacesNeedTheCooperativeLevelAndOneScreenServesEveryPrimary)
{
    void* object = nullptr;
    ASSERT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DD_OK);
    auto* first = static_cast<IDirectDraw7*>(object);
    // Without SetCooperativeLevel, surface creation is refused.
    EXPECT_EQ(create(first, desc_of(DDSCAPS_PRIMARYSURFACE), DDERR_NOCOOPERATIVELEVELSET), nullptr);
    ASSERT_EQ(first->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL), DD_OK);
    IDirectDrawSurface7* a = primary(first);
    // A second primary on the same object is refused, but a second object gets its own.
    EXPECT_EQ(create(first, desc_of(DDSCAPS_PRIMARYSURFACE), DDERR_PRIMARYSURFACEALREADYEXISTS), nullptr);
    IDirectDraw7* second = open();
    IDirectDrawSurface7* b = primary(second);
    const DDSURFACEDESC2 da = lock(a);
    ASSERT_EQ(a->Unlock(nullptr), DD_OK);
    const DDSURFACEDESC2 db = lock(b);
    ASSERT_EQ(b->Unlock(nullptr), DD_OK);
    // Both primaries show the one frame buffer of the display.
    EXPECT_EQ(da.lpSurface, db.lpSurface);

    // A surface keeps its DirectDraw object: releasing the object first leaves it alive.
    EXPECT_EQ(first->Release(), 1u);
    EXPECT_EQ(ddraw::live_objects().directdraws, 2u);
    // The frame buffer stays while another primary shows it.
    EXPECT_EQ(a->Release(), 0u);
    EXPECT_EQ(ddraw::live_objects().directdraws, 1u);
    EXPECT_EQ(machine_->memory().physical_address(db.lpSurface).has_value(), true);
    // Refused because objects are still alive.
    EXPECT_FALSE(ddraw::install_display_config(DisplayConfig{}));
    b->Release();
    second->Release();
}

TEST_F(DirectDraw, LockHandsOutTheRectangleOnceUntilUnlocked)
{
    IDirectDraw7* dd = open();
    IDirectDrawSurface7* screen = primary(dd);
    // whole stays locked across the busy and double-unlock checks below.
    const DDSURFACEDESC2 whole = lock(screen);
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    EXPECT_EQ(screen->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
    EXPECT_EQ(screen->Unlock(nullptr), DD_OK);
    EXPECT_EQ(screen->Unlock(nullptr), DDERR_NOTLOCKED);

    // The expected offset assumes 4 bytes per pixel on the default display: 3 rows of pitch plus
    // 10 pixels, 40 bytes.
    RECT r{10, 3, 20, 8};
    const DDSURFACEDESC2 part = lock(screen, &r);
    EXPECT_EQ(static_cast<uint8_t*>(part.lpSurface),
              static_cast<uint8_t*>(whole.lpSurface) + 3 * whole.lPitch + 10 * 4);
    EXPECT_EQ(screen->Unlock(nullptr), DD_OK);

    struct Bad
    {
        RECT rect;
    } bad[] = {{{-1, 0, 4, 4}}, {{0, 0, 1025, 4}}, {{0, 0, 4, 769}}, {{5, 5, 5, 9}}, {{0, 9, 4, 5}}};
    for (Bad& b : bad)
        EXPECT_EQ(screen->Lock(&b.rect, &d, DDLOCK_WAIT, nullptr), DDERR_INVALIDRECT) << b.rect.left;
    // A dwSize other than sizeof(DDSURFACEDESC2) is refused.
    d.dwSize = 12;
    EXPECT_EQ(screen->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_INVALIDPARAMS);
    d.dwSize = sizeof d;
    machine_->set_fault("ddraw.lock", "1");
    EXPECT_EQ(screen->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_GENERIC);
    machine_->set_fault("ddraw.lock", "");
    // None of the failed locks left the surface locked.
    EXPECT_EQ(ddraw::live_objects().locked_surfaces, 0u);
    screen->Release();
    dd->Release();
}

// Fills a surface's bytes with a pattern that names the byte's offset.
void fill(IDirectDrawSurface7* s, size_t bytes)
{
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    for (size_t i = 0; i < bytes; ++i)
        static_cast<uint8_t*>(d.lpSurface)[i] = uint8_t(i * 7 + i / 251);
    ASSERT_EQ(s->Unlock(nullptr), DD_OK);
}

TEST_F(DirectDraw, BltCopiesARectangleOfEveryPlane)
{
    // A YV12 surface holds a luma plane, then V and U planes of half pitch and half height.
    use({DisplayDevice{64, 32, DisplayFormat::yv12, true}});
    IDirectDraw7* dd = open();
    IDirectDrawSurface7* screen = primary(dd);
    const DDPIXELFORMAT yv12 = fourcc(MAKEFOURCC('Y', 'V', '1', '2'));
    IDirectDrawSurface7* copy = create(dd, sized(DDSCAPS_OFFSCREENPLAIN, 16, 8, &yv12));
    ASSERT_NE(copy, nullptr);
    const DDSURFACEDESC2 sd = lock(screen);
    ASSERT_EQ(screen->Unlock(nullptr), DD_OK);
    // Fills luma (pitch*32) plus two chroma planes of pitch/2 * 16 each, 1.5 * pitch * 32 bytes in
    // all.
    fill(screen, size_t(sd.lPitch) * 32 * 3 / 2);

    RECT from{6, 4, 22, 12};
    // The 16 by 8 rectangle at (6, 4) matches the copy's size, so no stretching is needed. Its
    // chroma starts at (3, 2) in each chroma plane.
    ASSERT_EQ(copy->BltFast(0, 0, screen, &from, DDBLTFAST_WAIT), DD_OK);
    const DDSURFACEDESC2 cd = lock(copy);
    const auto* src = static_cast<const uint8_t*>(sd.lpSurface);
    const auto* dst = static_cast<const uint8_t*>(cd.lpSurface);
    const size_t sp = size_t(sd.lPitch), dp = size_t(cd.lPitch);
    for (size_t y = 0; y < 8; ++y)
        for (size_t x = 0; x < 16; ++x)
            ASSERT_EQ(dst[y * dp + x], src[(4 + y) * sp + 6 + x]) << x << "," << y;
    // V then U, each half the pitch and half the lines.
    for (size_t plane = 0; plane < 2; ++plane) {
        // The V plane starts after the luma lines: sp*32 in the source and dp*8 in the copy. U
        // follows one half-pitch plane later, 16 or 4 chroma lines on.
        const uint8_t* sc = src + sp * 32 + plane * (sp / 2) * 16;
        const uint8_t* dc = dst + dp * 8 + plane * (dp / 2) * 4;
        for (size_t y = 0; y < 4; ++y)
            for (size_t x = 0; x < 8; ++x)
                ASSERT_EQ(dc[y * (dp / 2) + x], sc[(2 + y) * (sp / 2) + 3 + x])
                    << plane << ":" << x << "," << y;
    }
    // copy is still locked from the lock above, so it cannot be a source.
    EXPECT_EQ(screen->Blt(nullptr, copy, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACEBUSY);
    ASSERT_EQ(copy->Unlock(nullptr), DD_OK);

    // This width does not fit a LONG, and the copy must refuse it rather than wrap.
    RECT huge{-2147483647, 0, 2147483647, 8};
    EXPECT_EQ(copy->BltFast(0, 0, screen, &huge, DDBLTFAST_WAIT), DDERR_INVALIDRECT);
    // x near the top of DWORD would wrap when the width is added.
    EXPECT_EQ(copy->BltFast(0xFFFFFFF0u, 0, screen, nullptr, DDBLTFAST_WAIT), DDERR_INVALIDRECT);
    // An odd left edge cannot map onto the 2x2 chroma blocks of YV12.
    RECT odd{5, 4, 21, 12};
    EXPECT_EQ(copy->Blt(nullptr, screen, &odd, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
    RECT larger{0, 0, 32, 16};
    // A 32x16 source into the 16x8 copy would need stretching.
    EXPECT_EQ(copy->Blt(nullptr, screen, &larger, DDBLT_WAIT, nullptr), DDERR_NOSTRETCHHW);
    const DDPIXELFORMAT uyvy = fourcc(MAKEFOURCC('U', 'Y', 'V', 'Y'));
    IDirectDrawSurface7* other = create(dd, sized(DDSCAPS_OFFSCREENPLAIN, 16, 8, &uyvy));
    EXPECT_EQ(other->Blt(nullptr, copy, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDPIXELFORMAT);
    other->Release();
    copy->Release();
    screen->Release();
    dd->Release();
}

TEST_F(DirectDraw, BltWithinOneSurfaceMovesOverlappingRowsIntact)
{
    // 24-bit RGB uses 3 bytes per pixel, so the destination x of 2 lies 6 bytes into the row.
    use({DisplayDevice{32, 16, DisplayFormat::rgb24, false}});
    IDirectDraw7* dd = open();
    IDirectDrawSurface7* screen = primary(dd);
    const DDSURFACEDESC2 d = lock(screen);
    ASSERT_EQ(screen->Unlock(nullptr), DD_OK);
    fill(screen, size_t(d.lPitch) * 16);
    const auto* p = static_cast<const uint8_t*>(d.lpSurface);
    const std::vector<uint8_t> before(p, p + size_t(d.lPitch) * 16);
    // Source rows 0-9 and destination rows 3-12 share seven rows. Comparing with the snapshot
    // taken before the copy shows that every source row was read before it was overwritten.
    RECT from{0, 0, 8, 10}, to{2, 3, 10, 13};
    ASSERT_EQ(screen->Blt(&to, screen, &from, DDBLT_WAIT, nullptr), DD_OK);
    for (size_t y = 0; y < 10; ++y)
        for (size_t x = 0; x < 8 * 3; ++x)
            ASSERT_EQ(p[(3 + y) * d.lPitch + 6 + x], before[y * d.lPitch + x]) << x << "," << y;
    screen->Release();
    dd->Release();
}

TEST_F(DirectDraw, OverlayIsOneUyvySurfacePerDisplayAndEveryUpdateIsRecorded)
{
    IDirectDraw7* dd = open();
    IDirectDrawSurface7* screen = primary(dd);
    const DDPIXELFORMAT yv12 = fourcc(MAKEFOURCC('Y', 'V', '1', '2'));
    // Only UYVY overlays are accepted.
    EXPECT_EQ(create(dd, sized(DDSCAPS_OVERLAY, 400, 300, &yv12), DDERR_INVALIDPIXELFORMAT), nullptr);
    machine_->set_fault("ddraw.overlay_create", "1");
    EXPECT_EQ(overlay(dd, 400, 300, DDERR_OUTOFVIDEOMEMORY), nullptr);
    machine_->set_fault("ddraw.overlay_create", "");
    IDirectDrawSurface7* ovl = overlay(dd, 400, 300);
    ASSERT_NE(ovl, nullptr);
    // A second overlay is refused while the first lives, since the display has one overlay engine.
    EXPECT_EQ(overlay(dd, 400, 300, DDERR_OUTOFCAPS), nullptr);

    // The source lies inside the 400x300 overlay, and the destination inside the default primary.
    RECT src{100, 0, 400, 300}, dst{0, 50, 300, 350};
    DDOVERLAYFX fx{};
    fx.dwSize = sizeof fx;
    fx.dckDestColorkey.dwColorSpaceLowValue = 0x00FF00FF;
    fx.dckDestColorkey.dwColorSpaceHighValue = 0x00FF00FF;
    ASSERT_EQ(ovl->UpdateOverlay(&src, screen, &dst, DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE, &fx), DD_OK);
    // Off the screen's edge, or nothing to show: the card refuses, and nothing is recorded.
    RECT off_left{-400, 0, 0, 300}, off_right{800, 0, 1200, 300}, empty{10, 10, 10, 300};
    for (RECT* r : {&off_left, &off_right, &empty})
        EXPECT_EQ(ovl->UpdateOverlay(&src, screen, r, DDOVER_SHOW, nullptr), DDERR_INVALIDRECT) << r->left;
    // The surface called must be an overlay.
    EXPECT_EQ(screen->UpdateOverlay(nullptr, screen, nullptr, DDOVER_HIDE, nullptr),
              DDERR_NOTAOVERLAYSURFACE);
    // The destination must be a primary surface.
    EXPECT_EQ(ovl->UpdateOverlay(nullptr, ovl, nullptr, DDOVER_HIDE, nullptr), DDERR_INVALIDSURFACETYPE);
    // A hide with null rectangles is accepted and recorded.
    ASSERT_EQ(ovl->UpdateOverlay(nullptr, screen, nullptr, DDOVER_HIDE, nullptr), DD_OK);

    const auto updates = ddraw::overlay_updates(0);
    // Only the show and the hide were accepted; refused calls leave no record.
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_TRUE(updates[0].shown);
    EXPECT_EQ(updates[0].source.left, 100);
    EXPECT_EQ(updates[0].destination.top, 50);
    EXPECT_EQ(updates[0].destination.right, 300);
    EXPECT_TRUE(updates[0].destination_key);
    EXPECT_EQ(updates[0].key, 0x00FF00FFu);
    EXPECT_FALSE(updates[1].shown);

    // Released, the display's overlay engine is free again.
    ovl->Release();
    // The released overlay freed the engine, so a new one of another size is accepted.
    ovl = overlay(dd, 720, 576);
    ASSERT_NE(ovl, nullptr);
    ovl->Release();
    screen->Release();
    dd->Release();
}

TEST_F(DirectDraw, OverlayPictureIsTheOverlaysPixelsWithItsLatestPlacement)
{
    IDirectDraw7* dd = open();
    IDirectDrawSurface7* screen = primary(dd);
    // No overlay exists yet, so there are no pixels.
    EXPECT_TRUE(ddraw::overlay_picture(0).pixels.empty());
    IDirectDrawSurface7* ovl = overlay(dd, 64, 32);
    ASSERT_NE(ovl, nullptr);
    DDSURFACEDESC2 d = lock(ovl);
    // UYVY takes 2 bytes per pixel, so a 64-pixel line is 128 bytes and 127 is its last byte; the
    // pitch may be larger.
    static_cast<uint8_t*>(d.lpSurface)[size_t(d.lPitch) * 31 + 127] = 0xAB; // last byte of the last line
    ASSERT_EQ(ovl->Unlock(nullptr), DD_OK);
    // Unlocking alone does not show the overlay.
    EXPECT_FALSE(ddraw::overlay_picture(0).placement.shown);
    // A 128 by 64 destination for the whole 64 by 32 overlay (null source): placement at twice the
    // size is accepted.
    RECT to{10, 20, 138, 84};
    ASSERT_EQ(ovl->UpdateOverlay(nullptr, screen, &to, DDOVER_SHOW, nullptr), DD_OK);

    const ddraw::OverlayPicture picture = ddraw::overlay_picture(0);
    EXPECT_EQ(picture.width, 64u);
    EXPECT_EQ(picture.height, 32u);
    // The copy covers pitch times height bytes, padding included.
    ASSERT_EQ(picture.pixels.size(), size_t(picture.pitch) * 32);
    EXPECT_EQ(picture.pixels[size_t(picture.pitch) * 31 + 127], 0xAB);
    EXPECT_TRUE(picture.placement.shown);
    EXPECT_EQ(picture.placement.destination.right, 138);
    // Index 1 does not exist under the default single display.
    EXPECT_TRUE(ddraw::overlay_picture(1).pixels.empty()); // no such display

    ovl->Release();
    // Once the overlay is released, the picture is empty again.
    EXPECT_TRUE(ddraw::overlay_picture(0).pixels.empty());
    screen->Release();
    dd->Release();
}

TEST_F(DirectDraw, ALostOverlayRefusesWorkUntilRestored)
{
    IDirectDraw7* dd = open();
    IDirectDrawSurface7* screen = primary(dd);
    IDirectDrawSurface7* ovl = overlay(dd, 352, 288);
    ASSERT_NE(ovl, nullptr);
    // The knob loses the overlay at the next overlay operation, here the IsLost below, and is then
    // spent.
    machine_->set_fault("ddraw.overlay_lost", "1");
    // The loss touches only overlays.
    EXPECT_EQ(screen->IsLost(), DD_OK); // the screen itself survives
    EXPECT_EQ(ovl->IsLost(), DDERR_SURFACELOST);
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    EXPECT_EQ(ovl->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_SURFACELOST);
    EXPECT_EQ(ovl->UpdateOverlay(nullptr, screen, nullptr, DDOVER_SHOW, nullptr), DDERR_SURFACELOST);
    machine_->set_fault("ddraw.restore", "1");
    // With the restore fault set, the restore fails and the overlay stays lost.
    EXPECT_EQ(dd->RestoreAllSurfaces(), DDERR_GENERIC);
    EXPECT_EQ(ovl->IsLost(), DDERR_SURFACELOST);
    machine_->set_fault("ddraw.restore", "");
    EXPECT_EQ(dd->RestoreAllSurfaces(), DD_OK);
    // The loss happened once: restored, the overlay works again.
    EXPECT_EQ(ovl->IsLost(), DD_OK);
    EXPECT_EQ(ovl->UpdateOverlay(nullptr, screen, nullptr, DDOVER_SHOW, nullptr), DD_OK);
    ovl->Release();
    screen->Release();
    dd->Release();
}

TEST_F(DirectDraw, ConfigurationsThatCannotBeShownAreRefused)
{
    // Zero width, height over the maximum, odd width in UYVY, odd height in YV12, and one device
    // more than allowed.
    const std::vector<DisplayDevice> bad[] = {
        {DisplayDevice{0, 768, DisplayFormat::rgb32, true}},
        {DisplayDevice{1024, ddraw::kMaxDisplayDimension + 1, DisplayFormat::rgb32, true}},
        {DisplayDevice{721, 576, DisplayFormat::uyvy, true}},
        {DisplayDevice{720, 575, DisplayFormat::yv12, true}},
        std::vector<DisplayDevice>(ddraw::kMaxDisplayDevices + 1),
    };
    for (const auto& devices : bad)
        EXPECT_FALSE(ddraw::install_display_config(DisplayConfig{devices})) << devices.size();
    // The refused installs left the single-device configuration from SetUp in place.
    EXPECT_EQ(ddraw::display_config().devices.size(), 1u);
    EXPECT_EQ(ddraw::display_format_from_name("rgb555"), DisplayFormat::rgb555);
    // Names match case-sensitively.
    EXPECT_EQ(ddraw::display_format_from_name("RGB555"), std::nullopt);

    // A PC without a display: nothing to enumerate, no object for the primary.
    use({});
    Listed l;
    ASSERT_EQ(DirectDrawEnumerateExA(record, &l, 5), DD_OK);
    EXPECT_TRUE(l.null_guid.empty());
    void* object = nullptr;
    // With no display, a null GUID has no primary to open.
    EXPECT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DDERR_INVALIDDIRECTDRAWGUID);
}

} // namespace

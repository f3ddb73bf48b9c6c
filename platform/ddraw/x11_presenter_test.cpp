// The presenter on an X screen of the test's own (Xvfb): the overlay shows where a window has the
// colour key, scaled into its destination, and nowhere else, inside a window manager's frame too
// and while the window moves and shrinks; pixels a window paints over are left alone; a hidden
// overlay shows nothing. The expected colours are the ITU-R BT.601 studio-range
// values of white, black, red and green, within rounding.
#include "platform/ddraw/x11_presenter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/ddraw/display_config.h"
#include "platform/ddraw/testing/overlay_surfaces.h"
#include "platform/ddraw/testing/x11_presenter_thread.h"
#include "vboard/machine.h"

namespace {

using ddraw::DisplayConfig;
using ddraw::DisplayDevice;
using ddraw::DisplayFormat;
using Rgb = std::array<int, 3>;

struct Uyvy
{
    uint8_t y, u, v;
};
constexpr Uyvy kWhite{235, 128, 128}, kBlack{16, 128, 128}, kRed{81, 90, 240}, kGreen{145, 54, 34},
    kBlue{41, 240, 110};

constexpr unsigned long kKey = 0xF8011F;  // the video area's colour, 24-bit
constexpr unsigned long kGrey = 0x404040; // a window's own colour beside it

class Presenter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (the test runs under xvfb-run)";
        machine_ = vboard::Machine::from_text("board TOKAQ7\n");
        install_ = std::make_unique<vboard::Machine::Install>(*machine_);
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        // A key-coloured window at (100, 100), 400 x 300, whose right half is another window of
        // its own colour.
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = kKey;
        page_ = XCreateWindow(display_, DefaultRootWindow(display_), 100, 100, 400, 300, 0, CopyFromParent,
                              InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        a.background_pixel = kGrey;
        side_ = XCreateWindow(display_, page_, 200, 0, 200, 300, 0, CopyFromParent, InputOutput,
                              CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapWindow(display_, side_);
        XMapWindow(display_, page_);
        XSync(display_, False);
    }
    void TearDown() override
    {
        surfaces_.release();
        if (display_) {
            XDestroyWindow(display_, page_);
            XCloseDisplay(display_);
        }
        install_.reset();
    }

    void use(DisplayFormat format)
    {
        DisplayDevice device;
        device.format = format;
        ASSERT_TRUE(ddraw::install_display_config(DisplayConfig{{device}}));
        ASSERT_TRUE(surfaces_.create(720, 480));
    }

    // The overlay as four cameras: white, black, red and green quadrants (or one colour).
    void paint(const std::array<Uyvy, 4>& quadrants)
    {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        ASSERT_EQ(surfaces_.overlay()->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
        auto* rows = static_cast<uint8_t*>(d.lpSurface);
        for (uint32_t y = 0; y < d.dwHeight; ++y)
            for (uint32_t x = 0; x < d.dwWidth; x += 2) {
                const Uyvy& c = quadrants[(y >= d.dwHeight / 2 ? 2 : 0) + (x >= d.dwWidth / 2 ? 1 : 0)];
                uint8_t* pair = rows + size_t(y) * size_t(d.lPitch) + x * 2;
                pair[0] = c.u;
                pair[1] = c.y;
                pair[2] = c.v;
                pair[3] = c.y;
            }
        ASSERT_EQ(surfaces_.overlay()->Unlock(nullptr), DD_OK);
    }

    HRESULT show(DWORD key) { return surfaces_.show({100, 100, 500, 400}, key); }

    // The overlay of these cameras shown over the key window on a 32-bit primary, and a presenter;
    // null when either cannot be had.
    std::unique_ptr<ddraw::X11Presenter> showing(const std::array<Uyvy, 4>& quadrants)
    {
        DisplayDevice device;
        device.format = DisplayFormat::rgb32;
        if (!ddraw::install_display_config(DisplayConfig{{device}}) || !surfaces_.create(720, 480))
            return nullptr;
        paint(quadrants);
        return show(kKey) == DD_OK ? ddraw::X11Presenter::connect() : nullptr;
    }

    Rgb at(int x, int y)
    {
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return {-1, -1, -1};
        const unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
    }

    static void expect_near(const Rgb& got, const Rgb& want, const char* where)
    {
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], want[i], 3) << where << " component " << i;
    }

    std::unique_ptr<vboard::Machine> machine_;
    std::unique_ptr<vboard::Machine::Install> install_;
    Display* display_ = nullptr;
    Window page_ = 0, side_ = 0;
    ddraw::testing::OverlaySurfaces surfaces_;
};

TEST_F(Presenter, OverlayShowsScaledWhereTheScreenHasTheKeyAndNowhereElse)
{
    auto presenter = showing({kWhite, kBlack, kRed, kGreen});
    ASSERT_NE(presenter, nullptr);
    const Rgb left_of_it = at(99, 150);
    ASSERT_TRUE(presenter->present());

    // The 720 x 480 overlay fills 400 x 300 at (100, 100); the key shows only in its left half,
    // which holds the left cameras.
    expect_near(at(150, 150), {255, 255, 255}, "top left");
    expect_near(at(150, 350), {255, 0, 0}, "bottom left");
    expect_near(at(299, 249), {255, 255, 255}, "last key pixel of the top half");
    EXPECT_EQ(at(350, 150), (Rgb{0x40, 0x40, 0x40})) << "the other window keeps its colour";
    EXPECT_EQ(at(450, 350), (Rgb{0x40, 0x40, 0x40}));
    EXPECT_EQ(at(99, 150), left_of_it) << "nothing left of the destination";

    // The next picture replaces the video the presenter drew, where no window painted since.
    paint({kBlue, kBlue, kBlue, kBlue});
    GC gc = XCreateGC(display_, page_, 0, nullptr);
    XSetForeground(display_, gc, 0x123456);
    XFillRectangle(display_, page_, gc, 0, 0, 20, 20); // a window paints over the video's corner
    XFreeGC(display_, gc);
    XSync(display_, False);
    ASSERT_TRUE(presenter->present());
    expect_near(at(150, 150), {0, 0, 255}, "next picture");
    expect_near(at(150, 350), {0, 0, 255}, "next picture");
    EXPECT_EQ(at(105, 105), (Rgb{0x12, 0x34, 0x56})) << "what a window painted over the video stays";
    EXPECT_EQ(at(350, 150), (Rgb{0x40, 0x40, 0x40}));

    // Hidden, the overlay shows nothing more.
    ASSERT_EQ(surfaces_.overlay()->UpdateOverlay(nullptr, surfaces_.primary(), nullptr, DDOVER_HIDE, nullptr),
              DD_OK);
    EXPECT_FALSE(presenter->present());
}

// Under a window manager the application's window sits inside the manager's frame: the video goes
// into the window that holds the destination, not into the frame around it.
TEST_F(Presenter, KeyWindowInsideAFrameShowsTheVideo)
{
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x202020;
    const Window frame =
        XCreateWindow(display_, DefaultRootWindow(display_), 90, 70, 420, 340, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XReparentWindow(display_, page_, frame, 10, 30);
    XMapWindow(display_, frame);
    XSync(display_, False);
    auto presenter = showing({kWhite, kBlack, kRed, kGreen});
    ASSERT_NE(presenter, nullptr);
    ASSERT_TRUE(presenter->present());
    expect_near(at(150, 150), {255, 255, 255}, "top left");
    expect_near(at(150, 350), {255, 0, 0}, "bottom left");
    EXPECT_EQ(at(350, 150), (Rgb{0x40, 0x40, 0x40})) << "the window's child keeps its colour";
    EXPECT_EQ(at(95, 150), (Rgb{0x20, 0x20, 0x20})) << "the frame keeps its colour";
    XReparentWindow(display_, page_, DefaultRootWindow(display_), 100, 100);
    XDestroyWindow(display_, frame);
}

// A window that moves and shrinks while the presenter runs, as the application's window does when
// its user drags it: the application moves the overlay only after the window has moved, and the
// presenter may be in the middle of a picture when the window goes. Video lands only where the
// window shows the key, wherever the window is by then; nothing of it stays on the desktop or on
// the window's other parts.
TEST_F(Presenter, VideoStaysInsideTheKeyedWindowWhileItMovesAndShrinks)
{
    auto presenter = showing({kGreen, kGreen, kGreen, kGreen});
    ASSERT_NE(presenter, nullptr);
    struct Place
    {
        int x, y;
        unsigned width, height;
    };
    Place place{100, 100, 400, 300};
    {
        ddraw::testing::PresentingThread presenting(*presenter);
        // Each step the window goes on moving, or shrinking, a pixel at a time for as long as one
        // whole picture of the presenter takes, so that some of it falls between the presenter's
        // look at the window and its drawing.
        for (int step = 0; step < 12; ++step) {
            presenting.wait_for_a_whole_picture();
            const int seen = presenting.pictures();
            for (int moves = 0; moves < 30 && presenting.pictures() == seen; ++moves) {
                place = step % 2 ? Place{place.x + 1, place.y + 1, place.width, place.height}
                                 : Place{place.x, place.y, place.width - 1, place.height - 1};
                XMoveResizeWindow(display_, page_, place.x, place.y, place.width, place.height);
                XSync(display_, False);
                EXPECT_EQ(
                    surfaces_.show(
                        {place.x, place.y, place.x + LONG(place.width), place.y + LONG(place.height)}, kKey),
                    DD_OK);
            }
        }
        presenting.wait_for_a_whole_picture(); // one at the window's last place
    }

    // The key shows only in the window's left 200 columns: the rest is its grey child.
    XImage* screen =
        XGetImage(display_, DefaultRootWindow(display_), 0, 0,
                  unsigned(DisplayWidth(display_, DefaultScreen(display_))),
                  unsigned(DisplayHeight(display_, DefaultScreen(display_))), AllPlanes, ZPixmap);
    ASSERT_NE(screen, nullptr);
    int inside = 0, outside = 0;
    for (int y = 0; y < screen->height; ++y)
        for (int x = 0; x < screen->width; ++x) {
            const unsigned long p = XGetPixel(screen, x, y);
            if ((p >> 16 & 0xFF) > 60 || (p >> 8 & 0xFF) < 200 || (p & 0xFF) > 60)
                continue; // not the video's green
            const bool keyed =
                x >= place.x && x < place.x + 200 && y >= place.y && y < place.y + int(place.height);
            ++(keyed ? inside : outside);
        }
    XDestroyImage(screen);
    EXPECT_EQ(outside, 0) << "video pixels outside the window's key";
    EXPECT_GT(inside, 200 * int(place.height) * 9 / 10) << "the video where the window shows the key";
}

// The SDK hands the overlay the key in the primary surface's format; the presenter compares the
// screen in that format.
TEST_F(Presenter, KeyIsComparedInThePrimarysPixelFormat)
{
    const struct
    {
        DisplayFormat format;
        DWORD key; // 0xF8011F as that format holds it
    } cases[] = {
        {DisplayFormat::rgb32, 0xF8011F},
        {DisplayFormat::rgb24, 0xF8011F},
        {DisplayFormat::rgb565, 0xF803},
        {DisplayFormat::rgb555, 0x7C03},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(ddraw::display_format_name(c.format)));
        use(c.format);
        paint({kGreen, kGreen, kGreen, kGreen});
        ASSERT_EQ(show(c.key), DD_OK);
        auto presenter = ddraw::X11Presenter::connect();
        ASSERT_NE(presenter, nullptr);
        ASSERT_TRUE(presenter->present());
        expect_near(at(200, 200), {0, 255, 0}, "key area");
        EXPECT_EQ(at(350, 200), (Rgb{0x40, 0x40, 0x40}));
        // The screen back to the key for the next format.
        XClearWindow(display_, page_);
        XSync(display_, False);
        surfaces_.release();
    }
}

} // namespace

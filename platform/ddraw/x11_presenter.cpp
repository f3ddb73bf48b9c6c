#include "platform/ddraw/x11_presenter.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/ddraw/display_config.h"

namespace ddraw {

struct X11Presenter::Connection
{
    Display* display = nullptr;
    Window root = 0;
    GC gc = nullptr;
    int width = 0, height = 0;
};

namespace {

constexpr unsigned long kNothingDrawn = ~0ul; // no pixel of a 24- or 32-bit screen has this value

int mask_shift(unsigned long mask)
{
    int n = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++n;
    }
    return n;
}

// One colour of the screen's pixels, worked out once from its mask: components are scaled to and
// from 8 bits whatever the mask's width.
struct ColourField
{
    unsigned long mask;
    int shift;
    unsigned long max;

    explicit ColourField(unsigned long m) : mask(m), shift(mask_shift(m)), max(m >> mask_shift(m)) {}
    uint32_t get(unsigned long pixel) const
    {
        return max ? uint32_t(((pixel & mask) >> shift) * 255 / max) : 0;
    }
    unsigned long put(uint32_t value) const { return ((value * max + 127) / 255) << shift & mask; }
};

// The screen's colour as the primary surface holds it, to compare with the key, which the SDK has
// converted to the primary's format.
uint32_t primary_word(DisplayFormat format, uint32_t r, uint32_t g, uint32_t b)
{
    switch (format) {
    case DisplayFormat::rgb565:
        return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
    case DisplayFormat::rgb555:
        return (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
    default:
        return r << 16 | g << 8 | b;
    }
}

uint32_t clamp_byte(int v)
{
    return uint32_t(std::clamp(v, 0, 255));
}

// One overlay pixel (UYVY, ITU-R BT.601 studio range) as red, green, blue.
void overlay_rgb(const OverlayPicture& overlay, uint32_t x, uint32_t y, uint32_t& r, uint32_t& g, uint32_t& b)
{
    const uint8_t* pair = &overlay.pixels[size_t(y) * overlay.pitch + size_t(x / 2) * 4];
    const int u = pair[0] - 128, v = pair[2] - 128;
    const int c = 298 * ((x & 1 ? pair[3] : pair[1]) - 16);
    r = clamp_byte((c + 409 * v + 128) >> 8);
    g = clamp_byte((c - 100 * u - 208 * v + 128) >> 8);
    b = clamp_byte((c + 516 * u + 128) >> 8);
}

bool same(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

} // namespace

std::unique_ptr<X11Presenter> X11Presenter::connect()
{
    if (!std::getenv("DISPLAY"))
        return nullptr;
    auto x = std::make_unique<Connection>();
    x->display = XOpenDisplay(nullptr);
    if (!x->display)
        return nullptr;
    x->root = DefaultRootWindow(x->display);
    XWindowAttributes attributes;
    XGetWindowAttributes(x->display, x->root, &attributes);
    x->width = attributes.width;
    x->height = attributes.height;
    // Drawn through every window on the screen, as the overlay engine shows over them all.
    XGCValues values{};
    values.subwindow_mode = IncludeInferiors;
    x->gc = XCreateGC(x->display, x->root, GCSubwindowMode, &values);
    return std::unique_ptr<X11Presenter>(new X11Presenter(std::move(x)));
}

X11Presenter::X11Presenter(std::unique_ptr<Connection> connection) : x_(std::move(connection)) {}

X11Presenter::~X11Presenter()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    XFreeGC(x_->display, x_->gc);
    XCloseDisplay(x_->display);
}

bool X11Presenter::present()
{
    const DisplayConfig config = display_config();
    if (config.devices.empty())
        return false;
    const OverlayPicture overlay = overlay_picture(0);
    const OverlayUpdate& at = overlay.placement;
    if (overlay.pixels.empty() || !at.shown)
        return false;
    // The overlay engine shows only on the screen; the X screen may be smaller than the primary.
    RECT on_screen{std::max<LONG>(at.destination.left, 0), std::max<LONG>(at.destination.top, 0),
                   std::min<LONG>(at.destination.right, x_->width),
                   std::min<LONG>(at.destination.bottom, x_->height)};
    if (on_screen.right <= on_screen.left || on_screen.bottom <= on_screen.top)
        return false;
    const int width = on_screen.right - on_screen.left, height = on_screen.bottom - on_screen.top;
    XImage* image = XGetImage(x_->display, x_->root, on_screen.left, on_screen.top, unsigned(width),
                              unsigned(height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    if (!same(on_screen, drawn_rect_)) {
        drawn_rect_ = on_screen;
        drawn_.assign(size_t(width) * size_t(height), kNothingDrawn);
    }
    const LONG dst_w = at.destination.right - at.destination.left;
    const LONG dst_h = at.destination.bottom - at.destination.top;
    const LONG src_w = at.source.right - at.source.left;
    const LONG src_h = at.source.bottom - at.source.top;
    const DisplayFormat format = config.devices[0].format;
    const ColourField red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
    // Only the pixels drawn go back to the screen, a run of a line at a time: the rest of the
    // image is the screen as it was read, and a window may have painted there since.
    int run = -1; // the first pixel of the run being drawn on the current line
    auto end_run = [&](int y, int end) {
        if (run >= 0)
            XPutImage(x_->display, x_->root, x_->gc, image, run, y, on_screen.left + run, on_screen.top + y,
                      unsigned(end - run), 1);
        run = -1;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            unsigned long& drawn = drawn_[size_t(y) * size_t(width) + size_t(x)];
            const bool keyed = !at.destination_key || primary_word(format, red.get(pixel), green.get(pixel),
                                                                   blue.get(pixel)) == at.key;
            if (!keyed && pixel != drawn) {
                drawn = kNothingDrawn;
                end_run(y, x);
                continue;
            }
            // The overlay scaled from its source rectangle into the destination, nearest pixel.
            const LONG dx = on_screen.left + x - at.destination.left,
                       dy = on_screen.top + y - at.destination.top;
            const uint32_t sx = uint32_t(at.source.left + dx * src_w / dst_w);
            const uint32_t sy = uint32_t(at.source.top + dy * src_h / dst_h);
            if (sx >= overlay.width || sy >= overlay.height) {
                end_run(y, x);
                continue;
            }
            uint32_t r, g, b;
            overlay_rgb(overlay, sx, sy, r, g, b);
            drawn = red.put(r) | green.put(g) | blue.put(b);
            XPutPixel(image, x, y, drawn);
            if (run < 0)
                run = x;
        }
        end_run(y, width);
    }
    XSync(x_->display, False);
    XDestroyImage(image);
    return true;
}

void X11Presenter::run(unsigned period_ms)
{
    thread_ = std::thread([this, period_ms] {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            lock.unlock();
            present();
            lock.lock();
            wake_.wait_for(lock, std::chrono::milliseconds(period_ms), [this] { return stop_; });
        }
    });
}

void start_x11_presenter()
{
    // Made once, at the boot; destroyed with the process's static objects, which stops its
    // thread before the X connection closes. It reads only the stand-in's state, which lives on.
    static std::unique_ptr<X11Presenter> presenter = [] {
        std::unique_ptr<X11Presenter> p = X11Presenter::connect();
        if (p)
            p->run(100); // ten pictures a second: enough to watch, and light on a loaded machine
        return p;
    }();
}

} // namespace ddraw

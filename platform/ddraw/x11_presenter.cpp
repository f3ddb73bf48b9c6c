#include "platform/ddraw/x11_presenter.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/ddraw/display_config.h"
#include "platform/ddraw/x11_presenter_pixels.h"

namespace ddraw {

struct X11Presenter::Connection
{
    Display* display = nullptr;
    Window root = 0;
    GC gc = nullptr;
    int width = 0, height = 0, depth = 0;
};

namespace {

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

// Holds every other client of the X server off while the presenter looks at a window and draws
// into it: no move, resize or painting of the window's own can come in between, so the video goes
// only where the window shows the key as it stands.
class ServerGrab
{
public:
    explicit ServerGrab(Display* display) : display_(display) { XGrabServer(display_); }
    ~ServerGrab()
    {
        XUngrabServer(display_);
        XFlush(display_);
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

private:
    Display* display_;
};

// A window as its parent places it: the outer rectangle (border included), in the parent's
// coordinates, and whether it shows on the screen.
struct Placed
{
    PixelArea outer;
    int border = 0, depth = 0;
    bool shown = false;
};

Placed placed(Display* display, Window window)
{
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, window, &a))
        return {};
    return {{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width},
            a.border_width,
            a.depth,
            a.map_state == IsViewable && a.c_class == InputOutput};
}

// The children of a window, bottom to top.
std::vector<Window> children(Display* display, Window window)
{
    Window root = 0, parent = 0, *list = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &list, &count))
        return {};
    std::vector<Window> out(list, list + count);
    if (list)
        XFree(list);
    return out;
}

PixelArea area_of(const RECT& r)
{
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// What the window shows in the area: its pixels, which of them have the key (in the primary's
// format, as the SDK gives the key), and which other windows hide.
DrawnPixels::Look look_at(XImage& image, const PixelArea& area, const std::vector<PixelArea>& hidden,
                          const OverlayUpdate& at, DisplayFormat format)
{
    const ColourField red(image.red_mask), green(image.green_mask), blue(image.blue_mask);
    const size_t count = size_t(area.width) * size_t(area.height);
    DrawnPixels::Look look{area, std::vector<unsigned long>(count), std::vector<bool>(count, false),
                           std::vector<bool>(count, false)};
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) {
            const size_t i = size_t(y) * size_t(area.width) + size_t(x);
            const unsigned long pixel = XGetPixel(&image, x, y);
            look.pixels[i] = pixel;
            look.keyed[i] = !at.destination_key ||
                            primary_word(format, red.get(pixel), green.get(pixel), blue.get(pixel)) == at.key;
        }
    for (const PixelArea& other : hidden) {
        const PixelArea h = other.intersect(area);
        for (int y = h.y; y < h.y + h.height; ++y)
            for (int x = h.x; x < h.x + h.width; ++x)
                look.covered[size_t(y - area.y) * size_t(area.width) + size_t(x - area.x)] = true;
    }
    return look;
}

// The window drawn into, with its inside's place on the screen.
struct Canvas
{
    Display* display;
    GC gc;
    Window window;
    int x, y;
};

// The overlay scaled from its source rectangle into the destination, nearest pixel, onto the
// pixels chosen; only those go to the window, a run of a line at a time.
void draw_overlay(const Canvas& window, const OverlayPicture& overlay, const PixelArea& area,
                  const std::vector<bool>& draw, XImage& image, DrawnPixels& drawn)
{
    const OverlayUpdate& at = overlay.placement;
    const LONG dst_w = at.destination.right - at.destination.left;
    const LONG dst_h = at.destination.bottom - at.destination.top;
    const LONG src_w = at.source.right - at.source.left;
    const LONG src_h = at.source.bottom - at.source.top;
    const ColourField red(image.red_mask), green(image.green_mask), blue(image.blue_mask);
    int run = -1; // the first pixel of the run being drawn on the current line
    auto end_run = [&](int y, int end) {
        if (run >= 0)
            XPutImage(window.display, window.window, window.gc, &image, run, y, area.x + run, area.y + y,
                      unsigned(end - run), 1);
        run = -1;
    };
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            const LONG dx = window.x + area.x + x - at.destination.left;
            const LONG dy = window.y + area.y + y - at.destination.top;
            const uint32_t sx = uint32_t(at.source.left + dx * src_w / dst_w);
            const uint32_t sy = uint32_t(at.source.top + dy * src_h / dst_h);
            if (!draw[size_t(y) * size_t(area.width) + size_t(x)] || sx >= overlay.width ||
                sy >= overlay.height) {
                end_run(y, x);
                continue;
            }
            uint32_t r, g, b;
            overlay_rgb(overlay, sx, sy, r, g, b);
            const unsigned long pixel = red.put(r) | green.put(g) | blue.put(b);
            XPutPixel(&image, x, y, pixel);
            drawn.drew(area.x + x, area.y + y, pixel);
            if (run < 0)
                run = x;
        }
        end_run(y, area.width);
    }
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
    x->depth = attributes.depth;
    // Drawn into the window that shows the key: its children and the windows above it keep what
    // they show.
    x->gc = XCreateGC(x->display, x->root, 0, nullptr);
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

// The window the overlay's destination lies on, found again at every picture. First the top-level
// window: the one of the last picture while it is still shown and under the destination (a box
// opened over the video does not take its place), else the topmost shown window under the
// destination's middle. Then, as long as one of its children holds all of the destination that
// the window holds, that child: a window manager's frame holds the application's window. Also the
// parts of the window that other windows hide: those above it and its own children.
bool X11Presenter::find_target(const PixelArea& destination, Target& target)
{
    Display* d = x_->display;
    const PixelArea seen = destination.intersect({0, 0, x_->width, x_->height});
    if (seen.empty())
        return false;
    std::vector<Window> level = children(d, x_->root);
    size_t chosen = level.size();
    Placed at;
    for (size_t i = 0; i < level.size() && chosen == level.size(); ++i)
        if (level[i] == top_) {
            at = placed(d, level[i]);
            if (at.shown && !at.outer.intersect(destination).empty())
                chosen = i;
        }
    const PixelArea middle{seen.x + seen.width / 2, seen.y + seen.height / 2, 1, 1};
    for (size_t i = level.size(); i-- > 0 && chosen == level.size();) {
        at = placed(d, level[i]);
        if (at.shown && at.outer.contains(middle))
            chosen = i;
    }
    if (chosen == level.size())
        return false;
    top_ = level[chosen];
    std::vector<PixelArea> hidden; // on the screen
    PixelArea origin{0, 0, 0, 0};  // the parent's inside on the screen
    while (true) {
        const PixelArea outer = at.outer.moved(origin.x, origin.y);
        for (size_t i = chosen + 1; i < level.size(); ++i)
            if (const Placed above = placed(d, level[i]); above.shown)
                hidden.push_back(above.outer.moved(origin.x, origin.y));
        target.window = level[chosen];
        target.x = outer.x + at.border;
        target.y = outer.y + at.border;
        target.width = outer.width - 2 * at.border;
        target.height = outer.height - 2 * at.border;
        const PixelArea inside{target.x, target.y, target.width, target.height};
        const PixelArea wanted = destination.intersect(inside);
        level = children(d, target.window);
        chosen = level.size();
        for (size_t i = level.size(); i-- > 0 && chosen == level.size();) {
            at = placed(d, level[i]);
            if (at.shown && !wanted.empty() && at.outer.moved(inside.x, inside.y).contains(wanted))
                chosen = i;
        }
        if (chosen == level.size())
            break;
        origin = inside;
    }
    if (placed(d, target.window).depth != x_->depth)
        return false;
    for (Window child : level)
        if (const Placed inner = placed(d, child); inner.shown)
            hidden.push_back(inner.outer.moved(target.x, target.y));
    target.hidden.clear();
    for (const PixelArea& h : hidden)
        target.hidden.push_back(h.moved(-target.x, -target.y));
    return true;
}

bool X11Presenter::present()
{
    std::lock_guard lock(present_mutex_);
    const DisplayConfig config = display_config();
    if (config.devices.empty())
        return false;
    const OverlayPicture overlay = overlay_picture(0);
    if (overlay.pixels.empty() || !overlay.placement.shown)
        return false;
    ServerGrab grab(x_->display);
    Target target;
    if (!find_target(area_of(overlay.placement.destination), target))
        return false;
    if (target.window != window_ || target.width != drawn_.width() || target.height != drawn_.height()) {
        window_ = target.window;
        drawn_.reset(target.width, target.height);
    }
    // The destination in the window, as far as the window and the screen reach.
    const PixelArea area = area_of(overlay.placement.destination)
                               .intersect({target.x, target.y, target.width, target.height})
                               .intersect({0, 0, x_->width, x_->height})
                               .moved(-target.x, -target.y);
    if (area.empty())
        return false;
    XImage* image = XGetImage(x_->display, target.window, area.x, area.y, unsigned(area.width),
                              unsigned(area.height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    const std::vector<bool> draw =
        drawn_.choose(look_at(*image, area, target.hidden, overlay.placement, config.devices[0].format));
    draw_overlay({x_->display, x_->gc, target.window, target.x, target.y}, overlay, area, draw, *image,
                 drawn_);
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

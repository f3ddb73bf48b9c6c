/*
 * Helpers shared by the console's in-process GUI tests. run_gui_tests starts the toolkit and
 * activates one event loop. pump, dispatch_until and dispatch_for drive that loop, so they must
 * run inside it. drag_mouse spawns xdotool and keeps dispatching until it exits. pixel_at and the
 * screenshot functions open their own X connection on each call and read the root window.
 * luma_psnr compares a screenshot region with a picture's luma plane.
 */
#include "tools/panomar/testing/gui_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>

#include "base/image/png_writer.h"
#include "base/testing/psnr.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tools::console::gui_test {

void pump()
{
    // Dispatch handles one event, so this loops until none is pending.
    while (wxTheApp->Pending())
        wxTheApp->Dispatch();
    wxTheApp->ProcessPendingEvents(); // what windows left for later (CallAfter), as the loop does
    wxTheApp->ProcessIdle();
}

bool dispatch_until(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        // The 10 ms cap rechecks `done` and the limit even when no event arrives. The active loop
        // must exist: these helpers work only under run_gui_tests.
        wxEventLoopBase::GetActive()->DispatchTimeout(10);
    }
    return true;
}

void dispatch_for(std::chrono::milliseconds time)
{
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until)
        wxEventLoopBase::GetActive()->DispatchTimeout(10);
}

bool drag_mouse(wxPoint from, wxPoint to)
{
    // (10,10) to (30,50) passes through (20,30), so the toolkit sees motion between press and
    // release.
    const wxPoint middle((from.x + to.x) / 2, (from.y + to.y) / 2);
    auto xy = [](wxPoint p) { return std::to_string(p.x) + " " + std::to_string(p.y); };
    // Pauses between the steps: the toolkit takes a press and a release in one dispatch as a click.
    const std::string script = "mousemove " + xy(from) + " sleep 0.2 mousedown 1 sleep 0.2 mousemove " +
                               xy(middle) + " sleep 0.2 mousemove " + xy(to) + " sleep 0.2 mouseup 1";
    std::vector<std::string> args{"xdotool"};
    // Splits the script at each space into argv words. find returns npos for the last word, which
    // min turns into the string's end: "mousemove 10 10" gives three words.
    for (size_t at = 0, end = 0; at < script.size(); at = end + 1) {
        end = std::min(script.find(' ', at), script.size());
        args.push_back(script.substr(at, end - at));
    }
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH; if xdotool cannot be started, nothing is dispatched and false is
    // returned.
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    bool ended = false;
    // A non-blocking waitpid inside dispatch_until keeps the loop handling the drag's events while
    // xdotool runs. `ended` records whether the child was reaped.
    dispatch_until([&] { return ended = waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30));
    if (!ended) {
        // After 30 seconds the child is killed and reaped, so no zombie is left behind.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

wxTreeItemId find_item(wxTreeCtrl* tree, const std::string& label, wxTreeItemId from)
{
    // The root itself is never compared; only its descendants are.
    if (!from.IsOk())
        from = tree->GetRootItem();
    wxTreeItemIdValue cookie;
    for (auto child = tree->GetFirstChild(from, cookie); child.IsOk();
         child = tree->GetNextChild(from, cookie)) {
        // The first match in depth-first order wins, so later items with the same label are never
        // returned.
        if (tree->GetItemText(child).ToStdString() == label)
            return child;
        if (auto inner = find_item(tree, label, child); inner.IsOk())
            return inner;
    }
    // Not found: an id whose IsOk() is false.
    return {};
}

std::array<uint8_t, 3> pixel_at(int x, int y)
{
    std::array<uint8_t, 3> rgb{};
    Display* display = XOpenDisplay(nullptr);
    // With no display the pixel reads as black.
    if (!display)
        return rgb;
    if (XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap)) {
        unsigned long p = XGetPixel(image, 0, 0);
        // Assumes the pixel value is laid out as 0xRRGGBB.
        rgb = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)}; // the 24-bit screen of the test's Xvfb
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return rgb;
}

Screen screenshot(const std::string& name)
{
    pump();
    return screenshot_as_it_stands(name);
}

Screen screenshot_as_it_stands(const std::string& name)
{
    Screen screen;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return screen;
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    // The root window's size is the whole screen.
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
    if (image) {
        screen.width = attributes.width;
        screen.height = attributes.height;
        screen.rgb.resize(size_t(screen.width) * size_t(screen.height) * 3);
        // Counts the mask's trailing zero bits: a red_mask of 0xFF0000 gives 16, and a zero mask
        // gives 0.
        auto shift = [](unsigned long mask) {
            int n = 0;
            while (mask && !(mask & 1)) {
                mask >>= 1;
                ++n;
            }
            return n;
        };
        for (int y = 0; y < screen.height; ++y)
            for (int x = 0; x < screen.width; ++x) {
                unsigned long pixel = XGetPixel(image, x, y);
                uint8_t* out = &screen.rgb[(size_t(y) * size_t(screen.width) + size_t(x)) * 3];
                // Uses the image's own masks, so channel order follows the server's layout; each
                // channel keeps its low 8 bits.
                out[0] = uint8_t((pixel & image->red_mask) >> shift(image->red_mask));
                out[1] = uint8_t((pixel & image->green_mask) >> shift(image->green_mask));
                out[2] = uint8_t((pixel & image->blue_mask) >> shift(image->blue_mask));
            }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    // Written only when a screen was captured.
    if (const char* artifacts = std::getenv("QMB_ARTIFACTS"); artifacts && !screen.rgb.empty()) {
        std::filesystem::create_directories(artifacts);
        image::write_png(
            std::string(artifacts) + "/" + name + ".png",
            {screen.rgb, screen.width, screen.height, size_t(screen.width) * 3, image::PixelLayout::Rgb24});
    }
    return screen;
}

double luma_psnr(const Screen& screen, const wxRect& region, const wxRect& shown,
                 const vboard::Picture& picture)
{
    double error = 0;
    size_t count = 0;
    for (int y = region.GetTop(); y <= region.GetBottom(); ++y)
        for (int x = region.GetLeft(); x <= region.GetRight(); ++x) {
            const uint8_t* p = screen.at(x, y);
            // BT.601 studio range: white (255,255,255) gives (56100+128)/256+16 = 235, and black
            // gives 16.
            const int luma = (66 * p[0] + 129 * p[1] + 25 * p[2] + 128) / 256 + 16;
            // Scales down to the picture's pixel: with `shown` 640 wide over a 320-wide picture,
            // offset 101 gives column 50. `region` must lie inside `shown` for the index to stay
            // in the picture.
            const int sx = (x - shown.x) * picture.width / shown.width;
            const int sy = (y - shown.y) * picture.height / shown.height;
            const int want = picture.y[size_t(sy) * size_t(picture.width) + size_t(sx)];
            error += double(luma - want) * double(luma - want);
            ++count;
        }
    // An empty region gives 0 rather than a division by zero.
    return count ? qmb::test::psnr_of(error, count) : 0.0;
}

int run_gui_tests(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("DISPLAY")) {
        std::printf("SKIPPED: no display (the test runs under xvfb-run)\n");
        // 77 is the exit status that Automake-style test drivers count as skipped.
        return 77;
    }
    wxApp::SetInstance(new wxApp);
    // CallOnInit runs the application's OnInit; a failure there ends the program before any test
    // runs.
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::printf("the toolkit did not start\n");
        return 1;
    }
    wxInitAllImageHandlers();
    // The tests pump this loop themselves: without an active loop the toolkit reports no events.
    wxEventLoop loop;
    // Keeps `loop` active for the scope of RUN_ALL_TESTS; the dispatch helpers' GetActive returns
    // it.
    wxEventLoopActivator active(&loop);
    int result = RUN_ALL_TESTS();
    // OnExit runs before wxEntryCleanup tears the toolkit down.
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}

} // namespace tools::console::gui_test

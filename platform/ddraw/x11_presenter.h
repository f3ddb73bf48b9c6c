// The PC's screen under X. On the original PC the graphics card's overlay engine lays the overlay
// over the screen wherever the screen shows the overlay's colour key; nothing draws it into the
// screen's memory. Here the X display stands for display device 0's screen, and the presenter
// does the overlay engine's part: it lays the shown overlay of display 0 over the window that
// shows the key at the overlay's destination, so that the board's live video is visible, and so
// are screenshots of it.
//
// The video is drawn into that window, never onto the screen as such: X keeps it inside the
// window, below the windows above it and off the window's children. Each picture is laid with the
// X server held for the presenter alone, from its look at the window to its last pixel, so that
// no move, resize or painting of the window comes between, and a pixel is drawn only where the
// window shows the key, or still shows what was drawn there before (x11_presenter_pixels.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/x11_presenter_pixels.h"

namespace ddraw {

class X11Presenter
{
public:
    // Connects to the X display DISPLAY names; null when there is none.
    static std::unique_ptr<X11Presenter> connect();
    ~X11Presenter();
    X11Presenter(const X11Presenter&) = delete;
    X11Presenter& operator=(const X11Presenter&) = delete;

    // Lays the overlay of display 0 over the screen once, as both are now. False when no overlay
    // is shown or no window shows under it. Any thread.
    bool present();

    // Presents at the given period (wall time, as a monitor refreshes) on a thread of its own
    // until the presenter is destroyed.
    void run(unsigned period_ms);

private:
    struct Connection;
    explicit X11Presenter(std::unique_ptr<Connection> connection);

    // The window the video goes into, with its inside on the screen and the parts of it, in its
    // own coordinates, that other windows hide.
    struct Target
    {
        unsigned long window = 0;
        int x = 0, y = 0, width = 0, height = 0;
        std::vector<PixelArea> hidden;
    };
    bool find_target(const PixelArea& destination, Target& target);

    std::unique_ptr<Connection> x_;
    std::mutex present_mutex_; // one picture at a time, on one X connection
    unsigned long top_ = 0;    // the top-level window of the last picture
    unsigned long window_ = 0; // the window of the last picture, it or one inside it
    DrawnPixels drawn_;        // what was drawn into it
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// At the PC's boot: a presenter for the rest of the process when an X display is present.
void start_x11_presenter();

} // namespace ddraw

// The PC's screen under X. On the original PC the graphics card's overlay engine lays the overlay
// over the screen wherever the screen shows the overlay's colour key; nothing draws it into the
// screen's memory. Here the X display stands for display device 0's screen, and the presenter
// does the overlay engine's part: it lays the shown overlay of display 0 over the X screen where
// the screen has the key, so that the board's live video is visible, and so are screenshots of it.
//
// Where the presenter has drawn, the screen no longer shows the key: a pixel is drawn again when
// it still holds what the presenter put there, and left alone once a window has painted
// something else over it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ddraw/ddraw.h"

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
    // is shown or nothing of it is on the screen.
    bool present();

    // Presents at the given period (wall time, as a monitor refreshes) on a thread of its own
    // until the presenter is destroyed.
    void run(unsigned period_ms);

private:
    struct Connection;
    explicit X11Presenter(std::unique_ptr<Connection> connection);

    std::unique_ptr<Connection> x_;
    RECT drawn_rect_{};
    std::vector<unsigned long> drawn_; // what the presenter last put at each pixel of drawn_rect_
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// At the PC's boot: a presenter for the rest of the process when an X display is present.
void start_x11_presenter();

} // namespace ddraw

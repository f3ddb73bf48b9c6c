// The board page's live video as the GUI thread and the SDK's event thread share it: whether the
// overlay is in use, and the screen rectangle the video covers. The GUI thread places the video
// and turns the overlay on and off; the frame callback (VGACallback, on the SDK's thread) moves
// the overlay to the rectangle at every frame the board shows and turns the overlay off when the
// move fails. The callback never touches the toolkit's windows.
#pragma once

#include <mutex>

#include "tools/panomar/board_page_logic.h"
#include "tools/panomar/console_sdk.h"

namespace tools::console {

// The video area's colour as a 24-bit red-green-blue word: the overlay shows where the screen
// has it.
inline constexpr unsigned video_colour_key = 0xF8011F;
// The overlay the board page asks for: one full NTSC frame.
inline constexpr unsigned overlay_width = 720;
inline constexpr unsigned overlay_height = 480;

class LiveVideo
{
public:
    // The SDK the frame callback moves the overlay through; null: frames move nothing.
    void attach(ConsoleSdk* sdk);
    void set_overlay(bool on);
    bool overlay() const;

    // The GUI thread's move: stores the rectangle and moves the overlay there. A failed move turns
    // the overlay off. Returns the SDK's status.
    int place(const VideoRect& rect);

    // A frame the board reported (VGACallback's arguments): -1 for another kind; otherwise the
    // debug line and, while the overlay is on, the overlay moved to the stored rectangle; 0.
    int on_frame(int kind, int index, const void* record, int size);

private:
    int move_overlay(ConsoleSdk* sdk, const VideoRect& rect);

    mutable std::mutex mutex_; // never held across an SDK call: the SDK calls back on its thread
    ConsoleSdk* sdk_ = nullptr;
    bool overlay_ = false;
    VideoRect rect_;
};

// Process-wide, as the overlay flag and the rectangle are: the SDK hands the callback only its
// user word, which the board page leaves 0.
LiveVideo& live_video();

// Registered with QMB_SetCallbackEx for QMB_CBEX_VGA_FRAME.
int VGACallback(void* user, int kind, int index, void* record, int size);

} // namespace tools::console

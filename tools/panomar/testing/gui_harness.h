// What Panomar's in-process GUI tests share: the toolkit's loop pumped by the test, the tree's
// items found by label, and the X screen read back (one pixel, or whole and saved as a PNG among
// the test's artefacts for a person to look at). Checks look at regions only, since fonts and
// themes differ between machines.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <wx/gdicmn.h>
#include <wx/treectrl.h>

#include "vboard/encoder/picture.h"

namespace tools::console::gui_test {

// The video area's colour key as the 24-bit test screen shows it.
inline constexpr std::array<uint8_t, 3> key_pixel{248, 1, 31};

// Every event now pending, the events queued for later, then idle processing.
void pump();

// Runs the active loop until `done` holds, `limit` at most: the toolkit paints and resizes on its
// own clock. Returns whether `done` held.
bool dispatch_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10));

// Runs the active loop for `time`: events that come late (size, paint) are handled.
void dispatch_for(std::chrono::milliseconds time);

// Drags with the left button from `from` to `to` on the screen, as a user's mouse does (xdotool
// through the X server, so the toolkit sees the real press, motion and release), the loop running
// meanwhile. False when xdotool is not there or fails.
bool drag_mouse(wxPoint from, wxPoint to);

// The item labelled `label` below `from` (the root when not given), depth first.
wxTreeItemId find_item(wxTreeCtrl* tree, const std::string& label, wxTreeItemId from = {});

// The screen as the X server holds it (RGB, 3 bytes a pixel).
struct Screen
{
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};
std::array<uint8_t, 3> pixel_at(int x, int y);
// Pumps first; saved as <name>.png in QMB_ARTIFACTS when that is set.
Screen screenshot(const std::string& name);
// The same without pumping: what the program has drawn while it holds its loop.
Screen screenshot_as_it_stands(const std::string& name);

// The screen's luma (BT.601 studio range) against a picture's, over `region` of the screen, where
// the screen shows the picture scaled into `shown`.
double luma_psnr(const Screen& screen, const wxRect& region, const wxRect& shown,
                 const vboard::Picture& picture);

// A GUI test program's main: skipped (77) without a display; otherwise the toolkit started with
// an active loop the tests pump themselves, every test run, the toolkit ended.
int run_gui_tests(int argc, char** argv);

} // namespace tools::console::gui_test

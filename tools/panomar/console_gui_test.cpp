// Panomar's windows in process, under Xvfb: a virtual machine built by the test, the start's scan,
// the main frame driven as a user would drive it, and the board SDK answered by a stand-in whose
// alarm inputs, relays, video and Fast Lock settings the checks read back.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/notebook.h>
#include <wx/spinctrl.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/testing/overlay_surfaces.h"
#include "platform/ddraw/testing/x11_presenter_thread.h"
#include "platform/ddraw/x11_presenter.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/paths.h"
#include "platform/win32/pc_hardware.h"
#include "platform/win32/profile.h"
#include "platform/win32/registry.h"
#include "tools/panomar/console_art.h"
#include "tools/panomar/console_ids.h"
#include "tools/panomar/live_video.h"
#include "tools/panomar/main_frame.h"
#include "tools/panomar/scan_dialog.h"
#include "tools/panomar/testing/gui_harness.h"
#include "tools/testing/machine_board_source.h"
#include "vboard/encoder/camera_picture_source.h"
#include "vboard/machine.h"

namespace tools::console {
namespace {

using namespace gui_test;

// The SDK's answers for the board in the location slot, from the machine and the state below.
class StandInSdk : public ConsoleSdk
{
public:
    BoardSource& boards() override { return boards_; }
    int board_init(PciLocation location) override
    {
        calls.push_back("init");
        board_ =
            vboard::Machine::instance().board_at({uint8_t(location >> 8), uint8_t((location >> 3) & 31), 0});
        return board_ ? 0 : QMB_ERR_INIT;
    }
    int board_info(BoardInfo& info) override
    {
        if (!board_)
            return QMB_ERR_INIT;
        info = BoardInfo{};
        std::snprintf(info.typeName, sizeof info.typeName, "%s", std::string(board_->type().name).c_str());
        std::string serial = serial_override.empty() ? board_->description().serial : serial_override;
        std::snprintf(info.serialNumber, sizeof info.serialNumber, "%s", serial.c_str());
        info.subsystemId = board_->type().type_code;
        info.boardRevision = 2;
        info.videoIn.count = int32_t(board_->type().video_inputs);
        info.alarmIn.count = int32_t(board_->type().alarm_inputs);
        info.relayOut.count = 4;
        return 0;
    }
    int board_cleanup() override
    {
        calls.push_back("cleanup");
        board_ = nullptr;
        return 0;
    }
    int temperature(double& value) override
    {
        value = celsius;
        return 0;
    }
    int alarm_inputs(uint32_t& bits) override
    {
        bits = alarms;
        return alarm_status;
    }
    int set_relays(uint32_t mask) override
    {
        relays = mask;
        return 0;
    }
    int video_present(uint32_t& bits) override
    {
        bits = video;
        return 0;
    }
    int pll_rate(int input, double& value) override
    {
        value = pll[input];
        return 0;
    }
    int set_pll_rate(int input, double value) override
    {
        pll[input] = value;
        return 0;
    }
    int vga_set_sequence(int inputs) override
    {
        calls.push_back("Vga_SetSequence " + std::to_string(inputs));
        return 0;
    }
    int overlay_create(unsigned width, unsigned height) override
    {
        calls.push_back("Vga_OvlCreate " + std::to_string(width) + "x" + std::to_string(height));
        if (direct_draw && overlay_create_status == 0 && !surfaces_.overlay())
            return surfaces_.create(width, height) ? 0 : -1;
        return overlay_create_status;
    }
    int set_frame_callback(QMB_CALLBACK_EX function) override
    {
        calls.push_back("SetCallbackEx 3");
        frame_callback = function;
        return 0;
    }
    int vga_window(unsigned x, unsigned y, unsigned width, unsigned height) override
    {
        calls.push_back("Vga_Window " + rect_text(int(x), int(y), width, height));
        return 0;
    }
    int overlay_update(int x, int y, unsigned width, unsigned height, unsigned key) override
    {
        char text[32];
        std::snprintf(text, sizeof text, " key=0x%06X", key);
        calls.push_back("Vga_OvlUpdate " + rect_text(x, y, width, height) + text);
        if (surfaces_.overlay() && overlay_update_status == 0) {
            // As the SDK shows it on a 32-bit primary: the key as it stands.
            return surfaces_.show({x, y, x + LONG(width), y + LONG(height)}, key) == DD_OK ? 0 : -1;
        }
        return overlay_update_status;
    }
    int vga_start() override
    {
        calls.push_back("Vga_Start");
        return 0;
    }
    int vga_stop() override
    {
        calls.push_back("Vga_Stop");
        return 0;
    }

    static std::string rect_text(int x, int y, unsigned width, unsigned height)
    {
        return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
               std::to_string(height);
    }
    // The display calls among the calls, in order.
    std::vector<std::string> video_calls() const
    {
        std::vector<std::string> out;
        for (const std::string& call : calls)
            if (call.starts_with("Vga_") || call.starts_with("SetCallbackEx"))
                out.push_back(call);
        return out;
    }

    // The overlay's pixels written as the board's display engine writes them: a picture (4:2:0) as
    // UYVY.
    void show_camera(const vboard::Picture& picture)
    {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        IDirectDrawSurface7* overlay = surfaces_.overlay();
        if (!overlay || overlay->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr) != DD_OK)
            return;
        auto* rows = static_cast<uint8_t*>(d.lpSurface);
        for (int y = 0; y < int(d.dwHeight) && y < picture.height; ++y)
            for (int x = 0; x + 1 < int(d.dwWidth) && x + 1 < picture.width; x += 2) {
                uint8_t* pair = rows + size_t(y) * size_t(d.lPitch) + size_t(x) * 2;
                const size_t c = size_t(y / 2) * size_t(picture.chroma_width()) + size_t(x / 2);
                pair[0] = picture.u[c];
                pair[1] = picture.y[size_t(y) * size_t(picture.width) + size_t(x)];
                pair[2] = picture.v[c];
                pair[3] = picture.y[size_t(y) * size_t(picture.width) + size_t(x) + 1];
            }
        overlay->Unlock(nullptr);
    }

    // Four cameras side by side, as a row of the board's layout puts them, each a flat grey of its
    // own (column_luma) so that the screen tells their columns apart.
    static constexpr std::array<uint8_t, 4> column_luma{40, 80, 120, 160};
    static vboard::Picture columns_picture()
    {
        vboard::Picture picture(static_cast<int>(overlay_width), static_cast<int>(overlay_height));
        for (size_t i = 0; i < picture.y.size(); ++i)
            picture.y[i] = column_luma[i % overlay_width * column_luma.size() / overlay_width];
        std::fill(picture.u.begin(), picture.u.end(), 128);
        std::fill(picture.v.begin(), picture.v.end(), 128);
        return picture;
    }

    std::vector<std::string> calls;
    int overlay_create_status = 0, overlay_update_status = 0;
    QMB_CALLBACK_EX frame_callback = nullptr;
    bool direct_draw = false; // the overlay calls reach the DirectDraw stand-in, as the SDK's do
    std::string serial_override;
    double celsius = 41.5;
    uint32_t alarms = 0, relays = 0xFFFF, video = 0;
    int alarm_status = 0;
    std::map<int, double> pll;

private:
    ddraw::testing::OverlaySurfaces surfaces_;
    MachineBoardSource boards_;
    vboard::Board* board_ = nullptr;
};

class ConsoleWindows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        machine_ = vboard::Machine::from_text("pc com=1\n"
                                              "board TOKAQ7 bus=2 serial=Q7A0001\n"
                                              "board TOKANEB bus=5 device=3 serial=NEB-0042\n"
                                              "board TOKAR5 bus=9 serial=R5X0777\n");
        installed_ = std::make_unique<vboard::Machine::Install>(*machine_);
        win32::pc_hardware::install(*machine_);
        win32::make_directories(win32::windows_directory());
        for (const char* name : {"QMBHW.ini", "QMBAPI.ini"})
            std::remove((win32::windows_directory() + "/" + name).c_str());
        std::ifstream def(std::string(std::getenv("QMB_TEST_DATA")) + "/tools/data/QMBDEF.ini",
                          std::ios::binary);
        std::ofstream(win32::windows_directory() + "/QMBDEF.ini", std::ios::binary) << def.rdbuf();
        names_ =
            PciIdDatabase::from_file(std::string(std::getenv("QMB_TEST_DATA")) + "/tools/data/QMBPCI.txt");
        win32::debug_output::clear();
    }
    // The machine of a test of its own in place of the three boards.
    void use_machine(const std::string& text)
    {
        installed_.reset();
        machine_ = vboard::Machine::from_text(text);
        installed_ = std::make_unique<vboard::Machine::Install>(*machine_);
        win32::pc_hardware::install(*machine_);
    }

    void TearDown() override
    {
        if (frame_)
            frame_->Destroy();
        frame_ = nullptr;
        pump();
        win32::registry::clear_volatile_values();
    }

    void start()
    {
        ASSERT_EQ(run_start_scan(sdk_, messages_, names_), ScanOutcome::written);
        frame_ = new MainFrame(sdk_, messages_);
        frame_->Show();
        pump();
    }

    wxTreeItemId find(const std::string& label) { return find_item(frame_->tree(), label); }

    void select(const std::string& label)
    {
        wxTreeItemId item = find(label);
        ASSERT_TRUE(item.IsOk()) << label;
        frame_->tree()->SelectItem(item);
        pump();
    }

    wxWindow* page() const { return frame_->splitter()->GetWindow2(); }

    // The start, and the TOKAQ7's Test page in front, with the overlay calls reaching the DirectDraw
    // stand-in and a presenter that lays the overlay over the X screen where the key shows, as the
    // PC's graphics card does. Null when the screen or the page cannot be had.
    std::unique_ptr<ddraw::X11Presenter> start_with_overlay_on_the_screen()
    {
        auto presenter = ddraw::X11Presenter::connect();
        sdk_.direct_draw = true;
        start();
        return presenter && show_test_page("TOKAQ7") ? std::move(presenter) : nullptr;
    }

    // A board's page with its Test page in front; null when no board page came up.
    wxNotebook* show_test_page(const std::string& board)
    {
        select(board);
        auto* book = dynamic_cast<wxNotebook*>(page());
        if (book) {
            book->SetSelection(1);
            pump();
        }
        return book;
    }

    // The read-only texts of a page in the order they were made.
    static void texts(wxWindow* window, std::vector<std::string>& out)
    {
        for (wxWindow* child : window->GetChildren()) {
            if (auto* text = dynamic_cast<wxTextCtrl*>(child))
                out.push_back(text->GetValue().ToStdString());
            texts(child, out);
        }
    }

    void click(wxCheckBox* box, bool value)
    {
        box->SetValue(value);
        wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
        event.SetEventObject(box);
        event.SetInt(value);
        box->GetEventHandler()->ProcessEvent(event);
    }

    std::string registration(const char* section, const char* key)
    {
        char value[256] = {};
        GetPrivateProfileStringA(section, key, "<none>", value, sizeof value, "QMBAPI.ini");
        return value;
    }

    std::unique_ptr<vboard::Machine> machine_;
    std::unique_ptr<vboard::Machine::Install> installed_;
    PciIdDatabase names_;
    StandInSdk sdk_;
    RecordedMessages messages_;
    MainFrame* frame_ = nullptr;
};

TEST_F(ConsoleWindows, StartScansNumbersTheBoardsAndShowsTheTree)
{
    start();
    EXPECT_TRUE(messages_.boxes.empty());
    EXPECT_EQ(registration("DEVICENUMBERS", "DEVICE001"), "SERNUMQ7A0001");
    EXPECT_EQ(registration("DEVICENUMBERS", "DEVICE002"), "SERNUMNEB-0042");
    EXPECT_EQ(registration("DEVICENUMBERS", "DEVICE003"), "SERNUMR5X0777");

    wxTreeCtrl* tree = frame_->tree();
    wxTreeItemId company = find("Talvo"), hardware = find("Hardware");
    ASSERT_TRUE(company.IsOk());
    ASSERT_TRUE(hardware.IsOk());
    EXPECT_TRUE(tree->IsBold(company));
    EXPECT_TRUE(tree->IsBold(hardware));
    EXPECT_TRUE(tree->IsExpanded(hardware));
    EXPECT_EQ(tree->GetSelection(), company);
    EXPECT_EQ(tree->GetChildrenCount(company, false), 3u);
    EXPECT_EQ(tree->GetItemText(tree->GetLastChild(company)), "TOKAR5");
    EXPECT_EQ(dynamic_cast<wxNotebook*>(page()), nullptr); // the logo panel
    EXPECT_EQ(frame_->GetTitle(), "Panomar");
    EXPECT_EQ(frame_->splitter()->GetSashPosition(), 200);
    screenshot("main_window");

    // The boards' media processors hang below their bridges: bus 1's bridge leads to bus 2.
    wxTreeItemId processor = find("TOKAQ7 media processor");
    ASSERT_TRUE(processor.IsOk());
    EXPECT_NE(tree->GetItemParent(processor), hardware);
}

// What the scan dialog shows on the screen while the walk holds the GUI thread.
struct ScanDialogShot
{
    double logo_shown = 0; // the share of the logo's pixels on the screen as the logo has them
    int red_pixels = 0;    // of "Scanning", below the gauge
    std::vector<uint8_t> gauge;
};

ScanDialogShot shoot(ScanDialog& dialog, const std::string& name)
{
    const Screen screen = screenshot_as_it_stands(name);
    ScanDialogShot shot;
    const wxImage logo = qmbdash_logo().ConvertToImage();
    const wxPoint at = dialog.ClientToScreen(wxPoint(0, 0));
    int equal = 0;
    for (int y = 0; y < logo.GetHeight(); ++y)
        for (int x = 0; x < logo.GetWidth(); ++x) {
            const uint8_t* p = screen.at(at.x + x, at.y + y);
            equal += p[0] == logo.GetRed(x, y) && p[1] == logo.GetGreen(x, y) && p[2] == logo.GetBlue(x, y);
        }
    shot.logo_shown = double(equal) / (logo.GetWidth() * logo.GetHeight());
    const wxRect gauge = dialog.gauge()->GetScreenRect();
    const wxRect text(at.x, gauge.GetBottom() + 1, dialog.GetClientSize().GetWidth(),
                      at.y + dialog.GetClientSize().GetHeight() - gauge.GetBottom() - 1);
    for (int y = text.GetTop(); y <= text.GetBottom(); ++y)
        for (int x = text.GetLeft(); x <= text.GetRight(); ++x) {
            const uint8_t* p = screen.at(x, y);
            shot.red_pixels += p[0] > 180 && p[1] < 80 && p[2] < 80;
        }
    for (int y = gauge.GetTop(); y <= gauge.GetBottom(); ++y)
        shot.gauge.insert(shot.gauge.end(), screen.at(gauge.GetLeft(), y),
                          screen.at(gauge.GetRight() + 1, y));
    return shot;
}

TEST_F(ConsoleWindows, ScanDialogIsDrawnBeforeTheWalkAndItsGaugeMoves)
{
    std::map<int, ScanDialogShot> shots;
    ASSERT_EQ(run_start_scan(sdk_, messages_, names_,
                             [&](ScanDialog& dialog, int bus) {
                                 if (bus == -1 || bus == 255)
                                     shots[bus] = shoot(dialog, "scan_dialog_bus" + std::to_string(bus));
                             }),
              ScanOutcome::written);
    ASSERT_EQ(shots.size(), 2u);
    for (auto& [bus, shot] : shots) {
        EXPECT_GT(shot.logo_shown, 0.95) << "bus " << bus;
        EXPECT_GT(shot.red_pixels, 20) << "bus " << bus;
    }
    EXPECT_TRUE(shots[-1].gauge != shots[255].gauge) << "the gauge has not moved";
}

TEST_F(ConsoleWindows, BoardPageShowsTheBoardAndDrivesItsIo)
{
    start();
    select("TOKAQ7");
    auto* book = dynamic_cast<wxNotebook*>(page());
    ASSERT_NE(book, nullptr);
    ASSERT_EQ(book->GetPageCount(), 2u);
    EXPECT_EQ(book->GetPageText(0), "Info");
    EXPECT_EQ(book->GetPageText(1), "Test");
    EXPECT_EQ(frame_->current_device_number(), 1);
    std::vector<std::string> values;
    texts(book->GetPage(0), values);
    ASSERT_GE(values.size(), 13u);
    EXPECT_EQ(values[0], " Q7A0001");
    EXPECT_EQ(values[1], " 2/0");
    EXPECT_EQ(values[2], " 41 C / 106.7 F");
    // COM1 is the PC's own; the board's chip gives COM2 (RS232) and COM3 (RS485, 0x200 above).
    EXPECT_EQ(values[3], " COM2");
    EXPECT_EQ(values[4], " COM3");
    EXPECT_EQ(values[5], " 16"); // video inputs
    screenshot("board_info_page");
    EXPECT_EQ(sdk_.relays, 0u); // every relay opened when the page was built

    sdk_.alarms = 0x5;
    sdk_.video = 0x3;
    frame_->Refresh();
    EXPECT_TRUE(frame_->box(ID_DIGITAL_IN, 0)->GetValue());
    EXPECT_FALSE(frame_->box(ID_DIGITAL_IN, 1)->GetValue());
    EXPECT_TRUE(frame_->box(ID_DIGITAL_IN, 2)->GetValue());
    EXPECT_TRUE(frame_->box(ID_VIDEO_DETECT, 1)->GetValue());
    EXPECT_FALSE(frame_->box(ID_VIDEO_DETECT, 2)->GetValue());
    // A click on an input is undone.
    click(frame_->box(ID_DIGITAL_IN, 1), true);
    EXPECT_FALSE(frame_->box(ID_DIGITAL_IN, 1)->GetValue());

    click(frame_->box(ID_DIGITAL_OUT, 3), true);
    EXPECT_EQ(sdk_.relays, 0x8u);
    EXPECT_FALSE(frame_->box(ID_DIGITAL_OUT, 4)->IsEnabled()); // four relays

    frame_->box(ID_FAST_LOCK, 0)->SetValue(true);
    click(frame_->box(ID_FAST_LOCK, 2), true);
    EXPECT_EQ(registration("DEVICE001", "vinPllRateBitfield"), "0x11");
    EXPECT_EQ(sdk_.pll[0], 1.0);
    EXPECT_EQ(sdk_.pll[1], 0.0);
    EXPECT_EQ(sdk_.pll[2], 1.0);

    // Leaving the page releases the board and stops the refresh before the next page is built.
    sdk_.calls.clear();
    select("Hardware");
    ASSERT_FALSE(sdk_.calls.empty());
    EXPECT_EQ(sdk_.calls.front(), "cleanup");
    EXPECT_FALSE(frame_->refresh_running());
    EXPECT_EQ(frame_->current_location(), 0);
    EXPECT_EQ(frame_->box(ID_FAST_LOCK, 0), nullptr);

    // Reopened, with the board's live setting lost, the page shows and applies the saved one.
    sdk_.pll.clear();
    select("TOKAQ7");
    EXPECT_TRUE(frame_->box(ID_FAST_LOCK, 0)->GetValue());
    EXPECT_FALSE(frame_->box(ID_FAST_LOCK, 1)->GetValue());
    EXPECT_TRUE(frame_->box(ID_FAST_LOCK, 2)->GetValue());
    EXPECT_EQ(sdk_.pll[2], 1.0);
    EXPECT_TRUE(win32::debug_output::contains("QMB_VIN_PARM_PLL_RATE=0, chan=2\n"));
    EXPECT_TRUE(messages_.boxes.empty());
}

TEST_F(ConsoleWindows, BoardRowsFollowTheBoardsCounts)
{
    start();
    select("TOKAR5"); // four video inputs
    ASSERT_NE(dynamic_cast<wxNotebook*>(page()), nullptr);
    EXPECT_TRUE(frame_->box(ID_VIDEO_DETECT, 3)->IsEnabled());
    EXPECT_FALSE(frame_->box(ID_VIDEO_DETECT, 4)->IsEnabled());
    EXPECT_FALSE(frame_->box(ID_FAST_LOCK, 4)->IsEnabled());
    EXPECT_EQ(frame_->current_device_number(), 3);

    select("TOKANEB"); // no video inputs and no serial port chip
    ASSERT_NE(dynamic_cast<wxNotebook*>(page()), nullptr);
    EXPECT_FALSE(frame_->box(ID_VIDEO_DETECT, 0)->IsEnabled());
    std::vector<std::string> values;
    texts(dynamic_cast<wxNotebook*>(page())->GetPage(0), values);
    EXPECT_EQ(values[3], " -");
    EXPECT_EQ(values[4], " -");
}

TEST_F(ConsoleWindows, VideoAreaFillsTheTestPageThreeToTwo)
{
    start();
    ASSERT_NE(show_test_page("TOKAQ7"), nullptr);
    wxWindow* area = frame_->video_area();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(dynamic_cast<wxStaticText*>(area)->GetLabel(), "");
    // As wide as the page inside the area's 3-pixel border, two thirds of that high.
    auto fills_the_page = [&] {
        const int width = area->GetParent()->GetClientSize().GetWidth() - 6;
        return width > 0 && area->GetScreenRect().GetSize() == wxSize(width, width * 2 / 3);
    };
    EXPECT_TRUE(dispatch_until(fills_the_page));
    const int before = area->GetScreenRect().width;
    frame_->splitter()->SetSashPosition(300);
    wxSplitterEvent moved(wxEVT_SPLITTER_SASH_POS_CHANGED, frame_->splitter());
    moved.SetSashPosition(300);
    frame_->splitter()->GetEventHandler()->ProcessEvent(moved);
    ASSERT_TRUE(
        dispatch_until([&] { return fills_the_page() && area->GetScreenRect().width == before - 100; }));

    // The stand-in SDK shows no video: the screen keeps the key colour where the overlay goes.
    const wxRect rect = area->GetScreenRect();
    const int x = rect.x + rect.width / 2, y = rect.y + rect.height - 10;
    const bool keyed = dispatch_until([&] { return pixel_at(x, y) == key_pixel; });
    screenshot("board_test_page");
    EXPECT_TRUE(keyed) << "at " << x << "," << y;
}

// The video area on the screen, written as the display calls write a rectangle: the video goes
// over it.
std::string video_rect_text(MainFrame* frame)
{
    const wxPoint at = frame->video_area()->GetScreenPosition();
    const wxSize size = frame->video_area()->GetClientSize();
    return StandInSdk::rect_text(at.x, at.y, unsigned(size.x), unsigned(size.y));
}

// Calls that are one group of calls made once or more: the toolkit may send the frame more than one
// size event for a page change, and each places the video again.
::testing::AssertionResult repeats(const std::vector<std::string>& calls,
                                   const std::vector<std::string>& group)
{
    bool ok = !calls.empty() && calls.size() % group.size() == 0;
    for (size_t i = 0; ok && i < calls.size(); ++i)
        ok = calls[i] == group[i % group.size()];
    if (ok)
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "calls:";
    for (const std::string& call : calls)
        failure << " [" << call << "]";
    return failure;
}

TEST_F(ConsoleWindows, LiveVideoGoesOnTheOverlayAndFollowsTheTestPage)
{
    start();
    sdk_.calls.clear();
    select("TOKAQ7");
    auto* book = dynamic_cast<wxNotebook*>(page());
    ASSERT_NE(book, nullptr);
    std::vector<std::string> calls = sdk_.video_calls();
    ASSERT_GE(calls.size(), 6u);
    // Built with the Info page in front: the overlay is made, placed and the engine started, and
    // nothing else until the Test page is shown (moves and resizes only place the overlay again).
    EXPECT_EQ(calls[0], "Vga_SetSequence 16");
    EXPECT_EQ(calls[1], "Vga_OvlCreate 720x480");
    EXPECT_EQ(calls[2], "SetCallbackEx 3");
    EXPECT_EQ(calls[3], "Vga_Window 0,0 720x480");
    EXPECT_TRUE(calls[4].starts_with("Vga_OvlUpdate ") && calls[4].ends_with(" key=0xF8011F")) << calls[4];
    EXPECT_EQ(calls[5], "Vga_Start");
    for (size_t i = 6; i < calls.size(); ++i)
        EXPECT_TRUE(calls[i].starts_with("Vga_OvlUpdate ")) << calls[i];
    EXPECT_TRUE(frame_->video_window_placed());

    sdk_.calls.clear();
    book->SetSelection(1);
    pump();
    EXPECT_TRUE(repeats(sdk_.video_calls(),
                        {"Vga_OvlUpdate " + video_rect_text(frame_) + " key=0xF8011F", "Vga_Start"}));

    sdk_.calls.clear();
    book->SetSelection(0);
    pump();
    EXPECT_EQ(sdk_.video_calls(), std::vector<std::string>{"Vga_Stop"});

    // A resize keeps the overlay on the video area, 3:2; with the Info page in front it does not
    // start the engine.
    const int wider = frame_->GetClientSize().GetWidth() + 40;
    frame_->SetClientSize(frame_->GetClientSize() + wxSize(40, 0));
    ASSERT_TRUE(dispatch_until([&] { return frame_->GetClientSize().GetWidth() == wider; }));
    pump();
    sdk_.calls.clear();
    frame_->SendSizeEvent();
    pump();
    calls = sdk_.video_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "Vga_OvlUpdate " + video_rect_text(frame_) + " key=0xF8011F");
    for (const std::string& call : calls)
        EXPECT_NE(call, "Vga_Start");

    // Each frame the board shows moves the overlay to the stored rectangle; other kinds are not
    // the page's. A record of 64 bytes: counter in its first word, milliseconds at byte 16.
    ASSERT_NE(sdk_.frame_callback, nullptr);
    std::array<uint8_t, 64> record{};
    record[0] = 7;
    record[16] = 123;
    sdk_.calls.clear();
    EXPECT_EQ(sdk_.frame_callback(nullptr, QMB_CBEX_PLAY_POSITION, 0, record.data(), 64), -1);
    EXPECT_TRUE(sdk_.calls.empty());
    EXPECT_EQ(sdk_.frame_callback(nullptr, QMB_CBEX_VGA_FRAME, 0x00020005, record.data(), 64), 0);
    EXPECT_TRUE(win32::debug_output::contains("VGACallback page=2 winIdx=5 cntr=7 ms=123\n"));
    EXPECT_EQ(sdk_.video_calls(),
              std::vector<std::string>{"Vga_OvlUpdate " + video_rect_text(frame_) + " key=0xF8011F"});

    // A failed move turns the overlay off: later frames move nothing, and no box opens on the
    // SDK's thread.
    sdk_.overlay_update_status = -1;
    sdk_.calls.clear();
    EXPECT_EQ(sdk_.frame_callback(nullptr, QMB_CBEX_VGA_FRAME, 0, record.data(), 64), 0);
    EXPECT_EQ(sdk_.frame_callback(nullptr, QMB_CBEX_VGA_FRAME, 0, record.data(), 64), 0);
    EXPECT_EQ(sdk_.video_calls().size(), 1u);
    EXPECT_TRUE(win32::debug_output::contains("Error in QMB_Vga_OvlUpdate:-1\n"));
    EXPECT_TRUE(messages_.boxes.empty());
}

TEST_F(ConsoleWindows, TestPageShowsTheCameraWhereTheVideoAreaIs)
{
    auto presenter = start_with_overlay_on_the_screen();
    ASSERT_NE(presenter, nullptr);
    const vboard::Picture camera = vboard::CameraPictureSource(0, 720, 480).picture(0);
    sdk_.show_camera(camera);

    // Once the video area shows its key the overlay goes over it.
    wxRect area = frame_->video_area()->GetScreenRect();
    const int px = area.x + area.width / 2, py = area.y + area.height - 10;
    ASSERT_TRUE(dispatch_until([&] { return pixel_at(px, py) == key_pixel; }));
    area = frame_->video_area()->GetScreenRect();
    const std::vector<ddraw::OverlayUpdate> updates = ddraw::overlay_updates(0);
    ASSERT_FALSE(updates.empty());
    const RECT& to = updates.back().destination;
    const wxRect shown(wxPoint(to.left, to.top), wxPoint(to.right - 1, to.bottom - 1));
    ASSERT_TRUE(presenter->present());
    Screen screen = screenshot("board_test_page_live");
    ASSERT_FALSE(screen.rgb.empty());

    // Where the video area and the overlay meet, the screen is the camera; a little inside, since
    // the area's edge may be the toolkit's.
    const wxRect region = area.Intersect(shown).Deflate(4);
    ASSERT_GT(region.width, 100);
    ASSERT_GT(region.height, 100);
    EXPECT_GT(luma_psnr(screen, region, shown, camera), 30.0);
    // Beside the video area nothing was drawn: the key stays out of the tree's side.
    const uint8_t* tree_side = screen.at(frame_->tree()->GetScreenRect().x + 5, area.y + 40);
    EXPECT_FALSE(std::equal(key_pixel.begin(), key_pixel.end(), tree_side));
}

// What the Test page shows of the video once the screen has settled: where the video area is on the
// screen, where the overlay was last put, the key colour pixels left in the page, and how many
// pixels of the middle row each of the four camera columns shows.
struct VideoOnScreen
{
    wxRect area, overlay;
    int key_pixels = 0;
    std::array<int, 4> columns{};
};

VideoOnScreen look_at_video(MainFrame* frame, ddraw::X11Presenter& presenter, const std::string& name)
{
    // The page is drawn at its place (its key shows) before the overlay is laid over the screen.
    wxRect area = frame->video_area()->GetScreenRect();
    dispatch_until([&] {
        area = frame->video_area()->GetScreenRect();
        return pixel_at(area.x + area.width / 2, area.GetBottom() - 2) == key_pixel;
    });
    // Time for a placement that comes late: the one a user sees a few seconds on is what counts.
    dispatch_for(std::chrono::milliseconds(500));
    VideoOnScreen seen;
    seen.area = frame->video_area()->GetScreenRect();
    const std::vector<ddraw::OverlayUpdate> updates = ddraw::overlay_updates(0);
    if (!updates.empty()) {
        const RECT& to = updates.back().destination;
        seen.overlay = wxRect(wxPoint(to.left, to.top), wxPoint(to.right - 1, to.bottom - 1));
    }
    presenter.present();
    const Screen screen = screenshot_as_it_stands(name);
    const wxRect page = frame->video_area()->GetParent()->GetScreenRect();
    for (int y = page.GetTop(); y <= page.GetBottom(); ++y)
        for (int x = page.GetLeft(); x <= page.GetRight(); ++x)
            seen.key_pixels += std::equal(key_pixel.begin(), key_pixel.end(), screen.at(x, y));
    const int row = seen.area.y + seen.area.height / 2;
    for (int x = page.GetLeft(); x <= page.GetRight(); ++x) {
        const uint8_t* p = screen.at(x, row);
        if (std::abs(p[0] - p[1]) > 6 || std::abs(p[1] - p[2]) > 6)
            continue; // not a grey of the picture
        const int luma = (66 * p[0] + 129 * p[1] + 25 * p[2] + 128) / 256 + 16;
        for (size_t c = 0; c < StandInSdk::column_luma.size(); ++c)
            seen.columns[c] += std::abs(luma - StandInSdk::column_luma[c]) <= 12;
    }
    return seen;
}

TEST_F(ConsoleWindows, VideoCoversTheVideoAreaAfterSashMovesAndResizes)
{
    auto presenter = start_with_overlay_on_the_screen();
    ASSERT_NE(presenter, nullptr);
    sdk_.show_camera(StandInSdk::columns_picture());

    wxSplitterWindow* splitter = frame_->splitter();
    auto drag_sash_to = [&](int position) {
        const int from = splitter->GetSashPosition();
        const wxPoint grip = splitter->ClientToScreen(
            wxPoint(from + splitter->GetSashSize() / 2, splitter->GetClientSize().y / 2));
        if (!drag_mouse(grip, grip + wxPoint(position - from, 0)))
            return false;
        return dispatch_until([&] { return splitter->GetSashPosition() == position; });
    };
    struct Step
    {
        const char* what;
        std::function<bool()> act;
    } steps[] = {
        {"default size", [] { return true; }},
        {"sash dragged 200 to 300", [&] { return drag_sash_to(300); }},
        {"sash dragged 300 to 150", [&] { return drag_sash_to(150); }},
        {"window 700 x 600",
         [&] {
             frame_->SetSize(700, 600);
             return dispatch_until([&] { return frame_->GetSize() == wxSize(700, 600); });
         }},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(step.act()) << step.what << " (the drag needs xdotool, which ./run installs)";
        const VideoOnScreen seen =
            look_at_video(frame_, *presenter, "video_area_" + std::to_string(&step - steps));
        EXPECT_EQ(seen.overlay, seen.area)
            << step.what << ": the video at " << seen.overlay.x << "," << seen.overlay.y << " "
            << seen.overlay.width << "x" << seen.overlay.height << ", the video area at " << seen.area.x
            << "," << seen.area.y << " " << seen.area.width << "x" << seen.area.height;
        EXPECT_EQ(seen.key_pixels, 0) << step.what;
        // Each camera column a quarter of the area, the last one too.
        for (size_t c = 0; c < seen.columns.size(); ++c)
            EXPECT_NEAR(seen.columns[c], seen.area.width / 4, 2) << step.what << ": column " << c;
    }
}

// The main window moved and shrunk while the video runs, as a user drags it: the video follows the
// video area, and none of it is left on the desktop, on the tree or on the rest of the page.
TEST_F(ConsoleWindows, VideoNeverPaintsOutsideTheVideoAreaWhenTheWindowMovesOrShrinks)
{
    auto presenter = start_with_overlay_on_the_screen();
    ASSERT_NE(presenter, nullptr);
    // One colour nothing else on the screen has: green, as the board would show it.
    vboard::Picture green(static_cast<int>(overlay_width), static_cast<int>(overlay_height));
    std::fill(green.y.begin(), green.y.end(), 145);
    std::fill(green.u.begin(), green.u.end(), 54);
    std::fill(green.v.begin(), green.v.end(), 34);
    sdk_.show_camera(green);
    // Pixels of the video's green inside and outside a rectangle of the screen.
    auto video_pixels = [](const Screen& screen, const wxRect& area) {
        std::pair<int, int> inside_outside;
        for (int y = 0; y < screen.height; ++y)
            for (int x = 0; x < screen.width; ++x)
                if (const uint8_t* p = screen.at(x, y); p[0] < 60 && p[1] > 200 && p[2] < 60)
                    ++(area.Contains(x, y) ? inside_outside.first : inside_outside.second);
        return inside_outside;
    };

    ddraw::testing::PresentingThread presenting(*presenter);
    for (int step = 0; step < 16; ++step) {
        if (step % 2) {
            const wxSize size = frame_->GetSize() - wxSize(12, 8);
            frame_->SetSize(size);
            ASSERT_TRUE(dispatch_until([&] { return frame_->GetSize() == size; })) << "step " << step;
        } else {
            const wxPoint at = frame_->GetPosition() + wxPoint(9, 5);
            frame_->Move(at);
            ASSERT_TRUE(dispatch_until([&] { return frame_->GetPosition() == at; })) << "step " << step;
        }
        pump();
    }
    // The screen once it has settled: pieces of video left outside the area would stay for good,
    // while the window paints its page and the presenter its pictures within a moment.
    wxRect area;
    std::pair<int, int> seen;
    auto settled = [&](const char* name, auto&& done) {
        return dispatch_until(
            [&] {
                presenting.wait_for_a_whole_picture();
                area = frame_->video_area()->GetScreenRect();
                seen = video_pixels(screenshot(name), area);
                return done();
            },
            std::chrono::seconds(20));
    };
    EXPECT_TRUE(settled("video_after_moves",
                        [&] { return seen.second == 0 && seen.first > area.width * area.height * 9 / 10; }))
        << seen.first << " video pixels inside and " << seen.second << " outside the video area " << area.x
        << "," << area.y << " " << area.width << "x" << area.height;

    // The Info page in front: the overlay stays where it was placed, but the page the window paints
    // there shows no key, so no video.
    auto* book = dynamic_cast<wxNotebook*>(page());
    ASSERT_NE(book, nullptr);
    book->SetSelection(0);
    EXPECT_TRUE(settled("video_under_the_info_page", [&] { return seen == std::make_pair(0, 0); }))
        << seen.first << " video pixels inside and " << seen.second << " outside the video area";
}

TEST_F(ConsoleWindows, WithoutAnOverlayTheVideoIsAWindowOfTheScreen)
{
    start();
    sdk_.overlay_create_status = -1;
    sdk_.calls.clear();
    select("TOKAR5");
    auto* book = dynamic_cast<wxNotebook*>(page());
    ASSERT_NE(book, nullptr);
    std::vector<std::string> calls = sdk_.video_calls();
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls[0], "Vga_SetSequence 4");
    EXPECT_EQ(calls[1], "Vga_OvlCreate 720x480");
    EXPECT_EQ(calls[2], "Vga_Window 0,0 720x480");
    EXPECT_EQ(calls[3], "Vga_Stop");
    EXPECT_TRUE(calls[4].starts_with("Vga_Window ")) << calls[4];
    for (const std::string& call : calls)
        EXPECT_TRUE(call != "Vga_Start" && call != "SetCallbackEx 3") << call;
    ASSERT_EQ(messages_.boxes.size(), 1u);
    EXPECT_EQ(messages_.boxes[0].text, "Error in QMB_Vga_OvlCreate:-1");

    // The window moves while the engine is stopped, then the engine starts for the Test page.
    sdk_.calls.clear();
    book->SetSelection(1);
    pump();
    EXPECT_TRUE(
        repeats(sdk_.video_calls(), {"Vga_Stop", "Vga_Window " + video_rect_text(frame_), "Vga_Start"}));
}

TEST_F(ConsoleWindows, BoardWithoutVideoInputsOnlyStopsTheDisplay)
{
    start();
    sdk_.calls.clear();
    wxNotebook* book = show_test_page("TOKANEB");
    ASSERT_NE(book, nullptr);
    EXPECT_TRUE(sdk_.video_calls().empty());
    book->SetSelection(0);
    pump();
    EXPECT_EQ(sdk_.video_calls(), std::vector<std::string>{"Vga_Stop"});
}

TEST_F(ConsoleWindows, PciPageShowsTheSelectedFunction)
{
    start();
    select("PCI bridge"); // the chipset's bridge at 0:30.0, to bus 1
    std::vector<std::string> values;
    texts(page(), values);
    ASSERT_EQ(values.size(), 10u); // a bridge: 7 common rows, address 0 and both bus numbers
    EXPECT_EQ(values[0], " 0x8086");
    EXPECT_EQ(values[6], " 1");
    EXPECT_EQ(values[8], " 0");
    EXPECT_EQ(values[9], " 1");
    EXPECT_EQ(frame_->current_location(), 0);
    screenshot("pci_page");
}

// The read-only values of a page whose text does not fit their field: "text" (width needed, width
// given) for each.
std::string cut_values(wxWindow* window)
{
    std::string cut;
    for (wxWindow* child : window->GetChildren()) {
        if (auto* text = dynamic_cast<wxTextCtrl*>(child)) {
            const int needed = text->GetSizeFromTextSize(text->GetTextExtent(text->GetValue()).x).x;
            if (text->GetSize().x < needed)
                cut += "\"" + text->GetValue().ToStdString() + "\" (" + std::to_string(needed) + ", " +
                       std::to_string(text->GetSize().x) + ") ";
        }
        cut += cut_values(child);
    }
    return cut;
}

TEST_F(ConsoleWindows, ReadOnlyValuesAreWideEnoughForTheirText)
{
    start();
    select("TOKAQ7");
    auto* book = dynamic_cast<wxNotebook*>(page());
    ASSERT_NE(book, nullptr);
    dispatch_for(std::chrono::milliseconds(200));
    pump(); // the layout the toolkit runs when idle
    EXPECT_EQ(cut_values(book->GetPage(0)), "") << "Info page";
    // The temperature as long as the sensor's reading can make it, after the page was built.
    sdk_.celsius = -128;
    frame_->Refresh();
    dispatch_for(std::chrono::milliseconds(200));
    pump(); // the layout the toolkit runs when idle
    EXPECT_EQ(cut_values(book->GetPage(0)), "") << "Info page at -128 C";

    // A function with 32-bit address registers, and a bridge.
    for (const char* node : {"TOKAQ7 media processor", "PCI bridge"}) {
        select(node);
        dispatch_for(std::chrono::milliseconds(200));
        pump(); // the layout the toolkit runs when idle
        std::vector<std::string> values;
        texts(page(), values);
        ASSERT_GE(values.size(), 8u) << node;
        EXPECT_EQ(cut_values(page()), "") << node;
    }
    screenshot("pci_page_board");
}

// With more boards than device numbers, the boards beyond the eighth get none: numbers held by
// boards of this PC are never taken from them. The start says so once, naming every such board.
TEST_F(ConsoleWindows, BoardsBeyondTheEightNumbersAreNamedInOneMessage)
{
    for (const int boards : {12, 16}) {
        SCOPED_TRACE(std::to_string(boards) + " boards");
        std::string text = "pc com=1\n";
        for (int b = 0; b < boards; ++b)
            text +=
                "board TOKAQ7 bus=" + std::to_string(2 + b) + " serial=S" + std::to_string(100 + b) + "\n";
        use_machine(text);
        for (const char* name : {"QMBHW.ini", "QMBAPI.ini"})
            std::remove((win32::windows_directory() + "/" + name).c_str());
        messages_.boxes.clear();
        start();
        EXPECT_EQ(messages_.boxes.size(), 1u);
        const std::string message = messages_.boxes.empty() ? "" : messages_.boxes[0].text;
        for (int b = 0; b < boards; ++b) {
            const std::string key = "SERNUMS" + std::to_string(100 + b);
            const bool numbered = b < 8;
            if (numbered) {
                EXPECT_EQ(registration("DEVICENUMBERS", device_key(unsigned(b + 1)).c_str()), key);
            }
            EXPECT_EQ(message.find(key) != std::string::npos, !numbered) << key << " in: " << message;
        }
        EXPECT_EQ(frame_->tree()->GetChildrenCount(find("Talvo"), false), size_t(boards));
        frame_->Destroy();
        frame_ = nullptr;
        pump();
    }
}

TEST_F(ConsoleWindows, BoardThatMatchesNoDeviceNumberFallsBackToTheLogo)
{
    start();
    sdk_.serial_override = "OTHER";
    select("TOKAQ7");
    EXPECT_EQ(dynamic_cast<wxNotebook*>(page()), nullptr);
    ASSERT_EQ(messages_.boxes.size(), 1u);
    EXPECT_EQ(messages_.boxes[0].text, "Board Failed to Init: status:0");
}

TEST_F(ConsoleWindows, RepeatedSdkFailureIsShownOncePerPage)
{
    start();
    select("TOKAQ7");
    sdk_.alarm_status = QMB_ERR_NOT_SUPPORTED;
    frame_->Refresh();
    frame_->Refresh();
    ASSERT_EQ(messages_.boxes.size(), 1u);
    EXPECT_EQ(messages_.boxes[0].text, "Error in QMB_Din_GetState:-9009");
    EXPECT_TRUE(win32::debug_output::contains("Error in QMB_Din_GetState:-9009\n"));
}

TEST_F(ConsoleWindows, StartWithoutPciAccessKeepsTheLastInventory)
{
    ASSERT_EQ(run_start_scan(sdk_, messages_, names_), ScanOutcome::written);
    std::string path = win32::windows_directory() + "/QMBHW.ini", before, after;
    ASSERT_TRUE(win32::read_file(path, before));
    machine_->set_fault("hlkpci.open", "on");
    EXPECT_EQ(run_start_scan(sdk_, messages_, names_), ScanOutcome::no_pci_access);
    ASSERT_EQ(messages_.boxes.size(), 1u);
    EXPECT_EQ(messages_.boxes[0].text,
              "Could not open HLKPCI driver.\nPlease close all programs using our boards.");
    ASSERT_TRUE(win32::read_file(path, after));
    EXPECT_EQ(after, before);
    frame_ = new MainFrame(sdk_, messages_); // built from the last scan's inventory
    EXPECT_TRUE(find("TOKAR5").IsOk());
}

TEST_F(ConsoleWindows, AboutNamesTheVersion)
{
    start();
    wxCommandEvent about(wxEVT_MENU, ID_ABOUT);
    frame_->GetEventHandler()->ProcessEvent(about);
    ASSERT_EQ(messages_.boxes.size(), 1u);
    EXPECT_EQ(messages_.boxes[0].caption, "About");
    EXPECT_EQ(messages_.boxes[0].text.rfind("Panomar v1.6.5.27912\n", 0), 0u);
}

} // namespace
} // namespace tools::console

int main(int argc, char** argv)
{
    return tools::console::gui_test::run_gui_tests(argc, argv);
}

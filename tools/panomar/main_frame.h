// Panomar's main window: the hardware tree on the left, the page of the selected node on the right
// (the logo, a board page or a PCI device page), the File and Help menus. The board page brings
// its board up in the SDK's location slot (device 0) and keeps it there while it is shown.
#pragma once

#include <array>
#include <map>
#include <string>

#include <wx/frame.h>
#include <wx/timer.h>

#include "tools/common/registration.h"
#include "tools/panomar/board_page_logic.h"
#include "tools/panomar/console_sdk.h"
#include "tools/panomar/inventory_tree.h"
#include "tools/panomar/messages.h"

class wxCheckBox;
class wxNotebook;
class wxSizer;
class wxSplitterWindow;
class wxTextCtrl;
class wxTreeCtrl;
class wxTreeEvent;
class wxBookCtrlEvent;
class wxSpinEvent;

namespace tools::console {

class MainFrame : public wxFrame
{
public:
    MainFrame(ConsoleSdk& sdk, Messages& messages);
    ~MainFrame() override;

    // Shows a failing SDK call's status as "Error in %s:%ld" and returns it unchanged. The same
    // failure repeats on every refresh of a board page: it is shown once a page, after that only
    // written to the debug output, so the console never stacks a modal box a second.
    int CheckStatus(int status, const char* operation);

    // What tests look at.
    wxTreeCtrl* tree() const { return tree_; }
    wxSplitterWindow* splitter() const { return splitter_; }
    const SlotTable& slots() const { return slots_; }
    int current_device_number() const { return current_device_number_; }
    PciLocation current_location() const { return current_location_; }
    wxWindow* video_area() const { return video_area_; }
    wxCheckBox* box(int row_id, int index) const;
    bool refresh_running() const { return timer_.IsRunning(); }
    bool video_window_placed() const { return video_window_placed_; }
    void Refresh(); // what the timer does every second

private:
    void BuildTree();
    void ShowPageFor(const std::string& data, const std::string& parent_data);
    void ForgetBoardPage();

    wxWindow* BuildBoardPage(PciLocation location, wxWindow* parent);
    wxWindow* BuildInfoPage(wxNotebook* book, const BoardInfo& info);
    wxWindow* BuildTestPage(wxNotebook* book, const BoardInfo& info);
    void StartVideo();
    void PlaceVideoWindow();
    void LoadFastLock(int inputs);

    void OnQuit(wxCommandEvent&);
    void OnAbout(wxCommandEvent&);
    void OnTreeSelChanged(wxTreeEvent& event);
    void OnMove(wxEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnTimer(wxTimerEvent&);
    void OnDigitalInClicked(wxCommandEvent&);
    void OnDigitalOutClicked(wxCommandEvent&);
    void OnFastLockClicked(wxCommandEvent&);
    void OnNotebookPageChanged(wxBookCtrlEvent& event);
    void OnDeviceNumberSpin(wxSpinEvent& event);
    void OnSaveDeviceNumber(wxCommandEvent&);

    ConsoleSdk& sdk_;
    Messages& messages_;
    wxTreeCtrl* tree_ = nullptr;
    wxSplitterWindow* splitter_ = nullptr;
    SlotTable slots_;
    int current_device_number_ = 0;
    PciLocation current_location_ = 0;
    wxWindow* video_area_ = nullptr;
    wxTextCtrl* temperature_text_ = nullptr;
    wxSizer* test_sizer_ = nullptr;
    bool test_page_shown_ = false;
    bool video_window_placed_ = false;
    int test_page_index_ = -1;
    int video_inputs_ = 0;
    std::array<std::array<wxCheckBox*, row_boxes>, 4> boxes_{};
    wxTimer timer_;
    std::map<std::pair<std::string, int>, bool> reported_; // failures shown on this page
};

} // namespace tools::console

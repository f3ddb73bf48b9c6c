/*
 * Builds and runs the console's main window: a tree of the PC's hardware on the left and, on the
 * right, the page for the selected node. BuildTree fills the tree from the inventory, gives device
 * numbers to the present boards and shows the company node's page. Each selection goes through
 * OnTreeSelChanged, which releases the board, clears the board page's state with ForgetBoardPage
 * and builds the new page with ShowPageFor. A board page brings its board up, adds an Info tab and
 * a Test tab, and starts a one-second timer that refreshes the temperature and inputs.
 * PlaceVideoWindow keeps the live video over the Test page's video area whenever the frame, the
 * sash or the page moves.
 */
#include "tools/panomar/main_frame.h"

#include <algorithm>
#include <cstdio>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gbsizer.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/splitter.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>
#include <wx/utils.h>

#include "platform/win32/debug_output.h"
#include "tools/common/com_search.h"
#include "tools/panomar/console_art.h"
#include "tools/panomar/console_ids.h"
#include "tools/panomar/live_video.h"
#include "tools/panomar/pci_page.h"
#include "tools/panomar/read_only_text.h"

namespace tools::console {
namespace {

// Item data kept on each tree item; the tree control owns and deletes it with the item.
class TreeNodeData : public wxTreeItemData
{
public:
    explicit TreeNodeData(std::string text) : text(std::move(text)) {}
    std::string text;
};

// Returns an empty string for an invalid item or one without data, such as the hidden root.
// Callers treat empty as "no page" or "no parent".
std::string data_of(wxTreeCtrl* tree, const wxTreeItemId& item)
{
    if (!item.IsOk())
        return {};
    auto* data = static_cast<TreeNodeData*>(tree->GetItemData(item));
    return data ? data->text : std::string();
}

// Output longer than 511 characters is cut off by snprintf, which always writes the terminating
// zero.
std::string format(const char* pattern, auto... values)
{
    char text[512];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// The video area's border inside the Test page.
constexpr int video_area_border = 3;

// The video area's colour: where the overlay shows the board's video.
const wxColour video_key((video_colour_key >> 16) & 0xFF, (video_colour_key >> 8) & 0xFF,
                         video_colour_key & 0xFF);

// Index g in row_ids, row_titles and boxes_ is the same row, and the Row enum names those indexes.
constexpr int row_ids[4] = {ID_DIGITAL_IN, ID_DIGITAL_OUT, ID_VIDEO_DETECT, ID_FAST_LOCK};
constexpr const char* row_titles[4] = {"Digital In", "Digital Out", "Video Detect", "Fast Lock"};
enum Row
{
    digital_in,
    digital_out,
    video_detect,
    fast_lock
};

// Boards beyond the eighth get no device number: the numbers are all held by boards of this PC, and
// none is taken from them. Said once at the start, whatever the number of such boards.
std::string unnumbered_boards_message(const std::vector<PresentBoard>& boards)
{
    // For one board the text reads "...so this board has none:", followed by one line per board of
    // the form "key (section)".
    std::string text = "Device numbers 1 to 8 are all held by other boards of this PC, so ";
    text += boards.size() == 1 ? std::string("this board has none:")
                               : format("these %zu boards have none:", boards.size());
    for (const PresentBoard& board : boards)
        text += "\n" + board.key + " (" + board.section + ")";
    return text;
}

// Depth first: each child is expanded only after its parent.
void ExpandSubtree(wxTreeCtrl* tree, const wxTreeItemId& item)
{
    tree->Expand(item);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk();
         child = tree->GetNextChild(item, cookie))
        ExpandSubtree(tree, child);
}

// Only the top-level nodes under the hidden root are made bold. Every node below them is expanded.
void BoldAndExpandTree(wxTreeCtrl* tree)
{
    wxTreeItemId root = tree->GetRootItem();
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(root, cookie); child.IsOk();
         child = tree->GetNextChild(root, cookie)) {
        tree->SetItemBold(child);
        ExpandSubtree(tree, child);
    }
}

} // namespace

// The timer is owned by the frame and sends ID_TIMER events, which OnTimer handles once started.
MainFrame::MainFrame(ConsoleSdk& sdk, Messages& messages)
    : wxFrame(nullptr, ID_FRAME, "Panomar", wxDefaultPosition, wxSize(800, 700), wxDEFAULT_FRAME_STYLE),
      sdk_(sdk), messages_(messages), timer_(this, ID_TIMER)
{
    SetIcon(qmbdash_icon());
    auto* file = new wxMenu;
    file->Append(ID_QUIT, "&Quit");
    auto* help = new wxMenu;
    help->Append(ID_ABOUT, "&About");
    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(help, "&Help");
    SetMenuBar(bar);

    // load_slots returns the slot table and collects the registrations it drops. They are written
    // back before any board is placed.
    std::vector<SlotWrite> cleared;
    slots_ = load_slots(&cleared);
    apply_slot_writes(cleared);

    // The right pane starts as an empty notebook, so the splitter always has a second window for
    // ShowPageFor to replace.
    splitter_ = new wxSplitterWindow(this, ID_SPLITTER, wxDefaultPosition, wxDefaultSize, 0, "splitter");
    tree_ = new wxTreeCtrl(splitter_, ID_TREE, wxDefaultPosition, wxDefaultSize,
                           wxTR_DEFAULT_STYLE | wxTR_HIDE_ROOT);
    auto* empty = new wxNotebook(splitter_, wxID_ANY);
    splitter_->SplitVertically(tree_, empty, 200);
    splitter_->SetMinimumPaneSize(100);

    Bind(wxEVT_MENU, &MainFrame::OnQuit, this, ID_QUIT);
    Bind(wxEVT_MENU, &MainFrame::OnAbout, this, ID_ABOUT);
    Bind(wxEVT_BUTTON, &MainFrame::OnSaveDeviceNumber, this, wxID_SAVE);
    Bind(wxEVT_SPINCTRL, &MainFrame::OnDeviceNumberSpin, this, ID_DEVICE_NUMBER);
    Bind(wxEVT_MOVE, &MainFrame::OnMove, this);
    Bind(wxEVT_SIZE, &MainFrame::OnSize, this);
    Bind(wxEVT_CHECKBOX, &MainFrame::OnDigitalInClicked, this, ID_DIGITAL_IN);
    Bind(wxEVT_CHECKBOX, &MainFrame::OnDigitalOutClicked, this, ID_DIGITAL_OUT);
    Bind(wxEVT_CHECKBOX, &MainFrame::OnFastLockClicked, this, ID_FAST_LOCK);
    Bind(wxEVT_TIMER, &MainFrame::OnTimer, this, ID_TIMER);
    // A sash move is handled like a frame move: both only need the video placed again.
    Bind(wxEVT_SPLITTER_SASH_POS_CHANGED, &MainFrame::OnMove, this, ID_SPLITTER);
    Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &MainFrame::OnNotebookPageChanged, this, ID_NOTEBOOK);

    // BuildTree selects the company node while no selection handler is bound, so it calls
    // ShowPageFor itself.
    BuildTree();
    // Bound last: the tree's own selection at start is shown by BuildTree.
    tree_->Bind(wxEVT_TREE_SEL_CHANGED, &MainFrame::OnTreeSelChanged, this, ID_TREE);
}

MainFrame::~MainFrame()
{
    // The board page's board leaves the location slot before the window goes.
    timer_.Stop();
    // The timer is stopped first so that Refresh makes no SDK call after board_cleanup. The
    // overlay is turned off before the board is released and the video detached.
    live_video().set_overlay(false);
    sdk_.board_cleanup();
    live_video().attach(nullptr);
}

void MainFrame::BuildTree()
{
    // Node 0 is the root, and each node's parent index must be lower than its own, since
    // items[parent] has to exist already when the child is appended.
    InventoryTree inventory = read_inventory_tree();
    std::vector<wxTreeItemId> items(inventory.nodes.size());
    items[0] = tree_->AddRoot("Null");
    for (size_t i = 1; i < inventory.nodes.size(); ++i) {
        const TreeNode& node = inventory.nodes[i];
        items[i] = tree_->AppendItem(items[size_t(node.parent)], wxString::FromUTF8(node.label), -1, -1,
                                     new TreeNodeData(node.data));
    }
    std::vector<PresentBoard> unplaced;
    // assign_slots numbers the boards that have none and returns the registry writes. Boards left
    // without a number come back in unplaced.
    apply_slot_writes(assign_slots(slots_, inventory.boards, &unplaced));
    if (!unplaced.empty())
        messages_.show(unnumbered_boards_message(unplaced), default_caption);
    // A negative company index means there is no company node. Nothing is then selected and the
    // empty notebook stays.
    if (inventory.company >= 0) {
        tree_->SelectItem(items[size_t(inventory.company)]);
        ShowPageFor(company_tag, {});
    }
    BoldAndExpandTree(tree_);
}

// Every selection change releases the board and forgets the board page first, even when the new
// node builds no page.
void MainFrame::OnTreeSelChanged(wxTreeEvent& event)
{
    wxBusyCursor busy;
    wxTreeItemId item = event.GetItem();
    std::string data = data_of(tree_, item);
    sdk_.board_cleanup();
    ForgetBoardPage();
    if (data.empty())
        return;
    // The parent's data decides the page: a child of the company node is a board, a child of any
    // other node with data is a PCI device.
    ShowPageFor(data, data_of(tree_, tree_->GetItemParent(item)));
}

void MainFrame::ForgetBoardPage()
{
    // A zero location makes PlaceVideoWindow, Refresh and the click handlers do nothing until a
    // new board page is built.
    current_location_ = 0;
    test_sizer_ = nullptr;
    video_area_ = nullptr;
    temperature_text_ = nullptr;
    test_page_shown_ = false;
    test_page_index_ = -1;
    video_window_placed_ = false;
    // Frames the board still reports until its slot is released move no overlay for a page that
    // is gone.
    live_video().set_overlay(false);
    // The checkbox pointers are cleared because their page is about to be destroyed. The click
    // handlers test box 0 of their row for this.
    for (auto& row : boxes_)
        row.fill(nullptr);
    timer_.Stop();
    // Clearing the reported failures lets each one be shown once again on the next page.
    reported_.clear();
}

void MainFrame::ShowPageFor(const std::string& data, const std::string& parent_data)
{
    wxWindow* page = nullptr;
    // When no case matches, for example a top-level node other than the company and hardware
    // nodes, the old page stays in place.
    if (data == company_tag || data == hardware_tag)
        page = BuildLogoPanel(splitter_);
    else if (parent_data == company_tag)
        page = BuildBoardPage(ParseBoardLocation(data), splitter_);
    else if (!parent_data.empty())
        page = BuildPciPage(data, splitter_);
    if (!page)
        return;
    // The old page is destroyed only after the new one has taken its place in the splitter.
    wxWindow* old = splitter_->GetWindow2();
    splitter_->ReplaceWindow(old, page);
    if (old)
        old->Destroy();
    PlaceVideoWindow();
}

int MainFrame::CheckStatus(int status, const char* operation)
{
    if (status == 0)
        return status;
    std::string text = format("Error in %s:%ld", operation, static_cast<long>(status));
    // The key holds a copy of the operation text and the status, so failures are matched by name
    // and code. Different codes of one call are each shown once.
    bool& shown = reported_[{operation, status}];
    if (shown) {
        OutputDebugStringA((text + "\n").c_str());
        return status;
    }
    shown = true;
    messages_.show(text, default_caption);
    return status;
}

// Returns null for a row id that is not in row_ids or an index outside 0 to row_boxes - 1.
wxCheckBox* MainFrame::box(int row_id, int index) const
{
    for (size_t r = 0; r < 4; ++r)
        if (row_ids[r] == row_id && index >= 0 && index < row_boxes)
            return boxes_[r][size_t(index)];
    return nullptr;
}

void MainFrame::OnQuit(wxCommandEvent&)
{
    Close(true);
}

void MainFrame::OnAbout(wxCommandEvent&)
{
    messages_.show(
        format("Panomar v%u.%u.%u.%u\nBoard console for Talvo video capture boards", 1u, 6u, 5u, 27912u),
        "About");
}

// Skip lets the default handling of the move or sash event go on.
void MainFrame::OnMove(wxEvent& event)
{
    PlaceVideoWindow();
    event.Skip();
}

void MainFrame::OnSize(wxSizeEvent& event)
{
    PlaceVideoWindow();
    event.Skip();
}

// ---- Board page ----------------------------------------------------------------------------

wxWindow* MainFrame::BuildBoardPage(PciLocation location, wxWindow* parent)
{
    // The live video is attached and the timer started before init. Refresh stays idle until the
    // Info page has set the temperature text.
    test_page_shown_ = false;
    live_video().attach(&sdk_);
    timer_.Start(1000);
    if (int status = sdk_.board_init(location); status != 0) {
        messages_.show(format("Board Failed to Init: status:%ld", long(status)), default_caption);
        return BuildLogoPanel(parent);
    }
    current_location_ = location;
    BoardInfo info{};
    if (int status = sdk_.board_info(info); status != 0) {
        messages_.show(format("Board Failed to Init: status:%ld", long(status)), default_caption);
        return BuildLogoPanel(parent);
    }
    // The device number is the 1-based index of the slot registered to this serial. For example, a
    // match in slots_[2] gives device number 3. With no match, status 0 is reported and the logo
    // is shown.
    std::string key = "SERNUM" + board_serial(info);
    current_device_number_ = 0;
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].registration == key) {
            current_device_number_ = int(i) + 1;
            break;
        }
    if (current_device_number_ == 0) {
        messages_.show(format("Board Failed to Init: status:%ld", 0L), default_caption);
        return BuildLogoPanel(parent);
    }
    auto* book = new wxNotebook(parent, ID_NOTEBOOK);
    book->AddPage(BuildInfoPage(book, info), "Info");
    // The Test page is built before StartVideo because the video needs video_inputs_, the video
    // area and the sizer. It is added unselected, so the Info tab is shown first.
    wxWindow* test = BuildTestPage(book, info);
    StartVideo();
    book->AddPage(test, "Test", false);
    test_page_index_ = int(book->GetPageCount()) - 1;
    return book;
}

wxWindow* MainFrame::BuildInfoPage(wxNotebook* book, const BoardInfo& info)
{
    auto* page = new wxPanel(book, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    auto* type = new wxStaticText(page, wxID_ANY, wxString::FromUTF8(board_type_name(info)));
    type->SetFont(wxFont(14, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    sizer->Add(type, 0, wxEXPAND | wxALL, 3);

    auto* number_row = new wxBoxSizer(wxHORIZONTAL);
    number_row->Add(new wxStaticText(page, wxID_ANY, "Device Number:"), 0, wxALL, 3);
    // 40 pixels wide where the theme allows: GTK's spin button, with its two buttons, needs more.
    auto* spin =
        new wxSpinCtrl(page, ID_DEVICE_NUMBER, format("%ld", long(current_device_number_)), wxDefaultPosition,
                       wxDefaultSize, wxSP_ARROW_KEYS, 0, 100, current_device_number_);
    // The spin range is 0 to 100, but OnDeviceNumberSpin clamps each request to 0 to 9.
    spin->SetMinSize(wxSize(std::max(40, spin->GetBestSize().GetWidth()), -1));
    number_row->Add(spin, 0, wxALL, 3);
    number_row->Add(new wxButton(page, wxID_SAVE, ""), 0, wxALL, 3);
    sizer->Add(number_row, 0, wxEXPAND | wxALL, 3);

    // Serial ports: the board's dual UART is the function two devices above its own.
    std::string present = slots_[size_t(current_device_number_ - 1)].present;
    uint32_t uart = uart_bar_of(uart_section(present));
    // Port numbers above zero show as " COMn" and any other value as " -". The leading space
    // matches the other values, such as the serial text.
    auto port_text = [](int n) { return n > 0 ? format(" COM%d", n) : std::string(" -"); };

    double celsius = 0;
    // On failure celsius stays 0 and that is shown until the first successful refresh.
    CheckStatus(sdk_.temperature(celsius), "QMB_Board_GetParm");

    auto* boxes = new wxBoxSizer(wxHORIZONTAL);
    auto add_box = [&](const char* title,
                       const std::vector<std::tuple<std::string, std::string, int>>& rows) {
        auto* box = new wxStaticBoxSizer(wxVERTICAL, page, title);
        // Two columns, a label and a read-only value, with 5-pixel gaps.
        auto* grid = new wxFlexGridSizer(2, 5, 5);
        std::vector<wxTextCtrl*> column;
        std::vector<std::string> longest;
        for (const auto& [label, value, id] : rows) {
            grid->Add(new wxStaticText(box->GetStaticBox(), wxID_ANY, label), 1, wxALIGN_RIGHT);
            wxTextCtrl* text = ReadOnlyText(box->GetStaticBox(), value, id);
            grid->Add(text, 0);
            column.push_back(text);
            if (id == ID_TEMPERATURE) {
                temperature_text_ = text;
                longest.push_back(widest_temperature_text()); // the refresh writes it again
            }
        }
        // Every value column gets the width of its longest text, and for the temperature row that
        // is the widest text a refresh can write.
        SizeForLongestText(column, longest);
        box->Add(grid, 0, wxALL, 5);
        boxes->Add(box, 0, wxEXPAND);
    };
    add_box("Infomation",
            {
                {"Serial Number:", format(" %s", board_serial(info).c_str()), ID_SERIAL_NUMBER},
                {"Rev/Asm:", format(" %ld/%ld", long(info.boardRevision), long(info.assembly)), wxID_ANY},
                {"Temperature:", temperature_text(celsius), ID_TEMPERATURE},
                {"RS232:", port_text(FindComPort(PortKind::rs232, uart)), wxID_ANY},
                {"RS485:", port_text(FindComPort(PortKind::rs485, uart)), wxID_ANY},
            });
    std::vector<std::tuple<std::string, std::string, int>> features;
    for (auto& [label, value] : feature_rows(info))
        features.emplace_back(label, value, wxID_ANY);
    add_box("Features", features);
    sizer->Add(boxes, 0, wxEXPAND | wxALL, 3);
    page->SetSizer(sizer);
    return page;
}

wxWindow* MainFrame::BuildTestPage(wxNotebook* book, const BoardInfo& info)
{
    auto* page = new wxPanel(book, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* area = new wxStaticText(page, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
    area->SetBackgroundColour(video_key);
    sizer->Add(area, 0, wxALL, video_area_border);
    // The splitter lays its panes out after it reports a sash move, and the toolkit places the
    // page's windows later still: the video follows the page when it has its new size.
    page->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        PlaceVideoWindow();
        event.Skip();
    });

    video_inputs_ = bounded_count(info.videoIn.count);
    // The rows count alarm inputs, relay outputs, then the video inputs twice, for detection and
    // fast lock.
    const int counts[4] = {bounded_count(info.alarmIn.count), bounded_count(info.relayOut.count),
                           video_inputs_, video_inputs_};
    auto* grid = new wxGridBagSizer(0, 5);
    wxFont title_font(12, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
    for (int g = 0; g < 4; ++g) {
        auto* title = new wxStaticText(page, wxID_ANY, row_titles[g]);
        title->SetFont(title_font);
        // Each row takes two grid rows: the title spans both rows and 8 columns, the box numbers
        // sit on the upper row and the boxes on the lower, from column 8.
        grid->Add(title, wxGBPosition(2 * g, 0), wxGBSpan(2, 8), wxALIGN_CENTER_VERTICAL);
        for (int i = 0; i < row_boxes; ++i) {
            grid->Add(new wxStaticText(page, wxID_ANY, format("%d", i)), wxGBPosition(2 * g, 8 + i),
                      wxDefaultSpan, wxALIGN_CENTER);
            // Every box of a row shares its row id, so one handler serves the row. Boxes past the
            // row's count are still created, disabled, so every entry of boxes_ is filled.
            auto* box = new wxCheckBox(page, row_ids[g], "");
            box->Enable(i < counts[g]);
            grid->Add(box, wxGBPosition(2 * g + 1, 8 + i), wxDefaultSpan, wxALIGN_CENTER);
            boxes_[size_t(g)][size_t(i)] = box;
        }
        if (g == digital_in)
            CheckStatus(sdk_.set_relays(0), "QMB_Dout_SetState"); // every relay open while the page is up
    }
    sizer->Add(grid, 0, wxALIGN_CENTER | wxALL, 3);
    page->SetSizer(sizer);
    test_sizer_ = sizer;
    video_area_ = area;
    // LoadFastLock needs the fast-lock boxes already stored in boxes_.
    LoadFastLock(video_inputs_);
    return page;
}

// The boxes show the device number's saved setting, which the board's bring-up applies only to
// numbered devices: the page's board sits in the location slot, so the saved setting is applied to
// it here, and Save and reopen show the same boxes.
void MainFrame::LoadFastLock(int inputs)
{
    // Without a saved setting, each box shows the board's current rate.
    uint32_t saved = 0;
    bool has_saved = saved_fast_lock(current_device_number_, &saved);
    for (int i = 0; i < inputs; ++i) {
        double value = 0;
        CheckStatus(sdk_.pll_rate(i, value), "QMB_Vin_GetParm");
        OutputDebugStringA(format("QMB_VIN_PARM_PLL_RATE=%d, chan=%d\n", int(value), i).c_str());
        bool on = int(value) != 0;
        // For example, if the saved bit for input 2 is set but the board reports a rate of 0, the
        // rate is set to 1.0 and box 2 is checked.
        if (has_saved && fast_lock_of(saved, i) != on) {
            on = fast_lock_of(saved, i);
            CheckStatus(sdk_.set_pll_rate(i, on ? 1.0 : 0.0), "QMB_Vin_SetParm");
        }
        boxes_[fast_lock][size_t(i)]->SetValue(on);
    }
}

// The board's inputs on page 0 of the PC display, shown on an overlay where the screen has the
// video area's colour; a PC whose display has no overlay gets the pictures written into its
// screen through window 0 instead.
void MainFrame::StartVideo()
{
    // A board without video inputs gets no video: video_window_placed_ stays false, so
    // PlaceVideoWindow only sizes the area.
    if (video_inputs_ < 1)
        return;
    CheckStatus(sdk_.vga_set_sequence(video_inputs_), "QMB_Vga_SetSequence");
    if (CheckStatus(sdk_.overlay_create(overlay_width, overlay_height), "QMB_Vga_OvlCreate") == 0) {
        live_video().set_overlay(true);
        CheckStatus(sdk_.set_frame_callback(VGACallback), "QMB_SetCallbackEx");
    }
    // The window starts at the overlay's full size at 0,0. The call just after it moves the window
    // onto the area.
    if (CheckStatus(sdk_.vga_window(0, 0, overlay_width, overlay_height), "QMB_Vga_Window") == 0)
        video_window_placed_ = true;
    PlaceVideoWindow();
    // With an overlay, the video starts here even before the Test tab is selected. Without one, it
    // starts only when PlaceVideoWindow sees the Test page shown.
    if (live_video().overlay())
        CheckStatus(sdk_.vga_start(), "QMB_Vga_Start");
}

void MainFrame::PlaceVideoWindow()
{
    // Nothing to place until a board page with a Test page exists.
    if (!splitter_ || !video_area_ || !test_sizer_ || !current_location_)
        return;
    // The area takes the Test page's width inside its border; the video covers the area where the
    // toolkit has put it and as large as it is, so that it follows the page whatever moved it (the
    // sash, the window, the notebook's tabs) and no part of the picture lies outside the page.
    wxWindow* page = video_area_->GetParent();
    // For example, a page 600 pixels wide asks video_area_size for a rectangle 594 pixels wide,
    // leaving the 3-pixel border on each side.
    const VideoRect size = video_area_size(page->GetClientSize().GetWidth() - 2 * video_area_border);
    test_sizer_->SetItemMinSize(video_area_, size.width, size.height);
    // Layout is needed before reading the position, so the area's screen rectangle reflects the
    // new minimum size.
    page->Layout();
    const wxPoint at = video_area_->GetScreenPosition();
    const wxSize shown = video_area_->GetClientSize();
    const VideoRect r{at.x, at.y, shown.GetWidth(), shown.GetHeight()};
    // Sizing the area happens even when no window was placed, so the page looks the same either
    // way.
    if (!video_window_placed_)
        return;
    bool placed = true;
    if (live_video().overlay()) {
        CheckStatus(live_video().place(r), "QMB_Vga_OvlUpdate");
    } else {
        sdk_.vga_stop(); // the window moves only while the display engine is stopped
        placed =
            CheckStatus(sdk_.vga_window(unsigned(r.x), unsigned(r.y), unsigned(r.width), unsigned(r.height)),
                        "QMB_Vga_Window") == 0;
    }
    // In the overlay case placed stays true, so selecting the Test page starts the display engine
    // after the overlay has moved.
    if (test_page_shown_ && placed)
        CheckStatus(sdk_.vga_start(), "QMB_Vga_Start");
}

void MainFrame::Refresh()
{
    // The temperature text exists only once the Info page is built, so this also stops refreshes
    // from a page whose bring-up failed.
    if (!current_location_ || !temperature_text_)
        return;
    double celsius = 0;
    if (CheckStatus(sdk_.temperature(celsius), "QMB_Board_GetParm") == 0)
        temperature_text_->SetValue(temperature_text(celsius));
    uint32_t bits = 0;
    if (CheckStatus(sdk_.alarm_inputs(bits), "QMB_Din_GetState") == 0)
        for (int i = 0; i < row_boxes; ++i)
            boxes_[digital_in][size_t(i)]->SetValue((bits >> i) & 1u);
    bits = 0;
    if (CheckStatus(sdk_.video_present(bits), "QMB_Vin_GetState") == 0)
        for (int i = 0; i < row_boxes; ++i)
            boxes_[video_detect][size_t(i)]->SetValue((bits >> i) & 1u);
}

void MainFrame::OnTimer(wxTimerEvent&)
{
    Refresh();
}

void MainFrame::OnDigitalInClicked(wxCommandEvent&)
{
    // The boxes show inputs: a click is undone by reading them again.
    if (!current_location_ || !boxes_[digital_in][0])
        return;
    uint32_t bits = 0;
    if (CheckStatus(sdk_.alarm_inputs(bits), "QMB_Din_GetState") == 0)
        for (int i = 0; i < row_boxes; ++i)
            boxes_[digital_in][size_t(i)]->SetValue((bits >> i) & 1u);
}

void MainFrame::OnDigitalOutClicked(wxCommandEvent&)
{
    // Disabled boxes cannot be checked, so the mask has no bits for missing relays.
    if (!current_location_ || !boxes_[digital_out][0])
        return;
    std::array<bool, row_boxes> checked{};
    for (int i = 0; i < row_boxes; ++i)
        checked[size_t(i)] = boxes_[digital_out][size_t(i)]->GetValue();
    // relay_mask receives every box of the row, one flag per box.
    CheckStatus(sdk_.set_relays(relay_mask(checked)), "QMB_Dout_SetState");
}

void MainFrame::OnFastLockClicked(wxCommandEvent&)
{
    if (!boxes_[fast_lock][0])
        return;
    std::array<bool, row_boxes> checked{};
    // Only the boxes of existing inputs are read. The rest stay false in the saved bitfield.
    for (int i = 0; i < video_inputs_; ++i) {
        checked[size_t(i)] = boxes_[fast_lock][size_t(i)]->GetValue();
        // The setting is saved even without a board in place, but it is written to the board only
        // while a board page is up.
        if (current_location_)
            CheckStatus(sdk_.set_pll_rate(i, checked[size_t(i)] ? 1.0 : 0.0), "QMB_Vin_SetParm");
    }
    save_fast_lock(current_device_number_, fast_lock_bitfield(checked, video_inputs_));
}

void MainFrame::OnNotebookPageChanged(wxBookCtrlEvent& event)
{
    // The new selection, not a toggle: GTK also reports the pages' own changes while they are added.
    const bool shown = test_page_index_ >= 0 && event.GetSelection() == test_page_index_;
    if (test_page_shown_ && !shown) {
        test_page_shown_ = false;
        // Leaving the Test page stops the display engine. PlaceVideoWindow starts it again on
        // return, since test_page_shown_ is then true.
        sdk_.vga_stop();
    } else if (!test_page_shown_ && shown) {
        test_page_shown_ = true;
        PlaceVideoWindow(); // starts the video
    }
    event.Skip();
}

void MainFrame::OnDeviceNumberSpin(wxSpinEvent& event)
{
    auto* serial = dynamic_cast<wxTextCtrl*>(FindWindow(ID_SERIAL_NUMBER));
    auto* spin = dynamic_cast<wxSpinCtrl*>(FindWindow(ID_DEVICE_NUMBER));
    if (!serial || !spin || current_device_number_ < 1)
        return;
    // The serial text starts with a space (see the Info page's format), which substr(1) drops to
    // rebuild the registration key.
    std::string key = "SERNUM" + serial->GetValue().ToStdString().substr(1);
    int requested = event.GetPosition();
    int next = int(
        step_number(slots_, unsigned(std::clamp(requested, 0, 9)), unsigned(current_device_number_), key));
    // Nothing is stored yet: the registry changes only when Save is pressed.
    spin->SetValue(next);
    current_device_number_ = next;
}

void MainFrame::OnSaveDeviceNumber(wxCommandEvent&)
{
    auto* serial = dynamic_cast<wxTextCtrl*>(FindWindow(ID_SERIAL_NUMBER));
    auto* spin = dynamic_cast<wxSpinCtrl*>(FindWindow(ID_DEVICE_NUMBER));
    if (!serial || !spin)
        return;
    std::string shown = serial->GetValue().ToStdString();
    // An empty serial text gives the key "SERNUM" alone. Any other text drops its leading space,
    // as in OnDeviceNumberSpin.
    std::string key = "SERNUM" + (shown.empty() ? shown : shown.substr(1));
    // Negative spin values become 0. move_registration returns the registry writes, and they are
    // applied at once.
    apply_slot_writes(move_registration(slots_, unsigned(std::max(0, spin->GetValue())), key));
}

} // namespace tools::console

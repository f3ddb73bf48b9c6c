#include "tools/panomar/scan_dialog.h"

#include <chrono>
#include <thread>

#include <wx/dcclient.h>
#include <wx/evtloop.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "tools/panomar/console_art.h"

namespace tools::console {
namespace {

// One gauge step a device position: 256 buses x 32 devices.
constexpr int gauge_steps = 256 * 32;
constexpr int devices_per_bus = 32;

} // namespace

ScanDialog::ScanDialog()
    : wxDialog(nullptr, wxID_ANY, "Enumerator", wxDefaultPosition, wxSize(256, 165),
               wxCAPTION | wxSTAY_ON_TOP)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticBitmap(this, wxID_ANY, qmbdash_logo()), 0);
    gauge_ =
        new wxGauge(this, wxID_ANY, 512, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL | wxGA_SMOOTH);
    sizer->Add(gauge_, 0, wxEXPAND | wxALL, 5);
    auto* scanning = new wxStaticText(this, wxID_ANY, "Scanning", wxDefaultPosition, wxDefaultSize,
                                      wxALIGN_CENTRE_HORIZONTAL);
    scanning->SetForegroundColour(*wxRED);
    scanning->SetFont(wxFont(14, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    sizer->Add(scanning, 1, wxEXPAND | wxBOTTOM, 5);
    SetSizer(sizer);
    Centre(wxBOTH);
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxPaintDC drawn(this);
        painted_ = true;
    });
}

void ScanDialog::ShowDrawn()
{
    Show();
    // Bounded: a dialog the screen never exposes (a window manager that holds it back) must not
    // hold the start; the walk's own drawing shows it once it is exposed.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (DrawChanges(); !painted_ && std::chrono::steady_clock::now() < limit; DrawChanges())
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the X server's turn
}

void ScanDialog::DrawChanges()
{
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        loop->YieldFor(wxEVT_CATEGORY_UI);
    else
        wxGUIEventLoop().YieldFor(wxEVT_CATEGORY_UI); // the start, before the main loop runs
    Update(); // what changed since, now rather than at the toolkit's next frame
}

ScanOutcome run_start_scan(ConsoleSdk& sdk, Messages& messages, const PciIdDatabase& names,
                           const std::function<void(ScanDialog&, int bus)>& while_scanning)
{
    auto* dialog = new ScanDialog;
    dialog->gauge()->SetRange(gauge_steps);
    dialog->ShowDrawn();
    if (while_scanning)
        while_scanning(*dialog, -1);
    ConsoleRegistrar registrar(sdk.boards());
    ScanOutcome outcome = ScanPciBus(names, registrar, [&](int bus) {
        // Once a bus: the walk holds the GUI thread, so the gauge is drawn here.
        dialog->gauge()->SetValue((bus + 1) * devices_per_bus);
        dialog->DrawChanges();
        if (while_scanning)
            while_scanning(*dialog, bus);
    });
    dialog->Destroy();
    if (outcome == ScanOutcome::no_pci_access)
        messages.show("Could not open HLKPCI driver.\nPlease close all programs using our boards.",
                      default_caption);
    else if (outcome == ScanOutcome::write_failed)
        messages.show(std::string("Could not write ") + inventory_file +
                          ".\nThe hardware list shows the last scan's contents.",
                      default_caption);
    return outcome;
}

} // namespace tools::console

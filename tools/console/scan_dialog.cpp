/*
 * Shows a small stay-on-top dialog with the logo, a gauge and a red "Scanning" label while the
 * start's PCI scan runs on the GUI thread. The scan's per-bus callback advances and repaints the
 * gauge. The dialog is then destroyed, and a driver that could not be opened or an inventory file
 * that could not be written is reported through Messages.
 */
#include "tools/console/scan_dialog.h"

#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "tools/console/console_art.h"

namespace tools::console {
namespace {

// One gauge step a device position: 256 buses x 32 devices.
constexpr int gauge_steps = 256 * 32;
// The gauge advances by this much per finished bus.
constexpr int devices_per_bus = 32;

} // namespace

ScanDialog::ScanDialog()
    : wxDialog(nullptr, wxID_ANY, "Enumerator", wxDefaultPosition, wxSize(256, 165),
               wxCAPTION | wxSTAY_ON_TOP)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticBitmap(this, wxID_ANY, console_logo()), 0);
    // The range of 512 is only the initial one: run_start_scan resets it to gauge_steps before
    // scanning.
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
}

ScanOutcome run_start_scan(ConsoleSdk& sdk, Messages& messages, const PciIdDatabase& names)
{
    // Made with new and ended with Destroy, as wxWidgets top-level windows are.
    auto* dialog = new ScanDialog;
    dialog->Show();
    // Paints the dialog now, because the scan that follows keeps the event loop from running.
    dialog->Update();
    dialog->gauge()->SetRange(gauge_steps);
    ConsoleRegistrar registrar(sdk.boards());
    ScanOutcome outcome = ScanPciBus(names, registrar, [&](int bus) {
        // Once a bus: the walk holds the GUI thread, so the gauge is drawn here.
        dialog->gauge()->SetValue((bus + 1) * devices_per_bus);
        dialog->Update();
    });
    dialog->Destroy();
    // Any other outcome shows nothing, and the outcome is returned in every case.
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

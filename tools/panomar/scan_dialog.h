// The console's start before its main window: a small "Enumerator" dialog with the logo and a
// gauge while the PCI bus is walked and the inventory QMBHW.ini rewritten (every board found is
// registered on the way).
#pragma once

#include <functional>

#include <wx/dialog.h>

#include "tools/common/inventory.h"
#include "tools/panomar/console_sdk.h"
#include "tools/panomar/messages.h"

class wxGauge;

namespace tools::console {

class ScanDialog : public wxDialog
{
public:
    ScanDialog();
    wxGauge* gauge() const { return gauge_; }

    // Shows the dialog and returns once it is on the screen. GTK draws a window only from its
    // loop, after the X server has mapped and exposed it: Update() on a window just shown draws
    // nothing, and the walk then holds the loop, which left the dialog black for the whole scan.
    void ShowDrawn();
    // Draws what changed (the gauge), taking no input: the walk is not to be re-entered.
    void DrawChanges();

private:
    wxGauge* gauge_ = nullptr;
    bool painted_ = false;
};

// Shows the dialog, scans, reports what went wrong and destroys the dialog. A scan that cannot
// open the PCI access library, or cannot write the file, leaves the last inventory in place.
// `while_scanning` (for tests) runs on the GUI thread with the walk held: once the dialog is
// drawn, before the walk (bus -1), then after each bus's progress is drawn.
ScanOutcome run_start_scan(ConsoleSdk& sdk, Messages& messages, const PciIdDatabase& names,
                           const std::function<void(ScanDialog&, int bus)>& while_scanning = {});

} // namespace tools::console

// The console's start before its main window: a small "Enumerator" dialog with the logo and a
// gauge while the PCI bus is walked and the inventory QMBHW.ini rewritten (every board found is
// registered on the way).
#pragma once

#include <wx/dialog.h>

#include "tools/common/inventory.h"
#include "tools/console/console_sdk.h"
#include "tools/console/messages.h"

class wxGauge;

namespace tools::console {

class ScanDialog : public wxDialog
{
public:
    ScanDialog();
    wxGauge* gauge() const { return gauge_; }

private:
    wxGauge* gauge_ = nullptr;
};

// Shows the dialog, scans, reports what went wrong and destroys the dialog. A scan that cannot
// open the PCI access library, or cannot write the file, leaves the last inventory in place.
ScanOutcome run_start_scan(ConsoleSdk& sdk, Messages& messages, const PciIdDatabase& names);

} // namespace tools::console

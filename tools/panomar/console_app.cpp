// Panomar's program: scan, then the main window, over the process's QMBAPI.
#include <wx/app.h>
#include <wx/image.h>

#include "tools/panomar/main_frame.h"
#include "tools/panomar/scan_dialog.h"

namespace tools::console {

class ConsoleApp : public wxApp
{
public:
    bool OnInit() override
    {
        wxInitAllImageHandlers();
        sdk_ = qmbapi_console_sdk();
        // A bare name: the list shipped beside the program, in the current directory.
        PciIdDatabase names = PciIdDatabase::from_file("QMBPCI.txt");
        run_start_scan(*sdk_, messages_, names);
        auto* frame = new MainFrame(*sdk_, messages_);
        frame->Show();
        SetTopWindow(frame);
        return true;
    }

private:
    std::unique_ptr<ConsoleSdk> sdk_;
    BoxMessages messages_;
};

} // namespace tools::console

wxIMPLEMENT_APP(tools::console::ConsoleApp);

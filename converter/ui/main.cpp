// The converter program.
#include "converter/ui/app.h"

#include <wx/app.h>

namespace {

class FmconvApp : public wxApp {
public:
    bool OnInit() override
    {
        program_.Start();
        return true;
    }
    int OnExit() override
    {
        // The help window goes with its controller while the toolkit still runs.
        program_.helpBook.reset();
        return wxApp::OnExit();
    }

private:
    fmconv::Program program_;
};

} // namespace

wxIMPLEMENT_APP(FmconvApp);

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

private:
    fmconv::Program program_;
};

} // namespace

wxIMPLEMENT_APP(FmconvApp);

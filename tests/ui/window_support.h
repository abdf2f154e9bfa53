#pragma once

// Helpers of the window tests: a scratch folder, turning the event loop
// until a condition holds, posting clicks, and screenshots.

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/image.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "support/scratch_dir.h"

namespace windowtest {

// A scratch folder that also makes sub-folders.
class Scratch : public testsupport::ScratchDir {
public:
    std::string Folder(const std::string& name) const
    {
        std::filesystem::create_directories(File(name));
        return File(name) + "/";
    }
};

// Turns the event loop until pred holds or the time is up; true when it held.
template <class Pred>
bool SpinUntil(Pred pred, int milliseconds = 30000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        wxTheApp->ProcessPendingEvents();
        while (wxTheApp->Pending()) wxTheApp->Dispatch();
        wxTheApp->ProcessIdle();
        if (pred()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        wxMilliSleep(5);
    }
}

inline void Settle(int milliseconds = 150)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    SpinUntil([&] { return std::chrono::steady_clock::now() > end; });
}

inline void Click(wxWindow* w)
{
    wxCommandEvent e(wxEVT_BUTTON, w->GetId());
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
}

inline void SetBox(wxWindow* w, bool on)
{
    auto* box = dynamic_cast<wxCheckBox*>(w);
    box->SetValue(on);
    wxCommandEvent e(wxEVT_CHECKBOX, box->GetId());
    e.SetEventObject(box);
    e.SetInt(on ? 1 : 0);
    box->GetEventHandler()->ProcessEvent(e);
}

// The window as the screen shows it, read from the X server.
inline wxImage Capture(wxWindow* w)
{
    // Sizes the toolkit has yet to hand out come first: a forced paint
    // before them draws what has no size.
    Settle();
    w->Raise();
    w->Refresh();
    w->Update();
    Settle();
    const wxRect r = w->GetScreenRect();
    wxImage image(r.width, r.height);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return image;
    XImage* shot = XGetImage(display, DefaultRootWindow(display), r.x, r.y, static_cast<unsigned>(r.width),
                             static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
    if (shot != nullptr) {
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                const unsigned long p = XGetPixel(shot, x, y);
                image.SetRGB(x, y, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
            }
        XDestroyImage(shot);
    }
    XCloseDisplay(display);
    return image;
}

inline void Screenshot(wxWindow* w, const std::string& name)
{
    std::filesystem::create_directories(FMCONV_SCREENSHOT_DIR);
    Capture(w).SaveFile(std::string(FMCONV_SCREENSHOT_DIR) + "/" + name + ".png", wxBITMAP_TYPE_PNG);
}

inline std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace windowtest

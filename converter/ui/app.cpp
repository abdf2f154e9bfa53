/*
 * Brings the program up in a fixed order and returns the main window already shown. The sheet gets
 * pointers to members of Program, which therefore has to live as long as the sheet does. Jobs,
 * prompt or help passed to Start are used in place of Program's own and stay the caller's.
 */
#include "converter/ui/app.h"

#include "converter/core/system.h"
#include "converter/ui/mode_sheet.h"

#include <wx/msgdlg.h>

#include <clocale>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace fmconv {

bool WriteLogStamp(const std::string& logPath)
{
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(logPath).parent_path();
    // A failure lands in ec instead of being thrown; opening the file below then decides the
    // result.
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    std::ofstream log(logPath, std::ios::binary | std::ios::trunc);
    if (!log) return false;
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    // The range tests guard the two name tables, which are indexed with these fields.
    if (localtime_r(&now, &t) == nullptr || t.tm_wday < 0 || t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11)
        return false;
    // ctime's form, in English whatever the locale, without its newline.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto two = [](int v, char pad) {
        // two(7, ' ') gives " 7" and two(7, '0') gives "07".
        return std::string(1, v < 10 ? pad : static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10);
    };
    log << kDays[t.tm_wday] << ' ' << kMonths[t.tm_mon] << ' ' << two(t.tm_mday, ' ') << ' ' << two(t.tm_hour, '0')
        << ':' << two(t.tm_min, '0') << ':' << two(t.tm_sec, '0') << ' ' << std::to_string(t.tm_year + 1900) << "\r\n";
    // Flushing here brings a failed write, such as on a full disk, into the result.
    return static_cast<bool>(log.flush());
}

bool MessageBoxPrompt::AskYesNo(const std::string& text, const std::string& caption)
{
    return wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), wxYES_NO | wxICON_QUESTION) == wxYES;
}

ModeSheet* Program::Start(JobFactory* jobs, Prompt* prompt, HelpDesk* help)
{
    settings.Load(GetConfigFilePath());
    logPath = GetLogFilePath();
    WriteLogStamp(logPath);
    // Names and texts follow the user's locale; numbers in outputs never do.
    std::setlocale(LC_ALL, "");
    // Has to follow the LC_ALL call, which sets the numeric category as well.
    std::setlocale(LC_NUMERIC, "C");
    strings = std::make_unique<StringTable>(StringTable::LanguageLibraryBeside(ProgramPath()));

    SheetServices s;
    s.jobs = jobs != nullptr ? jobs : &engineJobs;
    s.prompt = prompt != nullptr ? prompt : &messageBoxes;
    s.strings = strings.get();
    s.logPath = logPath;
    if (help == nullptr) {
        helpBook = std::make_unique<HtmlHelpDesk>(HtmlHelpDesk::FindBook(ProgramPath()));
        // Without a book help stays null, and the sheet is given that null.
        if (helpBook->HasBook()) help = helpBook.get();
    }
    s.help = help;
    auto* sheet = new ModeSheet(settings, s);
    sheet->Show();
    return sheet;
}

} // namespace fmconv

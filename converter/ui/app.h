#pragma once

// Start-up of the converter program: settings read, log started, locale set,
// language texts chosen; the mode sheet is the main window.

#include "converter/core/batch_runner.h"
#include "converter/core/conversion_job.h"
#include "converter/core/settings.h"
#include "converter/core/string_table.h"
#include "converter/ui/help_window.h"

#include <memory>
#include <string>

namespace fmconv {

class ModeSheet;

// Truncates the log and writes one line with the current time ("Mon Dec 14
// 16:00:58 2026") and CR LF.  False when the file cannot be written.
bool WriteLogStamp(const std::string& logPath);

// The question boxes of the program.
class MessageBoxPrompt : public Prompt {
public:
    bool AskYesNo(const std::string& text, const std::string& caption) override;
};

// What the program holds from start to end.
struct Program {
    AppSettings settings;
    std::string logPath;
    std::unique_ptr<StringTable> strings;
    EngineJobFactory engineJobs;
    MessageBoxPrompt messageBoxes;
    std::unique_ptr<HtmlHelpDesk> helpBook;

    // After the toolkit started: settings, log, locale, texts, help book;
    // then the sheet is made and shown.  jobs, prompt and help replace the
    // engine's jobs, the message boxes and the help book when given (tests).
    ModeSheet* Start(JobFactory* jobs = nullptr, Prompt* prompt = nullptr, HelpDesk* help = nullptr);
};

} // namespace fmconv

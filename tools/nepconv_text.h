#pragma once

// What nepconv says about a run's status: the converter's comment text, and
// for the codes that carry none a cause of nepconv's own, so that no status
// is ever printed without one.

#include <string>

// OutputFolderNotWritableText comes from here: the converter program says it too.
#include "converter/shared/status_text.h"

std::string NepconvStatusText(int code);

struct InputCut;

// The line of a set whose observation file ends inside an epoch: "file ends
// inside the epoch after YYYY-MM-DD HH:MM:SS.SSS; N epochs converted".
std::string InputCutText(const InputCut& cut);

struct FormatFamily;

// Why a main input of the family is refused before anything is made: a
// compressed file, or a file that the family's probes take for one of its
// companions.  "" for every other file, which the run itself judges.
std::string MainInputRefusal(const FormatFamily& from, const std::string& path);

// The folder for the outputs, made when it is missing and its parent is
// there.  "" when it is there now; else what stands in the way.
std::string MakeOutputFolder(const std::string& folder);

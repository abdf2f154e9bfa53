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

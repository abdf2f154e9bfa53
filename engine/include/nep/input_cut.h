#pragma once

// An observation input that ends inside an epoch or record (a download that
// stopped, a logger that lost power): the epochs before the cut are converted
// and the run's status says the file is cut (kStatusObsFileCut).  This says
// where, so that a user can tell what the outputs hold.

#include <cstdint>

struct InputCut {
    // The last complete epoch, as the file dates it; year 0 when the file
    // ends inside its first epoch.
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    double seconds = 0.0;
    // Epochs the set's output took.
    int32_t epochsConverted = 0;
};

// Implemented beside FormatFile by the file objects whose readers tell a cut
// file from a damaged one; asked for apart from FormatFile, whose operations
// stay as they are.
class InputCutSource {
public:
    // The file ends inside an epoch: its last complete epoch into cut (the
    // count is the caller's); false when it does not.
    virtual bool GetInputCut(InputCut* cut) const = 0;

protected:
    ~InputCutSource() = default;
};

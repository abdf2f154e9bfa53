#pragma once

// Problems of a set that do not stop its conversion but must not pass in
// silence: the run goes on and keeps the first of them as its status.

class EphemerisStore;
class FormatFile;
struct InputCut;

// The "invalid" status of the input's first companion file that is there but
// could not be read (RINEX navigation 18, GLONASS 20, met 22, GEO 24,
// SBAS 26); 0 when every companion present was read.
int InputCompanionStatus(FormatFile* input);

// What a run keeps of an SBAS step that read the input's SBAS file (RINEX
// SBAS broadcast file or W-file) itself: only that the file is there but is
// none (26, 14).  An absent file is no fault.
int SbasSourceStatus(int stepResult);

// Where the input's observation file ends inside an epoch (its last complete
// epoch; the count is left to the caller); false when it does not.
bool InputCutOf(FormatFile* input, InputCut* cut);

// kStatusDateMismatch when the input's first epoch lies farther from the
// navigation records than a week and the input's own span: one of the two is
// misdated, and neither may date the other.  kStatusInvalidWeek, with or
// without navigation, when the input's epochs lie before the first GPS week
// or past the last a B-file holds.  It walks the store's records: called
// before a writer starts its own walk.
int ObservationDateStatus(FormatFile* input, EphemerisStore* navigation);

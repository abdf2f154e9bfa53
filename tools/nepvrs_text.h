#pragma once

// What nepvrs prints: its usage text, the meaning of each job code, and one
// line per virtual epoch read back from the B-file the job wrote, as
// comma-separated values or aligned name=value text.  Numbers read the same
// under every locale.

#include <string>
#include <vector>

#include "host_text.h"

struct ObsEpoch;

// The first line of the comma-separated output.
extern const char* const kNepvrsCsvHeader;

std::string NepvrsUsage();

// What a code returned by the job's run means; unknown codes say so.
std::string NepvrsCodeText(int code);

// One virtual epoch as nepvrs reports it.
struct NepvrsEpochRow {
    int week = 0;
    double tow = 0.0;
    std::string master;    // the epoch's site id: the master's index, "%04d"
    int sats = 0;          // channels holding a satellite
    int grade5 = 0;        // of those, the ones whose L1 entry has grade 5
    bool haveOffsets = false;
    double distKm = 0.0;     // to the master
    double dheightKm = 0.0;  // height difference to the master
};

// The row of an epoch read with its site id.
NepvrsEpochRow NepvrsRowOf(const ObsEpoch& epoch, const std::string& site);

// The distance and height difference to the master (km) of a read epoch.
// The raw set stores neither (its epoch record holds the site id, time,
// position, velocity, clock and quality only), so this gives false and the
// fields stay empty; it is the one place to change once a reader gives them.
bool NepvrsMasterOffsetKm(const ObsEpoch& epoch, double* distKm, double* dheightKm);

std::string NepvrsCsvLine(const NepvrsEpochRow& row);
std::string NepvrsTextLine(const NepvrsEpochRow& row);

// The virtual station's raw set read back through its B-file.
struct NepvrsVirtualSet {
    int openStatus = 0;  // the set's status when it did not open, else 0
    int readStatus = 0;  // not 0 when the reading stopped at damage
    std::vector<NepvrsEpochRow> rows;
};

// Reads the B-file through the library's raw-set object.  The site id of
// each epoch is the B-file's own: the D-file beside it is not used, as it
// holds only the set's first site.
NepvrsVirtualSet NepvrsReadVirtualSet(const std::string& bFile);

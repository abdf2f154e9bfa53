#pragma once

// What nepvrs prints: its usage text, the meaning of each job code, and one
// line per virtual epoch read back from the B-file the job wrote, as
// comma-separated values or aligned name=value text.  Numbers read the same
// under every locale.

#include <array>
#include <string>
#include <vector>

#include "host_text.h"

struct ObsEpoch;

// The first line of the comma-separated output.
extern const char* const kNepvrsCsvHeader;

std::string NepvrsUsage();

// Where a virtual station may lie: its WGS 84 ellipsoidal height within
// these bounds (m), which take in every land surface and the geoid's lows,
// and within this distance (m) of its nearest base.
inline constexpr double kNepvrsLowestHeight = -1000.0, kNepvrsHighestHeight = 10000.0;
inline constexpr double kNepvrsFarthestBase = 100000.0;

// WGS 84 ellipsoidal height (m) of an ECEF position (m) away from the
// earth's centre.
double NepvrsEllipsoidalHeight(const double xyz[3]);

// What a code returned by the job's run means; unknown codes say so.
std::string NepvrsCodeText(int code);

// One virtual epoch as nepvrs reports it.
struct NepvrsEpochRow {
    int week = 0;
    double tow = 0.0;
    std::string master;    // the epoch's site id: the master's index, "%04d"
    int sats = 0;          // channels holding a satellite
    int grade5 = 0;        // of those, the GPS ones whose L1 entry has a code, a carrier and grade 5
    bool haveOffsets = false;
    double distKm = 0.0;     // to the master
    double dheightKm = 0.0;  // height difference to the master
};

// The row of an epoch read with its site id, without offsets.
NepvrsEpochRow NepvrsRowOf(const ObsEpoch& epoch, const std::string& site);

// The positions a run was given (ECEF metres): its bases in the order of
// the command line, and the virtual station.
struct NepvrsStations {
    std::vector<std::array<double, 3>> bases;
    std::array<double, 3> vrs{};
};

// The distance and height difference (km) of the virtual station to the
// master a site id names: the index of a base in the run's list, which the
// job sorts nearest first.  The raw set stores neither value, so they come
// from the positions; false when the site id names no base.
bool NepvrsMasterOffsetKm(const std::string& site, const NepvrsStations& stations, double* distKm,
                          double* dheightKm);

std::string NepvrsCsvLine(const NepvrsEpochRow& row);
std::string NepvrsTextLine(const NepvrsEpochRow& row);

// What the network did in a run, from its virtual epochs.
struct NepvrsNetworkWork {
    long epochs = 0, correctedEpochs = 0;  // the latter with a grade-5 satellite
    long sats = 0, correctedSats = 0;      // channels over all epochs
};

NepvrsNetworkWork NepvrsNetworkWorkOf(const std::vector<NepvrsEpochRow>& rows);

// "network ambiguities fixed P % (F of N)" for the entries of the network
// messages; a run without entries says there were none.
std::string NepvrsFixShareText(long fixed, long entries);

// The virtual station's raw set read back through its B-file.
struct NepvrsVirtualSet {
    int openStatus = 0;  // the set's status when it did not open, else 0
    int readStatus = 0;  // not 0 when the reading stopped at damage
    std::vector<NepvrsEpochRow> rows;
};

// Reads the B-file through the library's raw-set object.  The site id of
// each epoch is the B-file's own: the D-file beside it is not used, as it
// holds only the set's first site.  With the run's stations the rows carry
// the offsets to their masters.
NepvrsVirtualSet NepvrsReadVirtualSet(const std::string& bFile, const NepvrsStations* stations = nullptr);

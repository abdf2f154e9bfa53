#pragma once

// The one status-number space shared by the file classes and the conversion
// job.  File classes keep their code for FormatFile::GetLastError (Open and
// Create return false) or return it directly from CheckFile; the job reports
// the first non-zero code of a run.  A few numbers carry a different text on
// the job's side than on the file classes' side; both names are given so each
// caller can say what it means.  The code speaks in these names; a host sees
// the plain numbers that the interfaces return.

enum NepStatus : int {
    kStatusOk = 0,
    // The job's status while a run is going on (and before the first run ends).
    kStatusRunning = -1,

    // Raw file set (D-file probe) / RINEX companion probes.
    kStatusInvalidDFile = 1,
    kStatusCompanionOpen = 1,
    kStatusUnknownDataType = 1,       // job
    kStatusCompanionKind = 2,
    kStatusEphemerisIncomplete = 2,   // job
    kStatusInvalidObsHeader = 3,
    kStatusEpochsTooClose = 4,        // job: interval below 0.001 s
    kStatusBFileOpen = 5,
    kStatusInvalidBFile = 6,
    kStatusEFileOpen = 7,
    kStatusInvalidEFile = 8,
    kStatusSFileOpen = 9,
    kStatusInvalidSFile = 10,
    kStatusIonFileOpen = 11,
    kStatusInvalidIonFile = 12,
    kStatusWFileOpen = 13,
    kStatusInvalidWFile = 14,
    kStatusObsFileOpen = 15,
    kStatusInvalidObsFile = 16,

    // Companion outputs and inputs of the job.
    kStatusNavFileOpen = 17,
    kStatusInvalidNavFile = 18,
    kStatusGloNavFileOpen = 19,
    kStatusInvalidGloNavFile = 20,
    kStatusMetFileOpen = 21,
    kStatusInvalidMetFile = 22,
    kStatusGeoNavFileOpen = 23,
    kStatusInvalidGeoNavFile = 24,
    kStatusSbasFileOpen = 25,
    kStatusInvalidSbasFile = 26,
    kStatusCompactFileOpen = 27,
    kStatusInvalidCompactFile = 28,   // job
    kStatusOtherRinexKind = 28,       // RINEX probes: plain asked, compact found or back

    kStatusKeloEmpty = 29,
    kStatusKeloNoEpoch = 30,
    // Where a family names no write code of its own, a failed write gives this.
    kStatusWriteError = 31,
    kStatusAborted = 32,
    kStatusTimeSystemUnknown = 35,
    kStatusNoGlonassNav = 36,
    kStatusNoNavData = 37,
    kStatusNoObsData = 38,
    kStatusNoSbasData = 39,
    kStatusNoIonData = 40,
    kStatusNoMetStation = 41,
    kStatusUnknownError = 42,
    // A RINEX observation reader reached the clean end of its file.  Reported for
    // that call only; it never persists as the reader's failure.
    kStatusObsFileEnd = 43,
    kStatusInvalidWeek = 44,

    kStatusNerixOpen = 45,
    kStatusNotNerix = 46,
    kStatusChipFileOpen = 47,
    kStatusChipNoEpoch = 48,
    // An observation file (RINEX, B-file, Kelo) ends inside an epoch or record
    // (a download that stopped, a logger that lost power): the epochs before
    // it are converted, the one it ends in is not.
    kStatusObsFileCut = 49,
    // Observation epochs whose week their own data cannot settle, or that lie
    // farther from the navigation data than the data's span: refused rather
    // than dated by the navigation.
    kStatusDateMismatch = 50,
};

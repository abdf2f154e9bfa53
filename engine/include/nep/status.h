#pragma once

// The one status-number space shared by the file classes and the conversion
// job.  File classes keep their code for FormatFile::GetLastError (Open and
// Create return false) or return it directly from CheckFile; the job reports
// the first non-zero code of a run.  A few numbers carry a different text on
// the job's side than on the file classes' side; both names are given so each
// caller can say what it means.

inline constexpr int kStatusOk = 0;
// The job's status while a run is going on (and before the first run ends).
inline constexpr int kStatusRunning = -1;

// Raw file set (D-file probe) / RINEX companion probes.
inline constexpr int kStatusInvalidDFile = 1;
inline constexpr int kStatusCompanionOpen = 1;
inline constexpr int kStatusUnknownDataType = 1;       // job
inline constexpr int kStatusCompanionKind = 2;
inline constexpr int kStatusEphemerisIncomplete = 2;   // job
inline constexpr int kStatusInvalidObsHeader = 3;
inline constexpr int kStatusEpochsTooClose = 4;        // job: interval below 0.001 s
inline constexpr int kStatusBFileOpen = 5;
inline constexpr int kStatusInvalidBFile = 6;
inline constexpr int kStatusEFileOpen = 7;
inline constexpr int kStatusInvalidEFile = 8;
inline constexpr int kStatusSFileOpen = 9;
inline constexpr int kStatusInvalidSFile = 10;
inline constexpr int kStatusIonFileOpen = 11;
inline constexpr int kStatusInvalidIonFile = 12;
inline constexpr int kStatusWFileOpen = 13;
inline constexpr int kStatusInvalidWFile = 14;
inline constexpr int kStatusObsFileOpen = 15;
inline constexpr int kStatusInvalidObsFile = 16;

// Companion outputs and inputs of the job.
inline constexpr int kStatusNavFileOpen = 17;
inline constexpr int kStatusInvalidNavFile = 18;
inline constexpr int kStatusGloNavFileOpen = 19;
inline constexpr int kStatusInvalidGloNavFile = 20;
inline constexpr int kStatusMetFileOpen = 21;
inline constexpr int kStatusInvalidMetFile = 22;
inline constexpr int kStatusGeoNavFileOpen = 23;
inline constexpr int kStatusInvalidGeoNavFile = 24;
inline constexpr int kStatusSbasFileOpen = 25;
inline constexpr int kStatusInvalidSbasFile = 26;
inline constexpr int kStatusCompactFileOpen = 27;
inline constexpr int kStatusInvalidCompactFile = 28;   // job
inline constexpr int kStatusOtherRinexKind = 28;       // RINEX probes: plain asked, compact found or back

inline constexpr int kStatusKeloEmpty = 29;
inline constexpr int kStatusKeloNoEpoch = 30;
// Where a family names no write code of its own, a failed write gives this.
inline constexpr int kStatusWriteError = 31;
inline constexpr int kStatusAborted = 32;
inline constexpr int kStatusTimeSystemUnknown = 35;
inline constexpr int kStatusNoGlonassNav = 36;
inline constexpr int kStatusNoNavData = 37;
inline constexpr int kStatusNoObsData = 38;
inline constexpr int kStatusNoSbasData = 39;
inline constexpr int kStatusNoIonData = 40;
inline constexpr int kStatusNoMetStation = 41;
inline constexpr int kStatusUnknownError = 42;
// A RINEX observation reader reached the clean end of its file.  Reported for
// that call only; it never persists as the reader's failure.
inline constexpr int kStatusObsFileEnd = 43;
inline constexpr int kStatusInvalidWeek = 44;

inline constexpr int kStatusNerixOpen = 45;
inline constexpr int kStatusNotNerix = 46;
inline constexpr int kStatusChipFileOpen = 47;
inline constexpr int kStatusChipNoEpoch = 48;

#pragma once

// Exported entry points of the engine library.

#include "nep/export.h"
#include "nep/gps_time.h"
#include "nep/nep_object.h"

enum NepObjectKind : int {
    NEP_RAW_FILE_SET = 0,
    NEP_RINEX_FILE = 1,
    NEP_KELO_FILE = 2,
    NEP_NERIX_FILE = 3,
    NEP_VIMO_FILE = 4,
    NEP_DGPS_PROCESSOR = 5,
    NEP_VRS_NETWORK = 6,
    NEP_DGPS_PREPROCESSOR = 7,
    NEP_FORMAT_CONVERTER = 8,
};

enum NepFileType : int {
    NEP_FILE_B = 0,
    NEP_FILE_E = 1,
    NEP_FILE_S = 2,
    NEP_FILE_D = 3,
    NEP_FILE_W = 4,
    NEP_FILE_ION = 5,
    NEP_FILE_RINEX_OBS = 6,
    NEP_FILE_RINEX_NAV = 7,
    NEP_FILE_RINEX_GLO_NAV = 8,
    NEP_FILE_RINEX_GEO_NAV = 9,
    NEP_FILE_RINEX_MET = 10,
    NEP_FILE_RINEX_SBAS = 11,
    NEP_FILE_COMPACT_OBS = 12,
    NEP_FILE_OBS_BY_EXTENSION = 13,
    NEP_FILE_KELO = 14,
    NEP_FILE_NERIX = 15,
    NEP_FILE_CHIP_BINARY = 16,
};

// Object factory: null for a kind outside 0..8 or when memory runs out.
NEP_API void* NepCreateObject(int kind);
NEP_API void NepDeleteObject(int kind, void* object);

// File-type probes: 0 when the file is of the probed type, else the family's status.
NEP_API int CheckBfile(const char* path);
NEP_API int CheckEfile(const char* path);
NEP_API int CheckSfile(const char* path);
NEP_API int CheckDfile(const char* path);
NEP_API int CheckWfile(const char* path);
NEP_API int CheckIonfile(const char* path);
NEP_API int CheckObsfile(const char* path);
NEP_API int CheckNavfile(const char* path);
NEP_API int CheckNavgfile(const char* path);
NEP_API int CheckNavhfile(const char* path);
NEP_API int CheckMetfile(const char* path);
NEP_API int CheckSBASfile(const char* path);
NEP_API int CheckCompactObsfile(const char* path);
NEP_API int CheckObsFileExt(const char* path);
NEP_API int CheckCorvanefile(const char* path);
NEP_API int CheckNerixfile(const char* path);
NEP_API int CheckVimofile(const char* path);

// Raw-file name templates: "?SSSSfyy.ddd" into out (at most outLen
// characters with the terminator); typeLetter names the RINEX reader that
// dates the file (O, N, G, H, B, M, or ? to probe; a name without folder is
// read in the working folder).  A name whose base is shorter than the site
// takes the site from an observation file's marker name.  GetVimoTemplate writes the
// B-file name of a chip-binary log named SSSSyymmddhh...; out holds 14 bytes.
NEP_API void GetTemplateForTavrune(const char* folder, const char* name, char* out, int outLen, char typeLetter);
NEP_API void GetVimoTemplate(const char* logName, char* out);
// The raw-set template of a RINEX file (as GetTemplateForTavrune) with the
// session letter of a name whose base is longer than eight characters
// chosen by where the set goes, not by the process's counter: the letter of
// the set this observation file made in outputFolder before, else the first
// from A (a) whose B-file is not there.  An empty outputFolder is the input's
// folder.  Conversion jobs name raw sets by this rule.
NEP_API void GetRawSetTemplate(const char* folder, const char* name, const char* outputFolder, char* out, int outLen,
                               char typeLetter);
// The same for a Kelo raw-data file: the letter of the G-file this file made
// in outputFolder before, else the first from A (a) whose G-file is not
// there; the first character is the template's ("?").
NEP_API void GetKeloTemplate(const char* folder, const char* name, const char* outputFolder, char* out, int outLen,
                             char typeLetter);

// The navigation files of a RINEX 3 long-named observation file
// (SSSSMRCCC_K_YYYYDDDHHMM_PPU_FFU_xO.rnx or .crx) found in its folder,
// letter case ignored: the mixed file (MN) alone when there is one, else
// the GPS (GN), GLONASS (RN) and SBAS (SN) files together.  out[0] gets the
// GPS or mixed file, out[1] the GLONASS and out[2] the SBAS file (at most
// outLen characters with the terminator each), "" where none; the result is
// how many were found.  Converter and conversion job find them by this rule.
NEP_API int FindRinexNavigationFiles(const char* observationPath, char* out[3], int outLen);

// Thread procedures: each makes one call on an object of the matching kind.
NEP_API unsigned DGPSPreProcThreadProc(void* object);
NEP_API unsigned DGPSProcessThreadProc(void* object);
NEP_API unsigned VrsProcThreadProc(void* object);
NEP_API unsigned FormatConverterThreadProc(void* object);

// Library version text, for hosts and tools.
NEP_API const char* NepVersion();

// The engine's own messages (readers' bad lines, a run's failed files) go to
// the standard streams unless a host takes them: then each text comes to the
// handler with the context given beside it, and whether it belongs on
// stderr.  A null handler restores the standard streams.
using NepDiagnosticHandler = void (*)(void* context, const char* text, int toStderr);
NEP_API void NepSetDiagnosticHandler(NepDiagnosticHandler handler, void* context);

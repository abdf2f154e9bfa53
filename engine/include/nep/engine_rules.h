#pragma once

// Rules of the engine that hosts need before or after a run (where a point
// lies on the ellipsoid, what a product file is, which passes a run makes),
// answered by the engine itself so that a host never keeps a copy of its own
// that could drift from the engine's.

#include <cstdint>

#include "nep/export.h"

// What these functions return.
enum NepRuleStatus : int {
    NEP_RULE_OK = 0,
    NEP_RULE_MISSING_ARGUMENT = -1,  // a null pointer where a value or a result belongs
    NEP_RULE_SHORT_BUFFER = -2,      // the result's size given is below the result's own
    NEP_RULE_NOT_FINITE = -3,        // a coordinate that is not a finite number
    NEP_RULE_NOT_READABLE = -4,      // a file that is there but cannot be read (a folder, a FIFO, a device)
    NEP_RULE_REFUSED_VALUE = -5,     // an option file holding a value the engine refuses
};

// Geodetic latitude and longitude (radians) and ellipsoidal height (m) on
// WGS 84 of the earth-centred point xyz (m), as the engines compute them.
// A coordinate that is not finite leaves llh as three NaN.
NEP_API int NepGeodeticPosition(const double xyz[3], double llh[3]);

enum NepProductKind : int {
    NEP_PRODUCT_OTHER = 0,         // no product file the engine reads as orbits or clocks
    NEP_PRODUCT_SP3 = 1,           // SP3 orbits, versions a to d
    NEP_PRODUCT_RINEX_CLOCK = 2,   // a RINEX clock file
};

// The kind of the product file at path, told by its first line as the
// engine's readers tell it.  A file that is not there, or not a regular
// file (read from, a FIFO would block), is NEP_PRODUCT_OTHER with
// NEP_RULE_NOT_READABLE.
NEP_API int NepProductFileKind(const char* path, int* kind);

// The passes a run makes with the option folder's nep.ini.  Passes count
// from 0; even ones run backward in time, odd ones forward.
struct NepPassList {
    int32_t passCount = 0;      // "Whole Number of Runs", bounded as the engine bounds it
    int32_t lastBackward = -1;  // the last pass run backward; -1 without one
    int32_t lastForward = -1;   // the last pass run forward; -1 without one
};

// The pass list of the option folder iniFolder; outSize is sizeof(NepPassList).
// A folder without a nep.ini, or an empty iniFolder, gives the engine's
// defaults.  A nep.ini that
// cannot be read, or holds a value the engine refuses, gives its status with
// the passes of what was read before it.
NEP_API int NepOptionFolderPasses(const char* iniFolder, NepPassList* out, int outSize);

// The elevation mask (whole degrees) of the option folder's main.ini, as the
// engine reads it; the engine's default without a main.ini.  Statuses as for
// NepOptionFolderPasses.
NEP_API int NepOptionFolderMask(const char* iniFolder, int* maskDegrees);

// The base position file base.coo of the option folder iniFolder, read as
// the engine reads it: three numbers X Y Z (m) and nothing else.  *found is
// 0 and the status NEP_RULE_OK when the file is not there; 1 with xyz filled
// when it holds the three.  Otherwise NEP_RULE_NOT_READABLE (a folder, a
// FIFO, a device, no permission) or NEP_RULE_REFUSED_VALUE, with why the
// engine refuses the file in `why` (whySize bytes with the terminating zero;
// NEP_RULE_SHORT_BUFFER, the text cut, when it does not fit).
NEP_API int NepOptionFolderBasePosition(const char* iniFolder, double xyz[3], int* found, char* why, int whySize);

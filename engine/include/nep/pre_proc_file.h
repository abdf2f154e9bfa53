#pragma once

// One input file of the multi-receiver session engine as hosts see it: its
// identity, its site occupations and the positions of each occupation.  The
// job hands these out file by file after its run; the job owns them and
// deletes them with itself.  Strings are returned as pointers into the
// object, valid until the next call that refills them.  The operations are
// declared in the interface's order.

#include <cstdint>

#include "nep/export.h"
#include "nep/gps_time.h"

class NEP_API PreProcFileBase {
public:
    virtual ~PreProcFileBase();

    // Time of the first epoch record; invalid (week -1) without records.
    virtual GpsTime GetFirstPositionTime() const = 0;
    // Time of the last epoch record of the session solution; invalid when
    // there is none.
    virtual GpsTime GetLastPositionTime() const = 0;

    // Occupation walk.  FirstOccupation is true in every case (a file without
    // occupations keeps the record it had); NextOccupation is false after the
    // last.  Excluded occupations are passed over.  computePosition non-zero:
    // the occupation's position is computed on the way.
    virtual bool FirstOccupation(int computePosition, bool useInputPosition) = 0;
    virtual bool NextOccupation(int computePosition, bool useInputPosition) = 0;

    // Position walk over the current occupation, or over the time window when
    // one is set.  A static occupation without a window gives its mean once; a
    // moving one gives a position per epoch interval, filling short gaps.
    virtual bool FirstPosition(bool useInputPosition) = 0;
    virtual bool NextPosition(bool useInputPosition) = 0;
    // Time of the current position; week -1 and 0.0 when there is none.
    virtual int GetPositionWeek() const = 0;
    virtual double GetPositionSeconds() const = 0;
    // Current position and sigmas: ECEF, m.
    virtual double GetX() const = 0;
    virtual double GetY() const = 0;
    virtual double GetZ() const = 0;
    virtual double GetSigmaX() const = 0;
    virtual double GetSigmaY() const = 0;
    virtual double GetSigmaZ() const = 0;
    // Epoch records the last mean position averaged.
    virtual int GetPositionCount() const = 0;
    // Limits the next position walk to [start, end).
    virtual void SetTimeWindow(int startWeek, double startSeconds, int endWeek, double endSeconds) = 0;
    // Mean position and sigmas of the epoch records in [start, end).
    virtual void ComputeMeanPosition(int startWeek, double startSeconds, int endWeek, double endSeconds,
                                     bool useInputPosition) = 0;
    virtual int Reserved18() = 0;
    virtual bool HasPositions() const = 0;

    // The current occupation.
    virtual const char* GetSiteDescription() const = 0;   // 20 characters
    virtual int GetOccupationStartWeek() const = 0;
    virtual int GetOccupationEndWeek() const = 0;
    virtual double GetOccupationStartSeconds() const = 0;
    virtual double GetOccupationEndSeconds() const = 0;
    virtual const char* GetSiteName() const = 0;          // 10 characters
    virtual double GetRecordValue1() const = 0;           // antenna slant height, m
    virtual double GetRecordValue2() const = 0;           // antenna radius, m
    virtual double GetRecordValue3() const = 0;           // vertical antenna height, m
    virtual const char* GetAntennaName() const = 0;       // of the whole file
    virtual int IsMovingOccupation() const = 0;           // 0 static
    virtual int GetOccupationMode() const = 0;            // 1 moving by the site information
    virtual bool HasAntennaRecord() const = 0;
    virtual const char* GetAntennaId() const = 0;         // 4 characters

    // Names beside the file.  typeLetter 'B' gives the file's own path; any
    // other letter replaces the file's type letter (the first of the
    // extension when it is a B, else the first of the name), in the case of
    // the letter it replaces.
    virtual const char* GetCompanionFileName(char typeLetter) = 0;
    // The file's folder joined with name and extension (a '.' is put before
    // an extension that has none).
    virtual const char* MakeFileName(const char* name, const char* extension) = 0;
    // Name and extension in upper case, without the folder.
    virtual const char* GetFileNameUpper() = 0;
    // Seconds since 1970 (UTC) when the file was made, as far as the file
    // system records it (else its last modification).
    virtual int GetFileTime() const = 0;
    virtual int GetFileSize() const = 0;                  // bytes, at most INT32_MAX
    virtual double GetInterval() const = 0;               // s
    virtual int GetEpochCount() const = 0;
    virtual const char* GetReceiverNumber() const = 0;    // 20 characters
    virtual const char* GetReceiverVersion() const = 0;   // 10 characters
    virtual const char* GetReceiverType() const = 0;      // 10 characters
    virtual bool IsVisited() const = 0;
    virtual bool HasGlonassNav() const = 0;
    virtual bool HasSbasNav() const = 0;
    virtual bool IsDualFrequency() const = 0;
    virtual double GetRecordValue0() const = 0;           // number field of the site's feature line
    // The current position (an occupation's mean or a moving position) comes
    // from the session's adjustment or passes; false when it is the file's
    // own single-point solution (a file that shared no session).
    virtual bool IsSessionPosition() const = 0;
};

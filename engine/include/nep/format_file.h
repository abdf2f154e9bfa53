#pragma once

// FormatFile: the one interface through which the engine reads and writes
// every observation file family (raw file set, RINEX, Kelo raw data, the
// Nerix container, chip-binary files).  A caller holding a FormatFile opens a
// file of any family, walks its epochs as ObsEpoch records, hands its
// navigation, ionosphere/UTC, meteorological and SBAS data to two borrowed
// sinks, and creates a file of any writable family from an ObsHeader and a
// stream of epochs.
//
// Every operation is pure here; a family that does not support an operation
// implements it as doing nothing and returning false, 0 or null.  The
// declaration order is the interface's order (the virtual destructor, first,
// is NepObject's); implementations and later additions keep it.
//
// Reader calling order:
//   SetDataSinks; SetFileName(main type); Open (on false: GetLastError, destroy);
//   optionally ScanFile and the header queries; the transfer operations, each
//   at most once per sink; Rewind, then ReadEpoch/NextEpoch while HasEpoch
//   (backwards, raw file set and Nerix only: SeekLastEpoch, then
//   ReadEpoch/PrevEpoch while HasEpoch); Close; destroy.
// Writer calling order:
//   SetFileName(main type); Create(header); WriteEpoch for every epoch, passing
//   the header given to Create with its flags word set for the parts that
//   change; Close, which completes the file.
//
// Families that deliver navigation data while they open or scan (Kelo,
// chip-binary) need their sinks before Open, hence SetDataSinks first.
//
// One object is used by one thread at a time; there are no locks.

#include <cstdint>

#include "nep/obs_records.h"
#include "nep/status.h"
#include "nep/gps_time.h"
#include "nep/nep_object.h"

class EphemerisStore;   // receives every broadcast ephemeris (TransferNavData)
class AuxDataServer;    // receives ionosphere/UTC, meteorological and SBAS data

class NEP_API FormatFile : public NepObject {
public:
    // 1: where the transfer operations deliver.  Both are borrowed and either
    // may be null; a transfer whose sink is null does nothing.
    virtual void SetDataSinks(EphemerisStore* eph, AuxDataServer* aux) = 0;
    // 2: opens the input named by the main file name, reads its header into
    // the object's ObsHeader and positions on the first epoch.  False with a
    // status for GetLastError; nothing stays open then.
    virtual bool Open() = 0;
    // 3: closes every file of the object; a file being written is completed
    // first.  Safe when nothing is open.
    virtual void Close() = 0;
    // 4, 5: time of the first epoch of the input, and of the current epoch.
    virtual GpsTime GetStartTime() = 0;
    virtual GpsTime GetCurrentTime() = 0;
    // 6: reads the whole input to fill the header statistics (first and last
    // epoch, interval, counts per satellite and type, time system).  What
    // full changes belongs to the family.
    virtual int ScanFile(bool full) = 0;
    // 7: back to the first epoch, made current as by NextEpoch(dataOnly).
    virtual int Rewind(bool dataOnly) = 0;
    // 8: makes the next epoch current; at the end HasEpoch becomes false.
    // With dataOnly false a reader may deliver navigation records met between
    // epochs to the sinks, or stop at event records.
    virtual void NextEpoch(bool dataOnly) = 0;
    // 9: true while there is a current epoch.
    virtual bool HasEpoch() = 0;
    // 10: the object's own header, valid until the object is destroyed.
    virtual ObsHeader* GetHeader() = 0;
    // 11: copies the current epoch into out (fields the format does not carry
    // are zero).  With changes, its flags word is cleared and then set for the
    // header parts that change at this epoch (site, antenna).  Nothing is
    // copied without a current epoch.
    virtual void ReadEpoch(ObsEpoch* out, ObsHeader* changes) = 0;
    // 12: creates the output named by the main file name (failing when it
    // exists) and writes the header parts whose flag bits are set.
    virtual bool Create(ObsHeader* header) = 0;
    // 13: appends one epoch; changes carries site and antenna changes with
    // their flag bits, as ReadEpoch reports them.  Nothing is written before
    // Create.
    virtual bool WriteEpoch(ObsEpoch* epoch, ObsHeader* changes) = 0;
    // 14: hands every broadcast ephemeris of the input to the EphemerisStore.
    virtual void TransferNavData() = 0;
    // 15: the input has ephemerides to transfer.
    virtual bool HasNavData() = 0;
    // 16, 17: the input has code / carrier-phase measurements of the SignalGroup.
    virtual bool HasCode(int group) = 0;
    virtual bool HasPhase(int group) = 0;
    // 18: hands the input's meteorological records to the AuxDataServer under
    // the given station number.
    virtual void TransferMetData(int station) = 0;
    // 19: ionosphere/UTC parameters to the AuxDataServer.
    virtual void TransferIonUtc() = 0;
    // 20: every SBAS message of the input to the AuxDataServer.
    virtual void TransferSbasData() = 0;
    // 21, 22: the input holds GLONASS / SBAS GEO ephemerides.
    virtual bool HasGlonassNav() = 0;
    virtual bool HasSbasNav() = 0;
    // 23: observations on L1 and on L2.
    virtual bool IsDualFrequency() = 0;
    // 24: the main file name.
    virtual const char* GetPath() = 0;
    // 25: size of the main input in bytes, for progress.
    virtual int32_t GetFileSize() = 0;
    // 26-28: receiver serial number, firmware version, type (may be null).
    virtual const char* GetReceiverNumber() = 0;
    virtual const char* GetReceiverVersion() = 0;
    virtual const char* GetReceiverType() = 0;
    // 29: bytes of the main input consumed so far; also valid while the input
    // is set closed by SetOpen(false).
    virtual int32_t GetBytesRead() = 0;
    // 30: false releases the operating-system handle of the main input and
    // remembers the position; true reopens it there.  Lets a caller keep many
    // inputs without holding their handles.
    virtual void SetOpen(bool open) = 0;
    // 31, 32: time of the last epoch; observation interval in seconds.
    virtual GpsTime GetEndTime() = 0;
    virtual double GetInterval() = 0;
    // 33, 34: reading backwards: the last epoch current; the previous epoch
    // current (HasEpoch false before the first).
    virtual void SeekLastEpoch() = 0;
    virtual void PrevEpoch() = 0;
    // 35, 36: site occupations of the input.  siteId is a caller's buffer of
    // at least kSiteIdBufferSize bytes, siteDescription of
    // kSiteDescriptionBufferSize bytes.  False when there is none (more).
    virtual bool GetFirstSite(SiteOccupation* out, char* siteId, char* siteDescription) = 0;
    virtual bool GetNextSite(SiteOccupation* out, char* siteId, char* siteDescription) = 0;
    // 37, 38: per-site header updates of the input, or null after the last.
    virtual ObsHeader* GetFirstSiteHeader() = 0;
    virtual ObsHeader* GetNextSiteHeader() = 0;
    // 39: sets the name of a file of the given NepFileType, kept whole at any
    // length (never cut: a cut name would open or write another file); the
    // main type also derives the companions.
    virtual void SetFileName(int type, const char* name) = 0;
    // 40: the name kept for that type, null for a type the family does not keep.
    virtual const char* GetFileName(int type) = 0;
    // 41: 0 when the named file is a valid file of the type, else a status
    // code; a type the family does not own gives 0.  Leaves the object's own
    // files alone.
    virtual int CheckFile(int type, const char* name) = 0;
    // 42: status of the last failure, 0 when none.
    virtual int GetLastError() = 0;
};

// The factory hands objects out as void*; this turns one back into a
// FormatFile (null when it is not one).
inline FormatFile* AsFormatFile(void* object) { return NepObjectAs<FormatFile>(object); }

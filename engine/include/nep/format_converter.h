#pragma once

// The conversion job as hosts see it: lists of file sets converted from one
// format family to another.  A host fills the job through these operations,
// runs Run on a thread of its own and watches GetStatus / GetProgress /
// GetTotalPercent from another; during a run only SetAbort and the getters
// may be called.
// The operations are declared in the interface's order.

#include <ctime>

#include "nep/dropped_data.h"
#include "nep/input_cut.h"
#include "nep/nep_object.h"
#include "nep/progress_callback.h"


// Format families of the job: the same numbers as the factory kinds 0..4.
enum DataFormat : int {
    kFormatRawSet = 0,
    kFormatRinex = 1,
    kFormatKelo = 2,
    kFormatNerix = 3,
    kFormatChipBinary = 4,   // input only
};

// Output slots of a file set that the job names itself.
inline constexpr const char* kGenerationNamePlaceholder = "<GenerationNameFile>";

// Bits of the written-output word of a set.
enum WrittenOutput : unsigned {
    kWrittenB = 1u << 0,
    kWrittenE = 1u << 1,
    kWrittenS = 1u << 2,
    kWrittenRinexObs = 1u << 3,
    kWrittenRinexNav = 1u << 4,
    kWrittenRinexGloNav = 1u << 5,
    kWrittenRinexGeoNav = 1u << 6,
    kWrittenRinexSbas = 1u << 7,
    kWrittenRinexMet = 1u << 8,
    kWrittenW = 1u << 9,
    kWrittenKelo = 1u << 10,
    kWrittenD = 1u << 11,
    kWrittenIon = 1u << 12,
    kWrittenNerix = 1u << 13,
};

class NEP_API FormatConverter : public NepObject {
public:
    virtual void SetInputFormat(int format) = 0;
    virtual void SetOutputFormat(int format) = 0;
    // RINEX output: a RINEX 3.00 file with per-system type lists and one mixed
    // navigation file.
    virtual void SetAltMode(bool alt) = 0;
    // -1 while a run is going on (and before the first run ends), else the
    // run's result code.
    virtual int GetStatus() = 0;
    virtual float GetTotalPercent() = 0;
    // Called on the run's thread with context and the total percentage each
    // time it changes; a non-zero reply asks the run to stop after the set.
    virtual void SetNotifyWindow(NepProgressCallback notify, void* context) = 0;
    virtual int GetFileSetCount() = 0;
    // Names of a set (and, below, all six) into buffers of max bytes each;
    // false, with the buffers untouched, when a name does not fit whole.
    virtual bool GetFileSetNames(int set, char* in, char* out, int max) = 0;
    virtual void SetAbort(bool abort) = 0;
    virtual bool SetFileSetNames(int set, const char* in, const char* out) = 0;
    virtual bool AddFileSet(const char* in, const char* out) = 0;
    virtual bool GetFileSetNames6(int set, char* in[6], char* out[6], int max) = 0;
    virtual bool SetFileSetNames6(int set, const char* const in[6], const char* const out[6]) = 0;
    virtual bool AddFileSet6(const char* const in[6], const char* const out[6]) = 0;
    virtual void ClearFileSets() = 0;
    virtual bool RemoveFileSet(int set) = 0;
    virtual void SetRawOutputs(bool b, bool e, bool s, bool w, bool ion, bool d) = 0;
    virtual void SetRinexOutputs(bool obs, bool nav, bool gloNav, bool geoNav, bool sbas, bool met) = 0;
    virtual void GetRawOutputs(bool* b, bool* e, bool* s, bool* w, bool* ion, bool* d) = 0;
    virtual void GetRinexOutputs(bool* obs, bool* nav, bool* gloNav, bool* geoNav, bool* sbas, bool* met) = 0;
    virtual void SetUseGps(bool use) = 0;
    virtual void SetUseGlonass(bool use) = 0;
    virtual void SetUseSbas(bool use) = 0;
    virtual void SetSplitting(unsigned intervalSeconds, int maxSegments) = 0;
    virtual bool IsRinexToRaw() = 0;
    virtual void SetDirection(bool rinexToRaw) = 0;
    virtual void GetStageValue(float* value) = 0;
    virtual void GetProgress(int* stage, float* percent) = 0;
    virtual void SetTotalPercent(float percent) = 0;
    // 1 when every file set was converted, else 0 (see GetStatus).
    virtual int Run() = 0;
    virtual bool GetRawOutputsWritten(bool* b, bool* e, bool* s, bool* w, bool* ion, bool* d, int set) = 0;
    virtual bool GetRinexOutputsWritten(bool* obs, bool* nav, bool* gloNav, bool* geoNav, bool* sbas, bool* met,
                                        int set) = 0;
    virtual bool GetKeloOutputWritten(bool* written, int set) = 0;
    virtual bool GetNerixOutputWritten(bool* written, int set) = 0;
    virtual void SetCommentAgency(const char* comment, const char* agency) = 0;
    virtual void SetMarkerData(float pressure, float temperature, float humidity, int unused1, int unused2,
                               const char* markerName, const char* comment, const char* runBy) = 0;
    virtual void SetAntennaData(const char* antennaNumber, const char* antennaType, float verticalOffset,
                                float east, float north, float radius, float slantHeight) = 0;
    virtual void SetHeaderText(const char* runBy, const char* agency, const char* comment, const char* markerName,
                               const char* markerNumber, const char* observer, const char* receiverNumber,
                               bool statistics) = 0;
    virtual void GetCommentAgency(char* comment, char* agency, int max) = 0;
    virtual void GetMarkerData(float* pressure, float* temperature, float* humidity, int unused, std::time_t* now,
                               char* markerName, char* comment, char* runBy, int max) = 0;
    virtual void GetAntennaData(char* number, char* type, float* vertical, float* horizontal1, float* horizontal2,
                                float* radius, float* slant, int max) = 0;
    virtual void GetHeaderText(char* runBy, char* agency, char* comment, char* markerName, char* markerNumber,
                               char* observer, char* receiverNumber, bool* out, int max) = 0;

    // Not a slot: the folder the outputs that the job names itself go to
    // (empty: beside the names they are derived from).  Names a host gives
    // are kept as given.
    void SetOutputFolder(const char* folder);
    // Not a slot: whether a run may replace outputs that exist (default: no).
    // Without it an existing output is kept as it is and the run gives the
    // output's open status (5 B-file, 15 RINEX observation file, ...).
    void SetOverwrite(bool allow);
    // Not a slot: the index-th output of a set (0, 1, ...) that is switched on
    // and exists already, the pieces a split run may write included: its name, and the status a run without overwriting
    // gives for it.  False past the last one, and when its name does not fit
    // whole in max bytes.
    bool GetExistingOutput(int set, int index, char* name, int max, int* status);
    // Not a slot: what the last run's set (-1: the current set) read from its
    // input and dropped because the records cannot hold it.  False before a
    // run and for a set the run does not have.
    bool GetDroppedData(int set, DroppedData* out);
    // Not a slot: where the last run's set (-1: the current set) found its
    // observation input ending inside an epoch, when its result says so.
    // False for a set whose input was not cut, before a run and for a set
    // the run does not have.
    bool GetInputCut(int set, InputCut* out);
};

inline FormatConverter* AsFormatConverter(void* object) { return NepObjectAs<FormatConverter>(object); }

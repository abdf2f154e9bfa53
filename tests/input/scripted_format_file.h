/*
 * Stands in for a receiver file, so that a test can choose what the calling code is told and count
 * what that code does. ScriptedFile answers from public fields set beforehand, and its counters
 * record opens, SetOpen(false) calls, navigation transfers and the object's own destruction.
 * ScriptedEpochFile adds a list of epochs and a cursor: Rewind or SeekLastEpoch places the cursor,
 * NextEpoch and PrevEpoch move it, and HasEpoch tells whether ReadEpoch has an epoch to copy.
 */
#pragma once

// A receiver file object whose answers a test sets: what no real file in
// tests/data shows (sizes above 21 MB, receiver type and firmware, intervals,
// open/close counts).  It holds no epochs.

#include <string>
#include <vector>

#include "nep/format_file.h"

namespace inputtest {

struct ScriptedFile : FormatFile {
    // Answers.
    std::string path = "scripted";
    std::string receiverType, receiverVersion;
    double interval = 1.0;
    int32_t fileSize = 0, bytesRead = 0;
    // Indexed by group 0-3 and read by both HasCode and HasPhase. The default sets group 3, so
    // IsDualFrequency is true until a test clears it.
    bool phase[4] = {true, false, false, true};
    bool opens = true;
    int lastError = 0;
    GpsTime start;
    // Counts.
    int* navTransfers = nullptr;
    // The count lives outside the object because it is read after the object is gone; the int must
    // outlive the file.
    int* deletions = nullptr;
    int openCalls = 0, setOpenFalse = 0;

    ~ScriptedFile() override
    {
        if (deletions != nullptr) ++*deletions;
    }
    void SetDataSinks(EphemerisStore*, AuxDataServer*) override {}
    bool Open() override
    {
        // Counted before the answer is returned, so refused opens count too.
        ++openCalls;
        return opens;
    }
    void Close() override {}
    GpsTime GetStartTime() override { return start; }
    GpsTime GetCurrentTime() override { return start; }
    int ScanFile(bool) override { return 0; }
    int Rewind(bool) override { return 0; }
    void NextEpoch(bool) override {}
    bool HasEpoch() override { return false; }
    ObsHeader* GetHeader() override { return nullptr; }
    void ReadEpoch(ObsEpoch*, ObsHeader*) override {}
    bool Create(ObsHeader*) override { return false; }
    bool WriteEpoch(ObsEpoch*, ObsHeader*) override { return false; }
    void TransferNavData() override
    {
        if (navTransfers != nullptr) ++*navTransfers;
    }
    bool HasNavData() override { return true; }
    // The range test comes first, so a group outside 0-3 answers false without reading past the
    // array.
    bool HasCode(int group) override { return group >= 0 && group < 4 && phase[group]; }
    bool HasPhase(int group) override { return group >= 0 && group < 4 && phase[group]; }
    void TransferMetData(int) override {}
    void TransferIonUtc() override {}
    void TransferSbasData() override {}
    bool HasGlonassNav() override { return false; }
    bool HasSbasNav() override { return false; }
    bool IsDualFrequency() override { return phase[2] || phase[3]; }
    const char* GetPath() override { return path.c_str(); }
    int32_t GetFileSize() override { return fileSize; }
    const char* GetReceiverNumber() override { return ""; }
    const char* GetReceiverVersion() override { return receiverVersion.c_str(); }
    const char* GetReceiverType() override { return receiverType.c_str(); }
    int32_t GetBytesRead() override { return bytesRead; }
    void SetOpen(bool open) override { setOpenFalse += open ? 0 : 1; }
    GpsTime GetEndTime() override { return start; }
    double GetInterval() override { return interval; }
    void SeekLastEpoch() override {}
    void PrevEpoch() override {}
    bool GetFirstSite(SiteOccupation*, char*, char*) override { return false; }
    bool GetNextSite(SiteOccupation*, char*, char*) override { return false; }
    ObsHeader* GetFirstSiteHeader() override { return nullptr; }
    ObsHeader* GetNextSiteHeader() override { return nullptr; }
    // A null name becomes an empty path, because a std::string cannot be assigned from a null
    // pointer.
    void SetFileName(int, const char* name) override { path = name != nullptr ? name : ""; }
    const char* GetFileName(int) override { return path.c_str(); }
    int CheckFile(int, const char*) override { return 0; }
    int GetLastError() override { return lastError; }
};

// The same with epochs a test builds, for records no real file holds (satellite
// numbers outside 1-96).  Walks both ways like a raw set.
struct ScriptedEpochFile : ScriptedFile {
    std::vector<ObsEpoch> epochs;
    int position = -1;  // -1 or epochs.size(): no current epoch

    bool Valid() const { return position >= 0 && position < static_cast<int>(epochs.size()); }
    GpsTime GetStartTime() override { return epochs.empty() ? GpsTime() : epochs.front().time; }
    GpsTime GetEndTime() override { return epochs.empty() ? GpsTime() : epochs.back().time; }
    GpsTime GetCurrentTime() override { return Valid() ? epochs[position].time : GpsTime(); }
    int Rewind(bool) override
    {
        // With no epochs, position 0 equals the size, so Valid() is still false.
        position = 0;
        return 0;
    }
    void NextEpoch(bool) override
    {
        // Stops at epochs.size(), one past the end, so a following PrevEpoch lands on the last
        // epoch.
        if (position < static_cast<int>(epochs.size())) ++position;
    }
    void PrevEpoch() override
    {
        if (position >= 0) --position;
    }
    void SeekLastEpoch() override { position = static_cast<int>(epochs.size()) - 1; }
    bool HasEpoch() override { return Valid(); }
    void ReadEpoch(ObsEpoch* out, ObsHeader*) override
    {
        // Without a current epoch the caller's record is left as it was.
        if (Valid()) *out = epochs[position];
    }
};

} // namespace inputtest

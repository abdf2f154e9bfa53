/*
 * Turns epoch solutions and compare records into fixed-size byte records and back, and copies
 * solution segments together with their bias filter snapshots. Each encoder clears its buffer and
 * then puts the fields at fixed offsets, and the matching decoder reads the same offsets, so a
 * changed offset or field type must change in both and no longer fits files already written.
 * Values are copied in the machine's own byte order, which gives the little-endian layout only on
 * a little-endian machine. The decoders check nothing: the caller must supply a full record.
 */
#include "rtk/pass_records.h"

#include <cstring>

namespace {

// Field writers and readers at fixed offsets of a record.
template <class T>
void Put(uint8_t* out, std::size_t at, const T& v)
{
    // A byte copy works at offsets that are not aligned for T. The type of the field decides how
    // many bytes are written.
    std::memcpy(out + at, &v, sizeof v);
}

template <class T>
void Get(const uint8_t* in, std::size_t at, T* v)
{
    std::memcpy(v, in + at, sizeof *v);
}

// Bytes 4 to 7 of the time are not written here; they are zero only because the encoder cleared
// the buffer before.
void PutTime(uint8_t* out, std::size_t at, const GpsTime& t)
{
    Put(out, at, static_cast<int32_t>(t.GetWeek()));
    Put(out, at + 8, t.GetSecOfWeek());
}

GpsTime GetTime(const uint8_t* in, std::size_t at)
{
    int32_t week = 0;
    double seconds = 0.0;
    Get(in, at, &week);
    Get(in, at + 8, &seconds);
    return GpsTime(week, seconds);
}

// The length comes from the array's own type, so enlarging an array in the struct would overwrite
// the fields behind it: the three doubles of baseline at 32 end exactly where positionSigma starts
// at 56.
template <class T, std::size_t N>
void PutArray(uint8_t* out, std::size_t at, const T (&v)[N])
{
    for (std::size_t i = 0; i < N; ++i) Put(out, at + i * sizeof(T), v[i]);
}

template <class T, std::size_t N>
void GetArray(const uint8_t* in, std::size_t at, T (&v)[N])
{
    for (std::size_t i = 0; i < N; ++i) Get(in, at + i * sizeof(T), &v[i]);
}

} // namespace

void EncodeEpochSolution(const EpochSolution& s, uint8_t out[kEpochSolutionSize])
{
    // Clears the gaps that no field covers, such as bytes 1 to 3 and 68 to 71, so equal solutions
    // give equal bytes.
    std::memset(out, 0, kEpochSolutionSize);
    Put(out, 0, s.valid);
    Put(out, 4, s.resetType);
    Put(out, 8, s.resetReason);
    Put(out, 12, s.solutionType);
    Put(out, 16, s.timeMs);
    Put(out, 20, s.runCount);
    PutArray(out, 24, s.updateSatellites);
    PutArray(out, 28, s.updateStatus);
    PutArray(out, 32, s.baseline);
    Put(out, 56, s.positionSigma);
    Put(out, 64, s.l1Ambiguities);
    Put(out, 65, s.l1BasisKeys);
    Put(out, 66, s.l2Ambiguities);
    Put(out, 67, s.l2BasisKeys);
    Put(out, 72, s.ratio);
    PutArray(out, 80, s.groupFit);
    Put(out, 112, s.clock);
    PutArray(out, 120, s.searchResult);
    // The last field ends at 136 + 8 = 144, the full record size.
    Put(out, 136, s.quality);
}

EpochSolution DecodeEpochSolution(const uint8_t in[kEpochSolutionSize])
{
    // The padding members are not read and keep their zero defaults.
    EpochSolution s;
    Get(in, 0, &s.valid);
    Get(in, 4, &s.resetType);
    Get(in, 8, &s.resetReason);
    Get(in, 12, &s.solutionType);
    Get(in, 16, &s.timeMs);
    Get(in, 20, &s.runCount);
    GetArray(in, 24, s.updateSatellites);
    GetArray(in, 28, s.updateStatus);
    GetArray(in, 32, s.baseline);
    Get(in, 56, &s.positionSigma);
    Get(in, 64, &s.l1Ambiguities);
    Get(in, 65, &s.l1BasisKeys);
    Get(in, 66, &s.l2Ambiguities);
    Get(in, 67, &s.l2BasisKeys);
    Get(in, 72, &s.ratio);
    GetArray(in, 80, s.groupFit);
    Get(in, 112, &s.clock);
    GetArray(in, 120, s.searchResult);
    Get(in, 136, &s.quality);
    return s;
}

void EncodeCompareRecord(const CompareRecord& r, uint8_t out[kCompareRecordSize])
{
    std::memset(out, 0, kCompareRecordSize);
    PutTime(out, 0, r.time);
    Put(out, 16, r.referenceValid);
    PutArray(out, 24, r.reference);
    PutArray(out, 72, r.beforeFix);
    PutArray(out, 104, r.afterFix);
    // afterFix ends at 136, so bytes 136 to 139 belong to no field and stay zero.
    Put(out, 140, r.maxSatellites);
    Put(out, 144, r.fixTest);
    Put(out, 152, r.initValue);
    Put(out, 160, r.storedDistance);
    Put(out, 168, r.initCount);
    Put(out, 172, r.l1AboveMask);
    Put(out, 176, r.l2AboveMask);
    Put(out, 180, r.fixedL1);
    Put(out, 184, r.fixedL2);
    Put(out, 188, r.fixedSum);
    Put(out, 192, r.newFixedL1);
    Put(out, 196, r.newFixedL2);
    Put(out, 200, r.status);
    Put(out, 208, r.quality);
    PutArray(out, 216, r.covariance);
    PutArray(out, 264, r.velocity);
    // Six doubles from 288 end at 336, exactly kCompareRecordSize; a further field needs a larger
    // record.
    PutArray(out, 288, r.velocityCov);
}

CompareRecord DecodeCompareRecord(const uint8_t in[kCompareRecordSize])
{
    CompareRecord r;
    r.time = GetTime(in, 0);
    Get(in, 16, &r.referenceValid);
    GetArray(in, 24, r.reference);
    GetArray(in, 72, r.beforeFix);
    GetArray(in, 104, r.afterFix);
    Get(in, 140, &r.maxSatellites);
    Get(in, 144, &r.fixTest);
    Get(in, 152, &r.initValue);
    Get(in, 160, &r.storedDistance);
    Get(in, 168, &r.initCount);
    Get(in, 172, &r.l1AboveMask);
    Get(in, 176, &r.l2AboveMask);
    Get(in, 180, &r.fixedL1);
    Get(in, 184, &r.fixedL2);
    Get(in, 188, &r.fixedSum);
    Get(in, 192, &r.newFixedL1);
    Get(in, 196, &r.newFixedL2);
    Get(in, 200, &r.status);
    Get(in, 208, &r.quality);
    GetArray(in, 216, r.covariance);
    GetArray(in, 264, r.velocity);
    GetArray(in, 288, r.velocityCov);
    return r;
}

namespace {

// A snapshot the source has is copied into the target's, which is made when
// missing; one the source lacks stays as the target has it.
template <typename Filter>
void CopySnapshot(std::unique_ptr<Filter>& target, const std::unique_ptr<Filter>& source)
{
    // Because of this return, a snapshot found in an assigned segment may still be the target's
    // earlier one.
    if (!source) return;
    if (target)
        *target = *source;
    else
        target = std::make_unique<Filter>(*source);
}

}  // namespace

// Serves both the copy constructor, where the target has no snapshots yet, and assignment, where
// it may have some. A new member must be added here, or copies will silently lack it.
void SolutionSegment::Assign(const SolutionSegment& source)
{
    if (this == &source) return;
    start = source.start;
    end = source.end;
    startNeighbour = source.startNeighbour;
    endNeighbour = source.endNeighbour;
    state = source.state;
    startStatePosition = source.startStatePosition;
    endStatePosition = source.endStatePosition;
    startInitialised = source.startInitialised;
    endInitialised = source.endInitialised;
    // Snapshots are copied by value, so the two segments share no filter and either may change or
    // go without affecting the other.
    CopySnapshot(sbasStart, source.sbasStart);
    CopySnapshot(sbasEnd, source.sbasEnd);
    CopySnapshot(glnCodeStartL1, source.glnCodeStartL1);
    CopySnapshot(glnCodeStartL2, source.glnCodeStartL2);
    CopySnapshot(glnCodeEndL1, source.glnCodeEndL1);
    CopySnapshot(glnCodeEndL2, source.glnCodeEndL2);
    CopySnapshot(glnCarrStartL1, source.glnCarrStartL1);
    CopySnapshot(glnCarrStartL2, source.glnCarrStartL2);
    CopySnapshot(glnCarrEndL1, source.glnCarrEndL1);
    CopySnapshot(glnCarrEndL2, source.glnCarrEndL2);
}

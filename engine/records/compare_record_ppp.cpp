/*
 * Packs a comparison record into its fixed 280-byte form and back, and derives a PDOP and a
 * satellite count from those pass solutions that are valid. Both directions walk the same list of
 * offsets and fields; only the time is handled apart, because it goes through GpsTime accessors
 * and its constructor. EncodeCompareSlotPpp puts the two passes' epoch records in front when debug
 * output is on.
 */
#include "records/compare_record_ppp.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "foundation/byte_order.h"

namespace {

constexpr std::size_t kWeekAt = 0;
constexpr std::size_t kSecondsAt = 8;
constexpr std::size_t kCombinedAt = 16;
constexpr std::size_t kPositionAt = 48;
constexpr std::size_t kSatellitesAt = 84;
constexpr std::size_t kStatisticAt = 96;
constexpr std::size_t kDistanceAt = 104;
constexpr std::size_t kFusedCountAt = 112;
constexpr std::size_t kN1At = 116;
constexpr std::size_t kN2At = 120;
constexpr std::size_t kStatusAt = 144;
constexpr std::size_t kPdopAt = 152;
constexpr std::size_t kCovarianceAt = 160;
constexpr std::size_t kVelocityAt = 208;
constexpr std::size_t kVelocitySpreadAt = 232;

// 232 + 6 × 8 = 280: the last field ends the record, so a field appended behind it needs a larger
// size.
static_assert(kVelocitySpreadAt + 6 * sizeof(double) == kCompareRecordPppSize);

// Calls f(offset, field) for every stored field but the time, so that the
// writer and the reader share one layout.
template <class R, class F>
void ForEachField(R& r, F f)
{
    for (std::size_t i = 0; i < 4; ++i) {
        f(kCombinedAt + 8 * i, r.combined[i]);
        f(kPositionAt + 8 * i, r.position[i]);
    }
    f(kSatellitesAt, r.satellites);
    f(kStatisticAt, r.statistic);
    f(kDistanceAt, r.distance);
    f(kFusedCountAt, r.fusedCount);
    f(kN1At, r.n1);
    f(kN2At, r.n2);
    f(kStatusAt, r.status);
    f(kPdopAt, r.pdop);
    for (std::size_t i = 0; i < 6; ++i) {
        f(kCovarianceAt + 8 * i, r.covariance[i]);
        f(kVelocitySpreadAt + 8 * i, r.velocitySpread[i]);
    }
    for (std::size_t i = 0; i < 3; ++i) f(kVelocityAt + 8 * i, r.velocity[i]);
}

bool Valid(const EpochSolutionPpp* s) { return s != nullptr && s->valid != 0; }

}  // namespace

void EncodeCompareRecordPpp(const CompareRecordPpp& r, std::uint8_t out[kCompareRecordPppSize])
{
    // Bytes 4–7, 80–83, 88–95, 124–143 and 148–151 belong to no field and would otherwise keep
    // whatever the buffer held.
    std::memset(out, 0, kCompareRecordPppSize);
    le::Put(out + kWeekAt, static_cast<std::int32_t>(r.time.GetWeek()));
    le::Put(out + kSecondsAt, r.time.GetSecOfWeek());
    ForEachField(r, [out](std::size_t at, auto v) { le::Put(out + at, v); });
}

CompareRecordPpp DecodeCompareRecordPpp(const std::uint8_t in[kCompareRecordPppSize])
{
    CompareRecordPpp r;
    r.time = GpsTime(le::Get<std::int32_t>(in + kWeekAt), le::Get<double>(in + kSecondsAt));
    // The member's type decides how many bytes are read, so changing a type in the struct changes
    // the stored format too.
    ForEachField(r, [in](std::size_t at, auto& v) { v = le::Get<std::remove_reference_t<decltype(v)>>(in + at); });
    return r;
}

std::size_t EncodeCompareSlotPpp(const CompareRecordPpp& r, const EpochSolutionPpp& current,
                                 const EpochSolutionPpp& other, bool debug, std::uint8_t out[kCompareSlotPppSize])
{
    if (!debug) {
        EncodeCompareRecordPpp(r, out);
        return kCompareRecordPppSize;
    }
    // The main part starts at byte 2 × 144 = 288 here but at byte 0 without debug output, so a
    // reader has to know which form was written.
    EncodeEpochSolutionPpp(current, out);
    EncodeEpochSolutionPpp(other, out + kEpochSolutionPppSize);
    EncodeCompareRecordPpp(r, out + kCompareDebugPppSize);
    return kCompareSlotPppSize;
}

double ComparePdop(const EpochSolutionPpp* current, const EpochSolutionPpp* other)
{
    // With two valid solutions the smaller PDOP, the better geometry, is taken.
    if (Valid(current) && Valid(other)) return std::min(current->pdop, other->pdop);
    if (Valid(current)) return current->pdop;
    if (Valid(other)) return other->pdop;
    return CompareRecordPpp::kNoPdop;
}

std::int32_t CompareSatellites(const EpochSolutionPpp* current, const EpochSolutionPpp* other)
{
    // Stays 0 when neither solution is valid. Counts of 8, 9, 7 and 7 in one pass and at most 8 in
    // the other give 9.
    std::int32_t most = 0;
    for (const EpochSolutionPpp* s : {current, other}) {
        if (!Valid(s)) continue;
        for (int b : {kPppL1, kPppCA, kPppL2, kPppP}) most = std::max<std::int32_t>(most, s->used[b]);
    }
    return most;
}

#include "records/epoch_solution_ppp.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "foundation/byte_order.h"

namespace {

// By PppBlock, where the record keeps each block's values: the used counts
// (the status bytes six bytes later) in the order L1, L2, IF carrier, CA, P,
// IF code, the RMS values in the order L1, CA, L2, P, IF carrier, IF code.
constexpr std::size_t kUsedAt[kPppBlockCount] = {27, 28, 29, 24, 25, 26};
constexpr std::size_t kStatusAfterUsed = 6;
constexpr std::size_t kRmsAt[kPppBlockCount] = {96, 112, 128, 88, 104, 120};

constexpr std::size_t kValidAt = 0;
constexpr std::size_t kResetTypeAt = 4;
constexpr std::size_t kResetReasonAt = 8;
constexpr std::size_t kTimeAt = 16;
constexpr std::size_t kRunCountAt = 20;
constexpr std::size_t kPositionAt = 40;  // x, y, z, then the clock
constexpr std::size_t kSigmaAt = 72;
constexpr std::size_t kAmbiguitiesAt = 80;
constexpr std::size_t kPdopAt = 136;

static_assert(sizeof(double) == 8 && sizeof(std::int32_t) == 4);
static_assert(kUsedAt[kPppCodeIF] + kStatusAfterUsed < kPositionAt);
static_assert(kPositionAt + 4 * sizeof(double) <= kSigmaAt);
static_assert(kAmbiguitiesAt + 3 <= kRmsAt[kPppL1]);
static_assert(kRmsAt[kPppCodeIF] + sizeof(double) == kPdopAt);
static_assert(kPdopAt + sizeof(double) == kEpochSolutionPppSize);

// Calls f(offset, field) for every field of the record, so that the writer
// and the reader share one layout.
template <class S, class F>
void ForEachField(S& s, F f) {
    f(kValidAt, s.valid);
    f(kResetTypeAt, s.resetType);
    f(kResetReasonAt, s.resetReason);
    f(kTimeAt, s.timeMs);
    f(kRunCountAt, s.runCount);
    for (int b = 0; b < kPppBlockCount; ++b) {
        f(kUsedAt[b], s.used[b]);
        f(kUsedAt[b] + kStatusAfterUsed, s.status[b]);
        f(kRmsAt[b], s.rms[b]);
    }
    for (int i = 0; i < 3; ++i) f(kPositionAt + sizeof(double) * i, s.position[i]);
    f(kPositionAt + 3 * sizeof(double), s.clock);
    f(kSigmaAt, s.positionSigma);
    for (int l = 0; l < 3; ++l) f(kAmbiguitiesAt + l, s.ambiguities[l]);
    f(kPdopAt, s.pdop);
}

}  // namespace

void EncodeEpochSolutionPpp(const EpochSolutionPpp& s, std::uint8_t out[kEpochSolutionPppSize]) {
    std::memset(out, 0, kEpochSolutionPppSize);
    ForEachField(s, [out](std::size_t at, auto v) { le::Put(out + at, v); });
}

EpochSolutionPpp DecodeEpochSolutionPpp(const std::uint8_t in[kEpochSolutionPppSize]) {
    EpochSolutionPpp s;
    ForEachField(s, [in](std::size_t at, auto& v) { v = le::Get<std::remove_reference_t<decltype(v)>>(in + at); });
    return s;
}

bool ReadEpochSolutionFile(const std::string& path, std::vector<EpochSolutionPpp>& out)
{
    out.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::uint8_t bytes[kEpochSolutionPppSize];
    std::size_t n = 0;
    while ((n = std::fread(bytes, 1, sizeof bytes, f)) == sizeof bytes) out.push_back(DecodeEpochSolutionPpp(bytes));
    const bool whole = n == 0 && std::ferror(f) == 0;
    std::fclose(f);
    if (!whole) out.clear();
    return whole;
}

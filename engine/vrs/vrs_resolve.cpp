// The network filter's ambiguity fixing of one epoch: masks, selection,
// datum and double differences on a working copy, search with lattice
// reduction, ratio test with the contrast filter, partial fixing, the history
// check, and on acceptance the conditioning of every other state on the
// fixed integers.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "vrs/vrs_dd_search.h"
#include "vrs/vrs_filt.h"
#include "vrs/vrs_log.h"
#include "vrs/vrs_partial_fix.h"
#include "vrs/vrs_search.h"

namespace {

constexpr double kSingularDiagonal = 1e-10;
constexpr double kFirstRunRatio = 100000.0;
constexpr int kFirstRunLimit = static_cast<int>(kVrsMaxAmbiguities);
constexpr int kMinCandidates = 2;
constexpr int kMaxCandidates = 30;
constexpr double kCorrectionLimit = 2147483647.0;

// The double-difference problem of one call, in the DD order.
struct DdProblem {
    unsigned m = 0;
    std::vector<double> a, floorA, fracA;
    std::vector<VrsCandidate> candidates;  // corrections to floorA
    int found = 0;                         // candidates that hold a solution
    int chosen = -1;                       // -1: no solution to write
};

bool HoldsFixedAmbiguities(const VrsStateSpace& space)
{
    for (int b = 0; b < kVrsMaxBases; ++b)
        if (!space.fixedL1[b].Empty() || !space.fixedL2[b].Empty()) return true;
    return false;
}

bool OverAge(std::uint32_t age, std::uint32_t limit) { return age > limit; }

// Satellites too stale or too young to fix, or skipped in the latest update,
// join both masks of their base.
void BuildFixMasks(const VrsFilt& filt, VrsFixMasks& fixMaskL1, VrsFixMasks& fixMaskL2, bool firstRun)
{
    for (int b = 0; b < kVrsMaxBases; ++b) {
        for (int s = 0; s < kVrsSatCount; ++s) {
            for (int signal = 0; signal < 2; ++signal) {
                VrsSatSet& mask = signal == 0 ? fixMaskL1[b] : fixMaskL2[b];
                const AgeRecord& age = filt.ambAge[signal][b];
                const ContinuityRecord& run = filt.ambContinuity[signal][b];
                const bool young = run.time[s] < run.limit;
                if (!firstRun && (OverAge(age.age[s], age.fixLimit) || young)) mask.Insert(s);
                if (filt.skipCount[signal][b].count[s] != 0) mask.Insert(s);
            }
        }
        const VrsSatSet both = VrsSatSetUnion(fixMaskL1[b], fixMaskL2[b]);
        fixMaskL1[b] = both;
        fixMaskL2[b] = both;
    }
}

// A copy of the state covariance, checked for singularity by an in-place
// elimination on a first copy; a singular one gets a small diagonal so the
// search can go on.
void CopyCheckedCovariance(const VrsStateSpace& space, VrsWorkCovariance& Ps, VrsWorkVector& xs)
{
    Ps = space.P;
    const bool regular = Ps.FactorLdl();
    Ps = space.P;
    xs = space.x;
    if (regular) return;
    VrsLogError(VrsFormat("\nPs matrix is singular (epoch: %d)\n", *VrsLogEpoch()));
    for (unsigned i = 0; i < Ps.dim(); ++i) Ps(i, i) += kSingularDiagonal;
}

int SearchCount(const VrsBaseSets& searchL1, const VrsBaseSets& searchL2)
{
    int m = 0;
    for (int b = 0; b < kVrsMaxBases; ++b) m += searchL1[b].Count() + searchL2[b].Count();
    return m;
}

void SplitFloats(const VrsWorkVector& xs, DdProblem& dd)
{
    dd.a.resize(dd.m);
    dd.floorA.resize(dd.m);
    dd.fracA.resize(dd.m);
    for (unsigned i = 0; i < dd.m; ++i) {
        dd.a[i] = xs[i];
        dd.floorA[i] = std::floor(dd.a[i]);
        dd.fracA[i] = dd.a[i] - dd.floorA[i];
    }
}

// Candidate 0 from the first pass's integers, in the DD order.
void FirstRunCandidate(const VrsFirstRunReadBack& firstRun, const VrsSearch& search, DdProblem& dd)
{
    dd.candidates.assign(1, VrsCandidate{});
    dd.found = 0;
    dd.chosen = -1;
    unsigned i = 0;
    for (int signal = 0; signal < 2; ++signal)
        for (int b = 0; b < kVrsMaxBases; ++b)
            for (int s = 0; s < kVrsSatCount; ++s)
                if (search.Search(signal)[b].Contains(s) && i < dd.m) {
                    const double c = firstRun.FixedInteger(signal, b, s) - dd.floorA[i];
                    // A float far from the stored integer has nothing to fix.
                    if (!(std::fabs(c) <= kCorrectionLimit)) return;
                    dd.candidates[0].z[i++] = static_cast<std::int32_t>(c);
                }
    dd.found = 1;
    dd.chosen = 0;
}

// Decorrelates W (a copy; W stays the DD information), searches and brings
// the candidates back to the DD order.  False when the reduced matrix cannot
// be factorised.
bool Search(const VrsDdInformation& W, int K, DdProblem& dd, double& rawRatio)
{
    const unsigned m = dd.m;
    auto w = std::make_unique<VrsDdInformation>(m);
    auto ld = std::make_unique<VrsDdInformation>(m);
    *w = W;
    std::vector<double> fReduced(m), z(std::size_t{m} * m);
    if (!PrepareSearch(*w, *ld, dd.fracA.data(), fReduced.data(), z.data())) return false;
    std::vector<VrsCandidate> reduced(static_cast<std::size_t>(K));
    VrsCandidateList list;
    list.n = m;
    list.items = reduced.data();
    list.capacity = static_cast<unsigned>(K);
    rawRatio = IntegerSearch(&list, w.get(), fReduced.data());
    if (!std::isfinite(rawRatio)) rawRatio = 0.0;
    dd.candidates.assign(list.count, VrsCandidate{});
    dd.found = 0;
    for (unsigned c = 0; c < list.count; ++c) {
        if (!CandidateToUnreduced(z.data(), reduced[c].z, m, dd.candidates[c].z)) break;
        dd.candidates[c].norm = reduced[c].norm;
        dd.found = static_cast<int>(c) + 1;
    }
    const bool solved = dd.found >= kMinCandidates && list.bestIndex >= 0 && list.bestIndex < dd.found;
    dd.chosen = solved ? list.bestIndex : -1;
    return true;
}

// The deselected entries leave a, floorA, fracA and the chosen candidate;
// the kept ones move to the front in their order.
void PackKept(const std::vector<std::uint8_t>& flags, DdProblem& dd)
{
    VrsCandidate& c = dd.candidates[static_cast<std::size_t>(dd.chosen)];
    unsigned k = 0;
    for (unsigned i = 0; i < dd.m; ++i) {
        if (flags[i] != 0) continue;
        dd.a[k] = dd.a[i];
        dd.floorA[k] = dd.floorA[i];
        dd.fracA[k] = dd.fracA[i];
        c.z[k] = c.z[i];
        ++k;
    }
    dd.m = k;
    dd.a.resize(k);
    dd.floorA.resize(k);
    dd.fracA.resize(k);
}

// fixed = floorA + c goes into a and the working vector; fracA becomes
// float - fixed.
void PutChosenIntegers(DdProblem& dd, VrsWorkVector& xs)
{
    const VrsCandidate& c = dd.candidates[static_cast<std::size_t>(dd.chosen)];
    for (unsigned i = 0; i < dd.m; ++i) {
        dd.a[i] = dd.floorA[i] + c.z[i];
        xs[i] = dd.a[i];
        dd.fracA[i] -= c.z[i];
    }
}

}  // namespace

void VrsConditionOnFixed(const VrsDdInformation& We, const double* d, VrsWorkCovariance& Ps, VrsWorkVector& xs)
{
    const unsigned e = We.dim(), n = Ps.dim();
    if (e > n || xs.dim() != n) return;
    const unsigned r = n - e;
    std::vector<double> M(std::size_t{r} * e, 0.0);
    for (unsigned i = 0; i < r; ++i)
        for (unsigned k = 0; k < e; ++k) {
            double sum = 0.0;
            for (unsigned j = 0; j < e; ++j) sum += Ps(e + i, j) * We(j, k);
            M[std::size_t{i} * e + k] = sum;
        }
    for (unsigned i = 0; i < r; ++i) {
        const double* mi = &M[std::size_t{i} * e];
        double dx = 0.0;
        for (unsigned k = 0; k < e; ++k) dx += mi[k] * d[k];
        xs[e + i] -= dx;
        for (unsigned j = 0; j <= i; ++j) {
            double sum = 0.0;
            for (unsigned k = 0; k < e; ++k) sum += mi[k] * Ps(k, e + j);
            Ps(e + i, e + j) -= sum;
        }
    }
}

double VrsFilt::SmoothContrastRatio(double x)
{
    if (!std::isfinite(x)) x = 0.0;
    return contrastRatio.Update(x);
}

namespace {

// The fixing pipeline after the masks: everything that needs the working
// copy.  Holds the pool objects in strict nesting.
class Resolver {
public:
    Resolver(VrsFilt& filt, VrsFirstRunReadBack* firstRun, VrsFixReport& report)
        : filt_(filt), firstRun_(firstRun), report_(report)
    {
    }
    double Run(const double satWeight[kVrsSatCount], const VrsBaseSets& searchL1, const VrsBaseSets& searchL2,
               const VrsDatumRefs& refs, int reliability, int K, int minDDforPartialFix, int maxDeselectOption,
               double inflatThresh);

private:
    double Decide(VrsSearch& search, VrsDdInformation& W, int reliability, int K, int minDDforPartialFix,
                  int maxDeselectOption, double inflatThresh, VrsWorkCovariance& Ps, VrsWorkVector& xs);
    double PartialFixAndSmooth(VrsSearch& search, VrsDdInformation& W, int reliability, int minDDforPartialFix,
                               int maxDeselectOption, double inflatThresh, double code, VrsWorkCovariance& Ps,
                               VrsWorkVector& xs);
    double Finish(double code)
    {
        filt_.UpdateAmbiguitySets();
        return code;
    }

    VrsFilt& filt_;
    VrsFirstRunReadBack* firstRun_;
    VrsFixReport& report_;
    DdProblem dd_;
};

double Resolver::Run(const double satWeight[kVrsSatCount], const VrsBaseSets& searchL1,
                     const VrsBaseSets& searchL2, const VrsDatumRefs& refs, int reliability, int K,
                     int minDDforPartialFix, int maxDeselectOption, double inflatThresh)
{
    VrsStateSpace& space = filt_.space;
    VrsWorkCovariance Ps(space.P.dim());
    VrsWorkVector xs(static_cast<int>(space.x.dim()));
    CopyCheckedCovariance(space, Ps, xs);
    VrsSearch search(space, searchL1, searchL2, refs);
    search.SetUpDatum(satWeight, filt_.rng, Ps, xs);
    search.FormDoubleDifferences(Ps, xs);
    search.IsolateSearchBlock(Ps, xs);
    if (firstRun_) firstRun_->AlignFixedSets(search.fixedL1.data(), search.fixedL2.data(), space.fixedIntL1,
                                             space.fixedIntL2);
    dd_.m = static_cast<unsigned>(SearchCount(search.searchL1, search.searchL2));
    report_.ddCount = dd_.m;
    if (dd_.m == 0) return 0.0;
    auto W = std::make_unique<VrsDdInformation>(dd_.m);
    for (unsigned i = 0; i < dd_.m; ++i)
        for (unsigned j = 0; j <= i; ++j) (*W)(i, j) = Ps(i, j);
    if (!W->Invert()) return -1.0;
    SplitFloats(xs, dd_);
    return Decide(search, *W, reliability, K, minDDforPartialFix, maxDeselectOption, inflatThresh, Ps, xs);
}

double Resolver::Decide(VrsSearch& search, VrsDdInformation& W, int reliability, int K, int minDDforPartialFix,
                        int maxDeselectOption, double inflatThresh, VrsWorkCovariance& Ps, VrsWorkVector& xs)
{
    double code = kFirstRunRatio;
    if (firstRun_) {
        FirstRunCandidate(*firstRun_, search, dd_);
        report_.rawRatio = kFirstRunRatio;
        report_.ratioCriteria = 1.0;
        report_.ratioCode = kFirstRunRatio;
    } else {
        if (!Search(W, K, dd_, report_.rawRatio)) return -2.0;
        report_.ratioCriteria = RatioCriticalValue(dd_.m, static_cast<unsigned>(reliability));
        report_.ratioCode = report_.rawRatio / report_.ratioCriteria;
        code = PartialFixAndSmooth(search, W, reliability, minDDforPartialFix, maxDeselectOption, inflatThresh,
                                   report_.ratioCode, Ps, xs);
    }
    // Nothing found to write: the smoothed code is all there is, and it can
    // never stand for a fix.
    if (dd_.chosen < 0) return Finish(code >= 1.0 ? 0.0 : code);
    if (filt_.candidateHook) filt_.candidateHook(dd_.candidates[static_cast<std::size_t>(dd_.chosen)].z, dd_.m);
    PutChosenIntegers(dd_, xs);
    if (!search.WriteIntegers(xs)) return Finish(0.0);
    VrsBaseSets setsL1{}, setsL2{};
    search.CollectFixedSets(setsL1, setsL2);
    const int asf = filt_.asfHistory.PushAndCheck(setsL1.data(), setsL2.data(), filt_.space);
    VrsLogMessage(VrsFormat("\n\nASF: %d (retCode: %.2lf)\n", asf, code), false);
    if (asf <= 1) code = 0.5;
    if (firstRun_) code = kFirstRunRatio;
    if (code < 1.0) return Finish(code);
    const unsigned e = static_cast<unsigned>(search.CountSearchAmbiguities());
    if (e != W.dim() || e != dd_.m) return Finish(0.0);
    report_.ddCount = e;
    VrsConditionOnFixed(W, dd_.fracA.data(), Ps, xs);
    search.CommitFixedAmbiguities(Ps, xs);
    VrsLogMessage(ContrastRatioFilter::kResetTrace, false);
    filt_.contrastRatio.Reset(0.0);
    return Finish(code);
}

// Partial fixing when the ratio test failed on enough entries, then the
// contrast filter.  Leaves W the information of the entries kept.  Only a
// network that already holds integers is extended this way: before the first
// fix, the kept entries' ratio and the epoch-to-epoch history both come from
// one float solution, and a bias in it (an atmosphere the model ties too
// tightly) passes both and then sets every later integer of both passes.
double Resolver::PartialFixAndSmooth(VrsSearch& search, VrsDdInformation& W, int reliability,
                                     int minDDforPartialFix, int maxDeselectOption, double inflatThresh,
                                     double code, VrsWorkCovariance& Ps, VrsWorkVector& xs)
{
    const int m = static_cast<int>(dd_.m);
    if (dd_.chosen < 0 || m < minDDforPartialFix || !(code < 1.0) || !HoldsFixedAmbiguities(filt_.space))
        return filt_.SmoothContrastRatio(code);
    std::vector<std::uint8_t> flags(dd_.m, 0);
    const int maxDeselect = PartialFixDeselectLimit(maxDeselectOption, m, minDDforPartialFix);
    const int index = PartialFix(inflatThresh, reliability, dd_.found, maxDeselect, W, dd_.fracA.data(),
                                 dd_.candidates.data(), &code, flags.data());
    report_.deselectedCount = static_cast<int>(std::count(flags.begin(), flags.end(), std::uint8_t{1}));
    const double smoothed = filt_.SmoothContrastRatio(code);
    if (smoothed < 1.0) return smoothed;
    if (index < dd_.found) dd_.chosen = index;
    if (!search.ApplyPartialFix(flags, Ps, xs)) {
        dd_.chosen = -1;
        return smoothed;
    }
    PackKept(flags, dd_);
    return smoothed;
}

}  // namespace

double VrsFilt::ResolveAmbiguities(const double satWeight[kVrsSatCount], const Xyz baseXyz[kVrsMaxBases],
                                   char whatToSelectForFix, VrsFixMasks& fixMaskL1, VrsFixMasks& fixMaskL2,
                                   int maxAmbigNumForSearch, int minDDNumForSearch, int ambiguityFixingReliability,
                                   int numOfIntegersSearched, int minDDforPartialFix,
                                   int maxAmbigToDeselectInPartialFix, double inflatThreshForPartialFix,
                                   VrsFirstRunReadBack* firstRun, VrsFixReport& report)
{
    UpdateAmbiguitySets();
    report = VrsFixReport{};
    if (ambiguityFixingReliability <= 0 || ambiguityFixingReliability > 4) return 0.0;
    BuildFixMasks(*this, fixMaskL1, fixMaskL2, firstRun != nullptr);
    for (int b = 0; b < kVrsMaxBases; ++b)
        report.eligiblePerBase[b] = VrsSatSetMinus(space.n1Sets[b], fixMaskL1[b]).Count();
    const int limit = firstRun ? kFirstRunLimit : maxAmbigNumForSearch;
    SelectAmbiguitiesToFix(space, fixMaskL1, fixMaskL2, satWeight, baseXyz, limit, whatToSelectForFix, rng);
    VrsBaseSets searchL1{}, searchL2{};
    VrsDatumRefs refs;
    if (!PrepareSearchSets(searchL1, searchL2, fixMaskL1, fixMaskL2, minDDNumForSearch, space, refs)) return 0.0;
    const int K = std::clamp(numOfIntegersSearched, kMinCandidates, kMaxCandidates);
    Resolver resolver(*this, firstRun, report);
    return resolver.Run(satWeight, searchL1, searchL2, refs, ambiguityFixingReliability, K, minDDforPartialFix,
                        maxAmbigToDeselectInPartialFix, inflatThreshForPartialFix);
}

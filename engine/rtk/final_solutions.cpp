// Delivery of the final solutions: compare.bin is replayed through a small
// ring of records, solutions are interpolated at time marks, static
// occupations are averaged into one solution, and each solution is reduced
// from the antenna phase centres to the ground marks.

#include "rtk/dgps_processor.h"

#include <algorithm>
#include <cmath>

#include "models/static_averaging.h"

namespace {

constexpr double kStaticSpeed = 0.015;       // m/s
constexpr double kStaticStart = 0.000225;    // m², (0.015 m)²: first test of a static stretch
constexpr double kStaticKeep = 0.015;        // m², kept while averaging
constexpr double kWeightTime = 300.0;        // s between static epochs whose errors count as independent
constexpr double kPpm = 1e-6;
constexpr int kStatusNoSolution = 3;
constexpr int kStatusMark = 6;
constexpr int kStatusNotConfirmed = 6;
// A fixed position is one a surveyor can take to the centimetre: its own
// covariance says so on every axis (one sigma within 2 cm, as fixed
// solutions of good geometry keep), or it is no fix to deliver.
constexpr double kFixedSigmaLimit = 0.02;  // m



double Dist2(const double a[3], const double b[3])
{
    double s = 0.0;
    for (int i = 0; i < 3; ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
    return s;
}

// The record keeps the fixed position's covariance only; a float position
// that the fix moved by d is uncertain by at least d on each axis.
void WithdrawFix(CompareRecord* r)
{
    if (r->newFixedL1 + r->newFixedL2 == 0) return;
    constexpr int kDiagonal[3] = {0, 3, 5};
    for (int k = 0; k < 3; ++k) {
        const double d = r->afterFix[k] - r->beforeFix[k];
        r->covariance[kDiagonal[k]] += d * d;
    }
    std::copy(r->beforeFix, r->beforeFix + 4, r->afterFix);
    r->fixTest = -r->fixTest;
    r->fixedL1 = std::max(0, r->fixedL1 - r->newFixedL1);
    r->fixedL2 = std::max(0, r->fixedL2 - r->newFixedL2);
    r->newFixedL1 = r->newFixedL2 = 0;
}

const double* PositionOf(const CompareRecord& r) { return r.afterFix; }

// The factor from the summed information of a static stretch's epochs to
// its mean's covariance.  Each epoch's state already holds the whole
// stretch (the passes run both ways), so the sum counts the stretch n times;
// and successive epochs share multipath and atmosphere, so a span holds only
// one independent epoch per correlation time.
double StaticMeanScale(int count, double span)
{
    const double n = std::max(count, 1);
    const double independent = std::min(n, 1.0 + std::max(span, 0.0) / kWeightTime);
    return n * n / independent;
}

bool CentimetrePosition(const double covariance[6])
{
    const double limit = kFixedSigmaLimit * kFixedSigmaLimit;
    return covariance[0] <= limit && covariance[3] <= limit && covariance[5] <= limit;
}

// The record at a time mark: the current one with the interpolated solution,
// not fixed and counting no satellites.
CompareRecord MarkAt(const CompareRecord& current, const DeliveredPosition& at)
{
    CompareRecord m = current;
    m.time = at.time;
    m.status = kStatusMark;
    m.l1AboveMask = m.l2AboveMask = 0;
    m.maxSatellites = 0;
    m.quality = kMarkPdop;
    for (int i = 0; i < 3; ++i) m.beforeFix[i] = m.afterFix[i] = at.position[i];
    std::copy(at.covariance, at.covariance + 6, m.covariance);
    return m;
}

// A whole record with its entry's time is taken as written.
constexpr CompareRecordFormat<CompareRecord> kReplayFormat{kCompareRecordSize, kCompareDebugSize, kStatusNoSolution,
                                                           DecodeCompareRecord, PositionOf, MarkAt, nullptr};

bool IsStaticOccupation(const TimeTaggedRecord& r) { return r.flag == 0; }

AveragedSolution AveragedOf(const CompareRecord& r)
{
    return AveragedSolutionOf(r.afterFix, r.covariance, r.status, r.maxSatellites, r.quality);
}

} // namespace

bool DGPSProcessor::SegmentsInUse() const { return settings.options.useSegment && !segmentBook.finished.empty(); }

void DGPSProcessor::SelectReplaySegment(const GpsTime& t)
{
    if (segmentBook.replayed.start <= t && t <= segmentBook.replayed.end) return;
    for (auto it = segmentBook.finished.rbegin(); it != segmentBook.finished.rend(); ++it) {
        if (it->start <= t && t <= it->end) {
            segmentBook.replayed = *it;
            return;
        }
    }
}

bool DGPSProcessor::ReplayCompareFile(bool addMarks)
{
    // Also a run without solutions forgets the last one handed out: no
    // handheld position of an earlier run follows.
    handheldTime_ = GpsTime();
    // A record that cannot be read back while the ring fills leaves nothing
    // to deliver.
    if (!replay_.Start(ReplaySourceOf(kReplayFormat), addMarks, ReplayMarkLimit()) || replay_.Failed()) {
        replay_.Stop();
        return false;
    }
    if (compareList.Count() == 0) return true;

    staticPeriodIndex_ = 0;
    if (SegmentsInUse()) segmentBook.replayed = segmentBook.finished.front();
    FormatFile* rover = RoverFile();
    TakeSiteHeader(rover != nullptr ? rover->GetFirstSiteHeader() : nullptr);

    if (HasMoreSolutions()) {
        const CompareRecord& first = replay_.Current();
        roverOccupations.SeekTime(first.time);
        baseOccupations.SeekTime(first.time);
        AuxDataServer& aux = Data().services;
        aux.SetStationPosition(0, baseCoord[0], baseCoord[1], baseCoord[2]);
        aux.SetStationPosition(1, baseCoord[0] + first.afterFix[0], baseCoord[1] + first.afterFix[1],
                               baseCoord[2] + first.afterFix[2]);
    }
    return true;
}

void DGPSProcessor::AdvanceSolution(bool addMarks) { replay_.Next(ReplaySourceOf(kReplayFormat), addMarks); }

void DGPSProcessor::PrepareDeliveryRecord(CompareRecord* r, bool* isMark)
{
    *isMark = replay_.AtMark();
    *r = replay_.Current();
    if (SegmentsInUse()) {
        SelectReplaySegment(r->time);
        if (*isMark || r->maxSatellites != 0) r->status = segmentBook.replayed.state;
        if (r->status > 1) WithdrawFix(r);
    }
    smoothing.Apply(static_cast<std::size_t>(replay_.HandedOut()), r->afterFix, r->covariance);
    // Four satellites with resolved ambiguities in a poor geometry make a
    // fix whose position is still decimetres uncertain: it goes out as float.
    if (r->status <= 1 && !*isMark && !CentimetrePosition(r->covariance)) {
        WithdrawFix(r);
        r->status = kStatusNotConfirmed;
    }
}

bool DGPSProcessor::StaticAveragingOn() const
{
    return settings.adaptiveStaticDetection && !staticPeriods.periods.empty() && settings.passes.passCount >= 4 &&
           settings.options.useSegment;
}

void DGPSProcessor::ApplyStaticPeriod(CompareRecord* r, SolutionRecord* out)
{
    const std::vector<StaticPeriod>& periods = staticPeriods.periods;
    if (!settings.adaptiveStaticDetection || periods.empty() || (settings.passes.passCount >= 4 && settings.options.useSegment))
        return;
    std::size_t& i = staticPeriodIndex_;
    if (i >= periods.size()) i = periods.size() - 1;
    while (i + 1 < periods.size() && periods[i + 1].start <= r->time) ++i;
    while (i > 0 && periods[i].start > r->time) --i;
    const StaticPeriod& p = periods[i];
    if (p.moving != 0 || p.start > r->time) return;
    std::copy(p.mean, p.mean + 3, r->afterFix);
    // The period keeps xx, yy, zz, xy, yz, xz.
    const double* c = p.information;
    const double cov[6] = {c[0], c[3], c[5], c[1], c[4], c[2]};
    std::copy(cov, cov + 6, r->covariance);
    out->averagedEpochs = p.count;
}

// Whether every later record in the ring stays within a few millimetres of the
// running mean and moves slower than a static antenna can appear to.
bool DGPSProcessor::StaticTest(const CompareRecord& r, double mean[3], int* n) const
{
    std::copy(r.afterFix, r.afterFix + 3, mean);
    *n = 1;
    const CompareRecord* previous = &r;
    for (int k = 1; k < replay_.Held(); ++k) {
        const CompareRecord& q = replay_.Ahead(k);
        const double dt = std::fabs(q.time - previous->time);
        if (!(Dist2(q.afterFix, mean) < kStaticStart) || !(dt > 0.0) ||
            !(std::sqrt(Dist2(q.afterFix, previous->afterFix)) / dt < kStaticSpeed))
            return false;
        AddMean(mean, *n, q.afterFix);
        ++*n;
        previous = &q;
    }
    return true;
}

FormatFile* DGPSProcessor::RoverFile()
{
    return ReceiverFile(receiverOpenResult[1]);
}

void DGPSProcessor::TakeSiteHeader(const ObsHeader* h)
{
    siteHeader_ = SiteHeaderCopy();
    if (h == nullptr) return;
    siteHeader_.present = true;
    siteHeader_.flags = h->flags;
    siteHeader_.kind = h->markerKind;
    siteHeader_.time = GpsTime(h->firstEpochWeek, h->firstEpochSeconds);
    std::copy(h->approxPosition, h->approxPosition + 3, siteHeader_.position);
    // The handheld receiver files the sigmas of its own position in the
    // first three antenna values of an event record.
    siteHeader_.sigma[0] = h->slantHeight;
    siteHeader_.sigma[1] = h->antennaRadius;
    siteHeader_.sigma[2] = h->verticalHeight;
}

bool DGPSProcessor::DeliverHandheldPosition(SolutionRecord* out)
{
    if (!handheldTime_.IsValid()) return false;
    FormatFile* rover = RoverFile();
    if (rover == nullptr || !IsHandheldReceiver(rover->GetReceiverType())) return false;
    constexpr uint32_t kPositionRecord = ObsHeader::kFirstEpoch | ObsHeader::kMarker | ObsHeader::kApproxPosition;
    // Headers before the last solution, and those that carry no position
    // event, are passed over for good.
    while (siteHeader_.present && ((siteHeader_.flags & kPositionRecord) != kPositionRecord ||
                                   siteHeader_.kind != ObsHeader::kMarkerEvent || siteHeader_.time < handheldTime_))
        TakeSiteHeader(rover->GetNextSiteHeader());
    if (!siteHeader_.present || siteHeader_.time != handheldTime_) return false;

    *out = lastSolution_;
    out->standAlonePresent = 1;
    const bool withSigmas = (siteHeader_.flags & ObsHeader::kAntenna) != 0;
    for (int i = 0; i < 3; ++i) {
        out->standAlone[i] = siteHeader_.position[i];
        out->standAloneSigma[i] = withSigmas ? siteHeader_.sigma[i] : 0.0;
    }
    TakeSiteHeader(rover->GetNextSiteHeader());
    return true;
}

bool DGPSProcessor::GetNextSolution(SolutionRecord* out)
{
    if (out == nullptr) return false;
    if (DeliverHandheldPosition(out)) return true;
    if (!HasMoreSolutions()) return false;

    CompareRecord r;
    bool isMark = false;
    PrepareDeliveryRecord(&r, &isMark);

    double mean[3];
    int meanCount = 0;
    bool isStatic = StaticAveragingOn() && StaticTest(r, mean, &meanCount);

    out->averagedEpochs = 0;
    out->averagedSpan = 0.0;
    const GpsTime t0 = r.time;
    GpsTime t1;
    const TimeTaggedRecord* rover = roverOccupations.SeekTime(r.time);
    if (IsStaticOccupation(*rover)) t1 = r.time;
    baseOccupations.SeekTime(r.time);

    if (isStatic || (IsStaticOccupation(*rover) && rover->time <= r.time)) {
        StaticClusters clusters;
        // Every record taken here is consumed: it joins a cluster even when it
        // is the one that ends the stretch.
        for (;;) {
            clusters.Add(AveragedOf(r));
            if (replay_.Held() < 2) break;
            const GpsTime next = replay_.Ahead(1).time;
            rover = roverOccupations.SeekTime(next);
            if (roverOccupations.moved && !isStatic) break;
            if (IsStaticOccupation(*rover)) t1 = next;
            AdvanceSolution(false);
            if (!HasMoreSolutions()) break;
            PrepareDeliveryRecord(&r, &isMark);
            if (StaticAveragingOn()) {
                if (isStatic) {
                    if (replay_.Held() >= 2) {
                        const CompareRecord& q = replay_.Ahead(1);
                        const double dt = std::fabs(q.time - r.time);
                        const bool slow = dt > 0.0 && std::sqrt(Dist2(q.afterFix, r.afterFix)) / dt < kStaticSpeed;
                        if (slow && Dist2(q.afterFix, mean) < kStaticKeep) {
                            AddMean(mean, meanCount, q.afterFix);
                            ++meanCount;
                        } else {
                            isStatic = false;
                        }
                    }
                } else {
                    isStatic = StaticTest(r, mean, &meanCount);
                }
            }
            if (!IsStaticOccupation(*rover) && !isStatic) {
                clusters.Add(AveragedOf(r));
                break;
            }
        }
        if (const StaticCluster* c = clusters.Output()) {
            if (!WeightedClusterMean(*c, StaticMeanScale(c->count, r.time - t0), r.afterFix, r.covariance))
                std::copy(c->mean, c->mean + 3, r.afterFix);
            r.status = c->status;
            r.maxSatellites = c->satellites;
            r.quality = c->quality;
            out->averagedEpochs = c->count;
        }
        isMark = false;  // an average is no interpolated solution
        const double span = r.time - t0;
        r.time = t0 + span / 2.0;
        const GpsTime at = t1.IsValid() ? t1 : r.time;
        roverOccupations.SeekTime(at);
        baseOccupations.SeekTime(at);
        out->averagedSpan = r.time - t0;
    }

    ApplyStaticPeriod(&r, out);
    FillSolution(r, isMark, out);
    AdvanceSolution(false);
    return true;
}

void DGPSProcessor::FillSolution(const CompareRecord& r, bool isMark, SolutionRecord* out)
{
    const bool haveBase = baseSource >= 0;
    const double* b = baseCoord;
    const double rover[3] = {b[0] + r.afterFix[0], b[1] + r.afterFix[1], b[2] + r.afterFix[2]};
    double pb[3], pr[3];
    StationPhaseCentre(0, baseOccupations, b, pb);
    StationPhaseCentre(1, roverOccupations, rover, pr);

    double length2 = 0.0;
    for (int i = 0; i < 3; ++i) {
        out->baseline[i] = r.afterFix[i] + pb[i] - pr[i];
        // Without base coordinates there is no mark to reduce to.
        out->roverMark[i] = haveBase ? b[i] - pb[i] + out->baseline[i] : 0.0;
        length2 += out->baseline[i] * out->baseline[i];
    }

    const bool reliable = settings.solver.main.fixingReliability != 0;
    const double scale = reliable ? 1.0 : 3.0;
    const double extra = reliable ? 0.0 : kPpm * std::sqrt(length2);
    FillDeliveredFigures({r.time, r.covariance, r.status, isMark, scale, extra, r.quality, r.maxSatellites}, out);
    out->standAlonePresent = r.referenceValid;
    if (r.referenceValid != 0) {
        std::copy(r.reference, r.reference + 3, out->standAlone);
        std::copy(r.reference + 3, r.reference + 6, out->standAloneSigma);
    }
    lastSolution_ = *out;
    handheldTime_ = r.time;
}

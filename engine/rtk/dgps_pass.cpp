// The epoch loop of one pass: epochs from the data manager in the pass's
// direction, short gaps filled with observation-free epochs, the settings
// kept in step with the data, the solver's steps, the pass files and the
// progress to the host.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "filter/trace_log.h"
#include "foundation/text.h"
#include "rtk/dgps_pass_context.h"
#include "rtk/dgps_processor.h"

namespace {

// Each turn of the loop in ProcessPass takes a pair of epoch blocks, fits the live settings to it,
// hands both to the solver and then stores, tracks and writes the result. PassContext carries
// times, gap state and validity from one turn to the next. The run.settingsChanged flag links the
// steps: a step that alters a live setting raises it, and the solver gets the settings just before
// its next epoch. The baseline-length switches come after the solution, so they act from the
// following epoch. ReportProgress can raise the abort flag, which is tested at the head of the
// loop.
constexpr double kSnrFloor = 10.0;          // dB-Hz; below it SNR weighting is off
constexpr double kSmoothingFloor = 10.0;    // epochs; below it code smoothing is off
constexpr double kKbiTolerance = 10.0;      // m²

// Rounds instead of truncating, so a time held as 345600.9999999 s becomes 345601000 ms and not
// one less. A full week is 604800000 ms, which fits the 32-bit result.
std::int32_t MsOfWeek(const GpsTime& t) { return static_cast<std::int32_t>(std::llround(t.GetSecOfWeek() * 1000.0)); }

// An observation-free epoch of one receiver at ms.
void EmptyBlock(EpochBlock& b, int receiver, std::int32_t ms)
{
    b = EpochBlock{};
    b.receiver = receiver;
    b.timeMs = ms;
}

// Takes slots 64 to 95 as the GLONASS range. ProcessPass calls it while GLONASS fixing is off, so
// that these satellites take no part in the ambiguity tracking and state removal driven by the
// set.
void ClearGlonass(SvSet& s)
{
    for (std::uint16_t slot = 64; slot < 96; ++slot) s.Reset(slot);
}

// The changed flag is raised here but not lowered, so several calls can share one flag. A value
// that is already right leaves it alone and causes no new ApplySettings.
void ToggleYes(char& value, bool on, bool& changed)
{
    const char want = on ? 'Y' : 'N';
    if (value != want) {
        value = want;
        changed = true;
    }
}

} // namespace

// The pass number counts from 0. With keepState set, kfStoredState is renewed at each processed
// epoch; the writing and smoothing steps below read that copy, not the running filter.
void DGPSProcessor::ProcessPass(bool /*saveProjected*/, bool initFromStructure, bool formStructure, bool keepState,
                                bool positionOnly, bool /*projectedForSmoothing*/, bool updatedForSmoothing,
                                bool smooth, int pass)
{
    RtkDataManager& dm = *data_;
    RtkSolver& solver = *solver_;
    FilterWorkspace& ws = *workspace_;
    PassContext c(ws);
    c.initFromStructure = initFromStructure;
    c.formStructure = formStructure;
    c.pass = pass;
    const bool backward = dm.direction;

    // Pass start.
    virtualEpochs = 0;
    if (smooth) segmentBook.StartPass();
    if (pass == 1) WritePFile(0);
    StartSegmentFollowing();
    if (dataIn.changeDynamicOnSiteName == 'Y') HandleSiteChange(pass != 0, true);
    // Three equal times mean that no step is known yet. If the first epoch lies at this time, its
    // dt is 0, the second epoch finds prevStep 0, and at the earliest the third finds two equal
    // steps and settles the interval.
    c.current = c.previous = c.before = dm.currentTime;
    lastPercent = progress_.load();

    while (dm.epochAvailable && !abort_.load()) {
        // 1. The next epoch: a virtual one, the real one after a gap, or the
        // input's next.
        bool compareStep = true;
        // The real epoch after a gap clears compareStep, because its distance was dealt with when
        // the gap was found. In a turn with filling set, the blocks hold no observations and the
        // data manager is not advanced at the end.
        bool filling = c.gap;
        if (c.gap && c.virtualLeft > 0) {
            c.previous = c.current;
            c.current += c.gapStep;
            c.epochMs = MsOfWeek(c.current);
            // The manager's time follows the filled-in epoch because later steps look up
            // occupations by it. The real time waits in c.realTime.
            dm.currentTime = c.current;
            EmptyBlock(epochBlocks[0], 0, c.epochMs);
            EmptyBlock(epochBlocks[1], 1, c.epochMs);
            --c.virtualLeft;
        } else if (c.gap) {
            dm.currentTime = c.realTime;
            // This pair was already read when the gap was found, but the empty blocks overwrote
            // it, so it is read again at its own time.
            dm.GetEpochPair(epochBlocks, mode);
            // The previous time is set one step back, as if there had been no gap. With 1 s data
            // and a gap from 10 to 15, the times become 14 and 15, so an epoch at 16 again shows
            // equal steps and the settled interval stays.
            c.previous = c.realTime - c.gapStep;
            c.current = c.realTime;
            dm.currentTime = c.realTime;
            c.epochMs = MsOfWeek(c.current);
            compareStep = false;
            c.gap = false;
            filling = false;
        } else {
            dm.GetEpochPair(epochBlocks, mode);
            c.current = dm.currentTime;
            c.epochMs = MsOfWeek(c.current);
        }

        // A receiver without an observation here takes part as an empty epoch.
        for (int r = 0; r < 2; ++r)
            if (epochBlocks[r].timeMs < 0) EmptyBlock(epochBlocks[r], r, c.epochMs);

        // 2. Automatic reset after the time-out since the first epoch
        // written after the last reset.
        if (ppTst.autoResetMode != 0 &&
            std::fabs(firstEpochSecond * 1000.0 - c.epochMs) >= ppTst.autoResetInterval * 1000.0 - 1.0) {
            // The reset is this epoch's.
            solver.currentMs = c.epochMs;
            // The absolute difference in the test serves both pass directions, and its 1 ms
            // allowance lets an interval of 600 s act from 599999 ms on. The reset comes before
            // the step check, so this epoch is already solved with the fresh filter.
            ResetFilter();
        }

        // 3. Step check and gap filling.
        if (!filling) {
            const double dt = c.current - c.previous;
            const double prevStep = c.previous - c.before;
            const auto shift = [&c] {
                c.before = c.previous;
                c.previous = c.current;
            };
            if (!compareStep) {
                shift();
            } else if (dt != 0.0 && std::fabs(dt - prevStep) < 1e-6) {
                // A flag still raised from the end of the previous epoch, for example by a
                // baseline-length switch, also brings the interval settings up to date. Otherwise
                // they are applied once per settled step.
                if (!c.stepSettled || run.settingsChanged) {
                    ApplyIntervalSettings(std::fabs(dt), c.lastValid);
                    c.stepSettled = true;
                }
                shift();
            } else {
                int n = 0;
                // Only a step longer than the last one can be a gap, and it is filled up to 60 s
                // or three steps, whichever is longer: 60 s for 1 s data, 90 s for 30 s data.
                // Steps are compared by size because they are negative in a backward pass.
                if (dt != 0.0 && prevStep != 0.0 && std::fabs(prevStep) < std::fabs(dt) &&
                    std::fabs(dt) <= std::fabs(prevStep) * std::max(std::fabs(60.0 / prevStep), 3.0)) {
                    // Counts the epochs missing between the two real ones. Steps of 1 s and then 5
                    // s give floor(5.5) - 1 = 4. A step of 1.4 s gives 0, which counts as a change
                    // of interval and not as a gap.
                    n = static_cast<int>(std::trunc(std::floor(std::fabs(dt / prevStep) + 0.5) - 1.0));
                    if (n * std::fabs(prevStep) > std::fabs(dt)) --n;
                }
                if (n > 0) {
                    c.gap = true;
                    filling = true;
                    virtualEpochs += n;
                    c.realTime = c.current;
                    c.gapStep = prevStep;
                    // From here on this turn is the first filled-in epoch, one step after the last
                    // real one. The real blocks are given up and the real time is kept for the
                    // turn that ends the gap.
                    c.before = c.previous;
                    c.current = c.previous + prevStep;
                    c.epochMs = MsOfWeek(c.current);
                    dm.currentTime = c.current;
                    EmptyBlock(epochBlocks[0], 0, c.epochMs);
                    EmptyBlock(epochBlocks[1], 1, c.epochMs);
                    // One of the n epochs is used in this turn. With n = 4, three more turns
                    // follow before the real epoch is read.
                    c.virtualLeft = n - 1;
                } else {
                    shift();
                    // The new step is not trusted until a second one equals it; then
                    // ApplyIntervalSettings runs for it.
                    c.stepSettled = false;
                }
            }
        }

        // 4. Site changes.
        if (dataIn.changeDynamicOnSiteName == 'Y') HandleSiteChange(pass != 0, false);
        // 5. Segment following; fixed stretches of the list are not processed.
        const SegmentTurn turn = FollowSegments(c);
        // Nothing is advanced here, so the next turn reads from wherever the data manager now
        // stands. The NotProcessed case below moves on by one epoch itself.
        if (turn == SegmentTurn::Skipped) continue;
        if (turn == SegmentTurn::NotProcessed) {
            backward ? dm.NextEpochBackward() : dm.NextEpochForward();
            ReportProgress(pass);
            continue;
        }

        // 6. A static rover occupation works with the static model.
        if (live.main.kinematicsModel == mainIni.values.kinematicsModel && live.main.kinematicsModel != 0 &&
            roverOccupations.SeekTime(dm.currentTime)->flag == 0) {
            // Only the live model changes. As it then differs from the configured non-zero model,
            // this test does not fire again until the live value is restored.
            live.main.kinematicsModel = 0;
            run.settingsChanged = true;
        }

        // 7. Running signal statistics of the rover.
        {
            const EpochBlock& rover = epochBlocks[1];
            double snr = 0.0, count = 0.0;
            int rows = 0, measured = 0;
            for (int i = 0; i < rover.rowCount && i < EpochBlock::kMaxRows; ++i) {
                const EpochSatRow& row = rover.rows[i];
                if (!rover.code1Set.Test(static_cast<std::uint16_t>(row.slot))) continue;
                // Unknown strengths stay out of the mean: a file without them
                // drives it to 0 and so turns strength weighting off.
                if (row.snr != 0) {
                    snr += row.snr;
                    ++measured;
                }
                count += row.code1Count;
                ++rows;
            }
            if (measured > 0) snr /= measured;
            if (rows > 0) count /= rows;
            const double n = static_cast<double>(statCount);
            // An epoch without counted rows adds zeros and still counts: a mean of 40 over three
            // epochs drops to 30 after one such epoch. Neither the start of a pass nor ResetFilter
            // restarts these means.
            snrMean = (snrMean * n + snr) / (n + 1.0);
            smoothingMean = (smoothingMean * n + count) / (n + 1.0);
            ++statCount;
            bool changed = false;
            if (suppIni.values.snrInformation == 'Y') {
                // The switches work only where the configuration asks for the feature, so one that
                // is configured off stays off. A mean of exactly the floor value leaves the
                // setting as it is.
                if (snrMean < kSnrFloor) ToggleYes(live.supp.snrInformation, false, changed);
                if (snrMean > kSnrFloor) ToggleYes(live.supp.snrInformation, true, changed);
            }
            if (suppIni.values.codeSmoothing == 'Y') {
                if (smoothingMean < kSmoothingFloor) ToggleYes(live.supp.codeSmoothing, false, changed);
                if (smoothingMean > kSmoothingFloor) ToggleYes(live.supp.codeSmoothing, true, changed);
            }
            if (changed) run.settingsChanged = true;
        }

        // 9. Settings into the solver.
        if (run.settingsChanged) {
            // This must come before SetEpoch so that the changes from the interval, site, segment
            // and signal steps hold for the epoch about to be solved.
            solver.ApplySettings(live);
            run.settingsChanged = false;
        }

        // 10.
        removedStates = 0;
        // The order is fixed: SetEpoch loads the blocks, RunAttempts solves them and FinishEpoch
        // fills c.status, which the steps below read.
        solver.SetEpoch(epochBlocks[0], epochBlocks[1], nullptr);
        // 11.
        RunAttempts(c);
        // 12.
        solver.FinishEpoch(&c.status, &dm.services);

        // 13. Bias filters.
        const double t = c.epochMs * 0.001;
        const PostfitStats& pf = solver.postfit;
        if (sbasData) solver.waasBias.Update(t, pf.ca);
        if (glonassData) {
            if (pf.ca.sats.Any()) solver.glnCode1Bias.Update(t, pf.ca);
            if (pf.p.sats.Any()) solver.glnCode2Bias.Update(t, pf.p);
            if (live.estimateGlonassBiases != 0) {
                if (pf.l1.sats.Any()) solver.glnCarr1Bias.UpdateFromState(t, pf.l1, solver.filter.kalman);
                if (pf.l2.sats.Any()) solver.glnCarr2Bias.UpdateFromState(t, pf.l2, solver.filter.kalman);
            }
        }

        // 14. Known-baseline check after a stored position was loaded.
        if (c.kbiPending) {
            // The flag is cleared before the test, so a loaded position is checked once, whatever
            // the result.
            c.kbiPending = false;
            double d2 = 0.0, s2 = 0.0;
            double d[3];
            for (int i = 0; i < 3; ++i) {
                d[i] = c.kbiPosition[i] - c.status.baseline[i];
                d2 += d[i] * d[i];
                s2 += c.kbiSigma[i] * c.kbiSigma[i];
            }
            Trace("\ncheck KBI: " + text::Fixed(d[0], 0, 3) + "," + text::Fixed(d[1], 0, 3) + ", " +
                  text::Fixed(d[2], 0, 3) + ", " + text::Fixed(s2, 0, 3));
            // Compares squared distances in m². Sigmas of 1 m on each axis give a limit of 3 * 3 +
            // 10 = 19 m², a miss of about 4.36 m; with zero sigmas about 3.16 m is still allowed.
            if (d2 > 3.0 * s2 + kKbiTolerance) {
                solver.RequestReset(2, 6);
                // Marked invalid before valid is read below, so the failed epoch gives no
                // snapshot, no stored residuals and no baseline switches.
                c.status.valid = 0;
                Trace("\ncheck KBI failed");
            }
        }

        // 15. After the attempt.
        const bool valid = c.status.valid != 0;
        if (nepIni.postfitHandlingMode > 1 || nepIni.cantIsolateMode != 0) {
            if (valid)
                SaveEpochSnapshot(*this, c);
            else
                c.snapshot = false;
        }
        if (keepState) {
            // The later removals work on this copy, so the running filter keeps its full state for
            // the next epoch.
            solver.filter.kalman.CopyTo(&ws.kfStoredState);
            SvSet l1 = l1Exempt, l2 = l2Exempt;
            solver.filter.kalman.GetCorrectedAmbiguities(l1, l2);
            if (live.fixGlonass == 0) {
                ClearGlonass(l1);
                ClearGlonass(l2);
            }
            if (formStructure) {
                // A search result in (0, 1] is tracked from the searched state.
                const bool searched = c.ratio > 0.0 && c.ratio <= 1.0;
                // These views point at the residuals of the last valid epoch, so the tracking has
                // to run before refill overwrites them further down.
                const CarrierValueSet p1{previousL1.residuals, &previousL1.sats, &previousL1.excluded};
                const CarrierValueSet p2{previousL2.residuals, &previousL2.sats, &previousL2.excluded};
                dm.TrackAmbiguities(c.status, searched ? ws.kfAmbState : ws.kfStoredState, pf.l1, pf.l2,
                                    previousResidualsStored, p1, p2, mainIni.values.fixingStrategy, l1, l2,
                                    c.ratio > 1.0, pass);
            }
            // Runs after the tracking, which still needs the ambiguity states. Filled-in epochs
            // skip it and keep the count of 0 set before the solution.
            if (!filling) removedStates = ws.kfStoredState.RemoveSvs(&l1, &l2);
        }
        if (positionOnly && updatedForSmoothing) ws.kfStoredState.KeepPositionOnly();
        WriteEpochSolution(c.status, ws.kfStoredState, static_cast<unsigned>(pass));

        if (valid) {
            const auto refill = [](PreviousResiduals& r, const PostfitSection& s, const SvSet& exempt) {
                r.value = s.rms;
                std::copy(s.value, s.value + std::min<std::size_t>(24, kMaxListedSatellites), r.residuals);
                r.sats = s.sats;
                r.excluded = exempt;
            };
            refill(previousL1, pf.l1, l1Exempt);
            refill(previousL2, pf.l2, l2Exempt);
            // The counter stops at 2, so the snapshot's slots join the exclusions for at most two
            // valid epochs after it was lowered to 0. Process leaves it at 2 between passes.
            if (previousResidualsCounter < 2) {
                const KfState& snap = ws.kfEpochSnapshot;
                for (int i = 0; i < snap.n1Count; ++i) previousL1.excluded.Set(snap.n1Slots[i]);
                for (int i = 0; i < snap.n2Count; ++i) previousL2.excluded.Set(snap.n2Slots[i]);
            }
            previousResidualsStored = true;
            previousResidualsCounter = std::min(previousResidualsCounter + 1, 2);
        }
        if (DebugOn()) WriteTimeValueLine(codeBias_.f, t, pf.codeDrift);
        if (smooth) {
            droppedAmbiguityStates = removedStates;
            ProcessEpochSolution(c.status, ws.kfStoredState, dm.GetReferenceInfo(), pass, filling);
        }

        // Site refinement from the solution.
        if (dataIn.changeDynamicOnSiteName == 'Y' && knownBaselineOn && currentSite >= 0 &&
            static_cast<std::size_t>(currentSite) < sites.size()) {
            SiteRecord& site = sites[static_cast<std::size_t>(currentSite)];
            PosState ps{};
            solver.filter.kalman.GetPosition(&ps);
            const int keys = c.status.l1BasisKeys + c.status.l2BasisKeys;
            const auto take = [&](int type) {
                site.x = c.status.baseline[0];
                site.y = c.status.baseline[1];
                site.z = c.status.baseline[2];
                site.sx = ps.sigma[0];
                site.sy = ps.sigma[1];
                site.sz = ps.sigma[2];
                site.type = type;
            };
            if (valid && keys > 4) {
                // A kNew site takes the first valid solution with more than four keys, whatever
                // its sigma; a kRefined one only a solution with a smaller x sigma. With four keys
                // or fewer, a kNew site can take better numbers but stays kNew.
                if ((site.type == SiteRecord::kRefined && site.sx > ps.sigma[0]) || site.type == SiteRecord::kNew)
                    take(SiteRecord::kRefined);
            } else if (keys <= 4 && site.type == SiteRecord::kNew && site.sx > ps.sigma[0]) {
                take(SiteRecord::kNew);
            }
        }

        // Baseline-length switches.
        if (valid) {
            const double b2 = c.status.baseline[0] * c.status.baseline[0] +
                              c.status.baseline[1] * c.status.baseline[1] +
                              c.status.baseline[2] * c.status.baseline[2];
            const double dKm = live.supp.ionoMinBaselineKm;
            const bool vbs = dm.HasVirtualStation();
            // The two limits differ by a factor of 2 in the squared length, so a baseline near the
            // limit does not toggle the setting. With 10 km, estimation goes off below 10 km and
            // on above about 14.1 km; in between it stays. Switching on also needs L2 in both
            // files.
            if (dKm * dKm * 1e6 > b2 && live.main.ionosphereEstimation == 'Y' && !vbs) {
                live.main.ionosphereEstimation = 'N';
                run.settingsChanged = true;
            } else if (dKm * dKm * 2e6 < b2 && live.main.ionosphereEstimation == 'N' && !vbs && bothL2) {
                live.main.ionosphereEstimation = 'Y';
                run.settingsChanged = true;
            }
            if (nepIni.fixGlonass == 'Y' && nepIni.estimateGlonassBiases == 'Y') {
                // In m²: 20 km with L2 in both files, about 3.16 km without. Fixing and bias
                // estimation go off together above about 28.3 km or 4.47 km and come back together
                // below the limit. If only one of the two is on, neither is touched.
                const double limit = bothL2 ? 4e8 : 1e7;
                const bool on = live.fixGlonass != 0 && live.estimateGlonassBiases != 0;
                const bool off = live.fixGlonass == 0 && live.estimateGlonassBiases == 0;
                if (on && b2 > 2.0 * limit) {
                    live.fixGlonass = live.estimateGlonassBiases = 0;
                    run.settingsChanged = true;
                } else if (off && b2 < limit) {
                    live.fixGlonass = live.estimateGlonassBiases = 1;
                    run.settingsChanged = true;
                }
            }
        }
        // Kept for the next step check, where ApplyIntervalSettings may use the solver's last
        // baseline only if that epoch was valid.
        c.lastValid = valid;

        // 16. Advance.
        if (!filling) backward ? dm.NextEpochBackward() : dm.NextEpochForward();
        // 17.
        ReportProgress(pass);
    }
}

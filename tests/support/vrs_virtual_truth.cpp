#include "support/vrs_virtual_truth.h"

#include <cmath>
#include <cstdio>

#include "services/aux_data_server.h"

namespace testsupport {

const char* const kVirtualObservableName[kVirtObservables] = {"C1", "P1", "P2", "L1", "L2"};
const char* const kGradeName[kGradeClasses] = {"grade 5", "grade 1", "no grade"};

namespace {

constexpr double kC = 299792458.0;
constexpr double kLambda[2] = {kC / 1575.42e6, kC / 1227.6e6};
constexpr int kGpsHostSats = 32;
const char* const kObservableCode[kVirtObservables] = {"1C", "1P", "2P", "1C", "2P"};

using RowResiduals = std::array<double, kVirtObservables>;

GradeClass ClassOf(std::uint8_t grade)
{
    if (grade == 5) return kGrade5;
    return grade == 1 ? kGrade1 : kUngraded;
}

double Range(const ObsValue& v) { return v.codeTime * kC - v.codeCorrection; }

// One row of the virtual epoch against the rover's simulated observations:
// codes less the rover's, carriers less the rover's and the between-receiver
// integer of the master's arc, in metres; NaN where either lacks the value.
RowResiduals Residuals(const SatObs& virt, const SatObs& rover, const sim::SatTruth& atMaster,
                       const sim::SatTruth& atRover)
{
    RowResiduals e;
    e.fill(std::nan(""));
    for (int o = 0; o < kVirtObservables; ++o) {
        const ObsValue* v = virt.FindObs(kObservableCode[o]);
        const ObsValue* t = rover.FindObs(kObservableCode[o]);
        if (v == nullptr || t == nullptr) continue;
        if (o < kVirtL1) {
            if (v->codeTime != 0.0 && t->codeTime != 0.0) e[o] = Range(*v) - Range(*t);
            continue;
        }
        if (v->phase == 0.0 || t->phase == 0.0) continue;
        const int band = o == kVirtL1 ? 0 : 1;
        const double n = static_cast<double>(atMaster.ambiguity[band] - atRover.ambiguity[band]);
        e[o] = kLambda[band] * (v->phase - t->phase - n);
    }
    return e;
}

void AddBetweenSatellites(const std::vector<RowResiduals>& rows, VirtualFigures& f)
{
    for (int o = 0; o < kVirtObservables; ++o) {
        double sum = 0.0;
        int n = 0;
        for (const RowResiduals& e : rows)
            if (std::isfinite(e[o])) sum += e[o], ++n;
        if (n < 2) continue;
        for (const RowResiduals& e : rows)
            if (std::isfinite(e[o])) f.betweenSats[o].Add(e[o] - sum / n);
    }
}

void PrintStats(const char* what, const char* observable, const ErrorStats& s)
{
    if (s.count == 0) return;
    std::printf("  %-16s %s: RMS %8.2f mm, max %8.2f mm (%ld)\n", what, observable, s.Rms() * 1e3, s.worst * 1e3,
                s.count);
}

} // namespace

void AddVirtualEpoch(const sim::ReceiverSimulator& sim, int rover, int master, int k, const ObsEpoch& virt,
                     VirtualFigures& f)
{
    ObsEpoch observed;
    sim.FillEpoch(rover, k, &observed);
    std::vector<RowResiduals> rows;
    for (int r = 0; r < virt.UsedSatellites(); ++r) {
        const SatObs& so = virt.sats[r];
        if (so.satellite < 1 || so.satellite > kGpsHostSats) continue;
        const SatObs* seen = observed.FindSat(so.satellite);
        const sim::SatTruth* atMaster = sim::FindSatTruth(sim, master, k, so.satellite);
        const sim::SatTruth* atRover = sim::FindSatTruth(sim, rover, k, so.satellite);
        if (seen == nullptr || atMaster == nullptr || atRover == nullptr) continue;
        const RowResiduals e = Residuals(so, *seen, *atMaster, *atRover);
        const ObsValue* l1 = so.FindObs("1C");
        const GradeClass grade = ClassOf(l1 != nullptr ? l1->phaseStatus : 0);
        for (int o = 0; o < kVirtObservables; ++o) {
            if (!std::isfinite(e[o])) continue;
            f.stats[grade][o].Add(e[o]);
            f.all[o].Add(e[o]);
        }
        rows.push_back(e);
    }
    AddBetweenSatellites(rows, f);
}

void PrintVirtualFigures(const char* name, const VirtualFigures& f)
{
    std::printf("%s: %d epochs with a virtual epoch, %d without a master, %d changes of master\n", name, f.epochs,
                f.withoutMaster, f.masterChanges);
    for (int g = 0; g < kGradeClasses; ++g)
        for (int o = 0; o < kVirtObservables; ++o)
            PrintStats(kGradeName[g], kVirtualObservableName[o], f.stats[g][o]);
    for (int o = 0; o < kVirtObservables; ++o)
        PrintStats("between sats", kVirtualObservableName[o], f.betweenSats[o]);
}

void ZeroSatelliteClocks(sim::ScenarioConfig& scenario)
{
    for (EphemerisRecord& e : scenario.navigation) {
        if (e.sat < 1 || e.sat > kGpsHostSats) continue;
        e.gps.af0 = e.gps.af1 = e.gps.af2 = e.gps.tgd = 0.0f;
    }
}

void UseHopfieldTroposphere(sim::ScenarioConfig& scenario, AuxDataServer& models)
{
    AuxDataServer* m = &models;
    scenario.troposphereModel = [m](const double rx[3], const double sat[3], const GpsTime&) {
        double dry = 0.0, wet = 0.0, mapping = 0.0;
        m->SlantDelayHopfield(0, rx, sat, &dry, &wet, &mapping);
        return dry + wet;
    };
}

NetworkSpec HeldOutNetwork()
{
    NetworkSpec spec;
    spec.stations = 4;
    spec.interval = 1.0;
    spec.epochs = 3600;
    spec.heldOut = true;
    return spec;
}

void UseModelAtmosphere(NetworkSpec& spec, AuxDataServer& models)
{
    spec.codeNoise = spec.phaseNoise = 0.0;
    spec.ionoGradient = 0.0;
    spec.tropoTilt = 0.0;
    spec.orbitErrors = false;
    AuxDataServer* m = &models;
    spec.adjust = [m](sim::ReferenceNetwork& net) {
        net.scenario.ionosphere = false;
        net.scenario.ionoField.enabled = false;
        UseHopfieldTroposphere(net.scenario, *m);
        ZeroSatelliteClocks(net.scenario);
    };
}

void UseDifferentialIonosphere(NetworkSpec& spec, AuxDataServer& models)
{
    spec.tropoTilt = 0.0;
    spec.orbitErrors = false;
    AuxDataServer* m = &models;
    spec.adjust = [m](sim::ReferenceNetwork& net) { UseHopfieldTroposphere(net.scenario, *m); };
}

} // namespace testsupport

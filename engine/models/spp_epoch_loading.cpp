// Filling the single-point solver's table from the engines' assembled
// epochs: one receiver's own code, or the rover's code corrected by the
// base's measured range errors.

#include <cmath>

#include "foundation/constants.h"
#include "input/spp_solver.h"
#include "models/epoch_block.h"
#include "models/slot_number.h"
#include "models/spp_position.h"

namespace {

// The satellite record of a row; both pseudoranges start absent.
void PrepareSatellite(SppSolver& s, const EpochSatRow& row, int number)
{
    SppSatRecord& sat = s.input.sat[number];
    sat = SppSatRecord{};
    sat.system = (number >= 33 && number <= 64) ? 1 : 0;
    sat.number = number;
    sat.status = kSppNotUsable;
    sat.x = row.satPosition[0];
    sat.y = row.satPosition[1];
    sat.z = row.satPosition[2];
    sat.elevation = static_cast<float>(row.elevation * gnss::kRadToDeg);
    *s.input.Obs(number) = SppObsRecord{};
    *s.input.Obs(number + kSppSecondFrequency) = SppObsRecord{};
}

void CountSatellite(SppSolver& s, int number)
{
    ++s.input.systemCount[s.input.sat[number].system];
}

void StartTable(SppSolver& s)
{
    s.Reset();
    s.input.count = 0;
    s.input.systemCount[0] = s.input.systemCount[1] = 0;
}

// Geometric range from the base position to a base row's satellite, with the
// Earth's turn during the signal's flight.
double BaseRange(const EpochSatRow& b, const double basePos[3])
{
    const double* S = b.satPosition;
    const double dx = S[0] - basePos[0], dy = S[1] - basePos[1], dz = S[2] - basePos[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz) + (S[0] * basePos[1] - basePos[0] * S[1]) * gnss::kRotationOverC;
}

} // namespace

void LoadSppRows(SppSolver& spp, const EpochBlock& epoch, bool (*leftOut)(int slot), bool* leftOutPresent,
                 bool include)
{
    StartTable(spp);
    bool present = false;
    const int rows = epoch.rowCount < EpochBlock::kMaxRows ? epoch.rowCount : EpochBlock::kMaxRows;
    for (int i = 0; i < rows; ++i) {
        const EpochSatRow& row = epoch.rows[i];
        const int number = SatNumberOfSlot(row.slot);
        if (number == 0 || !epoch.code1Set.Test(static_cast<uint16_t>(row.slot))) continue;
        if (leftOut(row.slot)) {
            present = true;
            if (!include) continue;
        }
        PrepareSatellite(spp, row, number);
        if (!spp.input.AddId(number)) break;
        CountSatellite(spp, number);
        if (row.code1 != 0.0) {
            SppObsRecord* o = spp.input.Obs(number);
            o->extraSigma = row.extraSigma;
            o->pseudorange = row.code1;
        }
        if (epoch.code2Set.Test(static_cast<uint16_t>(row.slot))) {
            if (!spp.input.AddId(number + kSppSecondFrequency)) break;
            if (row.code2 != 0.0) {
                SppObsRecord* o = spp.input.Obs(number + kSppSecondFrequency);
                o->extraSigma = row.extraSigma;
                o->pseudorange = row.code2;
            }
        }
    }
    spp.nFreq = epoch.code2Set.Any() ? 2 : 1;
    if (leftOutPresent != nullptr) *leftOutPresent = present;
}

int SppSolver::LoadEpoch(const EpochBlock& epoch, bool* sbasPresent, bool includeSbas)
{
    LoadSppRows(*this, epoch, IsSbasSlot, sbasPresent, includeSbas);
    return 0;
}

int SppSolver::LoadDiffEpoch(const EpochBlock& base, const EpochBlock& rover, const double basePos[3])
{
    stored.marker = kSppNoPosition;
    stored.count = 0;
    StartTable(*this);

    const int baseRows = base.orderCount < EpochBlock::kMaxRows ? base.orderCount : EpochBlock::kMaxRows;
    int cursor = 0;
    // The base row of a slot: both lists ascend, so the cursor only moves
    // forwards; null when the base has no row for it.
    auto baseRowOf = [&](int slot) -> const EpochSatRow* {
        while (cursor < baseRows) {
            const int index = base.order[cursor];
            if (index < 0 || index >= EpochBlock::kMaxRows) {
                ++cursor;
                continue;
            }
            const EpochSatRow& b = base.rows[index];
            if (b.slot < slot) {
                ++cursor;
                continue;
            }
            return b.slot == slot ? &b : nullptr;
        }
        return nullptr;
    };

    const int roverRows = rover.orderCount < EpochBlock::kMaxRows ? rover.orderCount : EpochBlock::kMaxRows;
    for (int i = 0; i < roverRows; ++i) {
        const int index = rover.order[i];
        if (index < 0 || index >= EpochBlock::kMaxRows) continue;
        const EpochSatRow& row = rover.rows[index];
        const int number = SatNumberOfSlot(row.slot);
        const auto slot = static_cast<uint16_t>(row.slot);
        if (number == 0 || !rover.code1Set.Test(slot)) continue;
        PrepareSatellite(*this, row, number);

        const bool first = row.code1 != 0.0 && base.code1Set.Test(slot);
        const bool second = rover.code2Set.Test(slot) && row.code2 != 0.0 && base.code2Set.Test(slot);
        if (!first && !second) continue;
        const EpochSatRow* b = baseRowOf(row.slot);
        if (b == nullptr) continue;
        const double rho = BaseRange(*b, basePos);

        if (first) {
            if (!input.AddId(number)) break;
            CountSatellite(*this, number);
            SppObsRecord* o = input.Obs(number);
            o->extraSigma = row.extraSigma;
            o->pseudorange = row.code1 - (b->code1 - rho);
        }
        if (second) {
            if (!input.AddId(number + kSppSecondFrequency)) break;
            SppObsRecord* o = input.Obs(number + kSppSecondFrequency);
            o->extraSigma = 0.0;
            o->pseudorange = row.code2 - (b->code2 - rho);
        }
    }
    nFreq = rover.code2Set.Any() ? 2 : 1;
    return 0;
}

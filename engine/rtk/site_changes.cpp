// Where the receivers stand: the base station record, the rover's known
// position, and the site changes of the occupation lists that switch the
// filter between static and kinematic work and hand known sites to it.

#include <cmath>

#include "foundation/saturated_int.h"
#include "rtk/dgps_processor.h"
#include "services/aux_data_server.h"

namespace {

constexpr double kUnknownSiteSigma = 1e10;
constexpr double kShortDistance = 0.2;  // m; a distance site this short is a point

// The constraint's values before a site fills it.
ArrowRecord ResetConstraint(bool active)
{
    ArrowRecord a;
    a.length = 10.0;
    a.lengthSigma = 0.01;
    a.tiltDeg = 45;
    a.maxIterations = 5;
    a.unused = 1.0;
    a.varianceFactor = 0.5;
    a.pseudo = active ? 1 : 0;
    return a;
}

} // namespace

bool BaseStation::Update(const BaseCoordRecord& record, AuxDataServerBase* services)
{
    const std::int32_t oldId = id;
    SetPosition(record.x, record.y, record.z, kSourceGiven, services, record.id);
    for (SppPosition* p : {&spp.pos, &spp.stored.lastPos}) {
        *p = SppPosition{};
        p->X = position.x;
        p->Y = position.y;
        p->Z = position.z;
        p->lat = position.latitude;
        p->lon = position.longitude;
        p->h = position.height;
    }
    spp.ok = 1;
    spp.stored.marker = 0x5555;
    return id != oldId;
}

bool RoverState::SetPosition(const double base[3], const double baselineIn[3], AuxDataServerBase* services)
{
    position.SetEcef(base[0] + baselineIn[0], base[1] + baselineIn[1], base[2] + baselineIn[2]);
    if (services != nullptr) services->SetStationPosition(1, position.x, position.y, position.z);
    position.valid = 1;
    return true;
}

void DGPSProcessor::HandleSiteChange(const RtkRunSettings& run, RtkEpochOverrides& overrides, bool noCount, bool force)
{
    RtkDataManager& dm = *data_;
    RtkSolver& solver = *solver_;
    // A base that starts moving loses a position it computed itself.
    const TimeTaggedRecord baseRec = *baseOccupations.SeekTime(dm.currentTime);
    const bool baseMoved = baseOccupations.moved;
    if (baseRec.flag != 0 && solver.baseStation.source != BaseStation::kSourceGiven) {
        solver.baseStation.id = -1;
        solver.baseStation.source = BaseStation::kSourceUnknown;
    }
    // A rover that moves or stops changes the model and the sites.
    const TimeTaggedRecord roverRec = *roverOccupations.SeekTime(dm.currentTime);
    const bool roverMoved = roverOccupations.moved;
    if (!baseMoved && !roverMoved && !force) return;

    SiteTurn turn;
    if (knownSite == 'Y') {
        knownSite = 'N';
        turn.change = true;
    }
    if (baseRec.flag != 0 || roverRec.flag != 0)
        siteInUse = false;
    else
        FollowRoverSite(roverRec, overrides, noCount, turn);
    const bool modelChanged = (roverMoved || force) && FollowRoverModel(run, overrides, roverRec.flag != 0);
    if (!modelChanged && !turn.change) return;
    ApplySiteConstraint(run, overrides, turn.apply ? turn.distanceSite : kNoConstraint);
    overrides.changed = true;
}

void DGPSProcessor::FollowRoverSite(const TimeTaggedRecord& roverRec, RtkEpochOverrides& overrides, bool noCount,
                                    SiteTurn& turn)
{
    // The engine's own occupations (from standing periods) number their
    // keys apart from the host's: they only meet sites they made.
    const bool engineOwn = roverRec.reserved[0] == kEngineOccupation;
    int found = -1;
    for (std::size_t i = 0; i < sites.size(); ++i) {
        if (sites[i].key == roverRec.siteKey && (!engineOwn || sites[i].type == SiteRecord::kNew)) {
            found = static_cast<int>(i);
            break;
        }
    }
    bool search = true;
    if (found >= 0 && sites[static_cast<std::size_t>(found)].type == SiteRecord::kAngle) {
        turn.distanceSite = found;
        knownSite = 'Y';
        search = false;
        turn.change = true;
    }
    siteInUse = true;
    if (found < 0) {
        if (!search) return;
        SiteRecord r;
        r.key = roverRec.siteKey;
        r.sx = r.sy = r.sz = kUnknownSiteSigma;
        r.type = SiteRecord::kNew;
        r.useCount = 0;
        sites.push_back(r);
        currentSite = static_cast<int>(sites.size()) - 1;
        return;
    }
    SiteRecord& site = sites[static_cast<std::size_t>(found)];
    currentSite = found;
    if (!noCount) ++site.useCount;
    if (site.useCount == 0 || !search) return;
    UseSiteAsConstraint(site, roverRec.antennaHeight, overrides.arrow);
    knownSite = 'Y';
    turn.apply = false;
    turn.change = true;
}

void DGPSProcessor::UseSiteAsConstraint(SiteRecord& site, double antennaHeight, ArrowRecord& a)
{
    a = ResetConstraint(true);
    if (site.type == SiteRecord::kAdded) {
        // The site was given as a mark; the filter works with the phase centres.
        RtkDataManager& dm = *data_;
        double pco[3] = {0, 0, 0};
        dm.services.SetStationPosition(1, site.x, site.y, site.z);
        dm.services.GetStationPcoL1(1, antennaHeight, &pco[0], &pco[1], &pco[2]);
        site.x += pco[0] - basePco[0];
        site.y += pco[1] - basePco[1];
        site.z += pco[2] - basePco[2];
        site.type = SiteRecord::kGiven;
    }
    a.baseline[0] = site.x;
    a.baseline[1] = site.y;
    a.baseline[2] = site.z;
    a.baselineSigma[0] = site.sx;
    a.baselineSigma[1] = site.sy;
    a.baselineSigma[2] = site.sz;
    a.unused = 1.0;
    a.varianceFactor = 5.0;
    a.maxIterations = 5;
}

bool DGPSProcessor::FollowRoverModel(const RtkRunSettings& run, RtkEpochOverrides& overrides, bool roverKinematic)
{
    // A static occupation works with the static model.
    const int configured = run.solver.main.kinematicsModel;
    const int model = overrides.kinematicsModel;
    if (roverKinematic && model != configured) {
        overrides.UseModel(configured);
        return true;
    }
    if (!roverKinematic && model == configured && model != 0) {
        overrides.UseModel(0);
        return true;
    }
    return false;
}

void DGPSProcessor::ApplySiteConstraint(const RtkRunSettings& run, RtkEpochOverrides& overrides, int distanceSite)
{
    if (knownSite != 'Y' || distanceSite == kNoConstraint) {
        // No known site: the search settings are the run's again.
        const SuppSettings& set = run.solver.supp;
        overrides.integersSearched = set.integersSearched;
        overrides.ratioSmoothingInterval = set.ratioSmoothingInterval;
        overrides.stabilityInterval = overrides.freeStabilityInterval;
        overrides.minDdPartialFix = set.minDdPartialFix;
        return;
    }
    overrides.arrow = ResetConstraint(false);
    ArrowRecord& a = overrides.arrow;
    const bool point = distanceSite < 0 || sites[static_cast<std::size_t>(distanceSite)].distance == kShortDistance;
    if (!point) {
        const SiteRecord& site = sites[static_cast<std::size_t>(distanceSite)];
        a.length = site.distance;
        a.lengthSigma = site.distanceSigma;
        a.tiltDeg = SaturatedInt(site.angle, 0);
        return;
    }
    // A known point: a short arrow and the tight search settings.
    a.length = kShortDistance;
    a.lengthSigma = 0.01;
    a.unused = 1.0;
    a.varianceFactor = 1.0;
    a.tiltDeg = 1;
    a.maxIterations = 5;
    overrides.integersSearched = 125;
    overrides.ratioSmoothingInterval = 1;
    overrides.stabilityInterval = 1;
    overrides.minDdPartialFix = 100;
}

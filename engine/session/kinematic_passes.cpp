// The three kinematic passes of a session: moving files placed against
// still ones, epoch by epoch.

#include <algorithm>

#include "session/dgps_preprocessor.h"

namespace {

// A still file needs this many satellites in its epoch to serve as a
// reference.
constexpr std::size_t kMinReferenceSatellites = 5;
// Moving files recorded this sparsely (s) cannot follow their phases.
constexpr double kMaxMovingInterval = 5.0;

} // namespace

void PreProcJob::RunKinematicPasses()
{
    if (sessionCounts_.staticFiles < 1 || sessionCounts_.movingFiles < 1) return;
    for (SessionStep step : {SessionStep::KinematicPass1, SessionStep::KinematicPass2, SessionStep::KinematicPass3}) {
        stage_ = StageOf(step, stage_);
        ++stage_.passCounter;
        RunKinematicPass();
    }
}

void PreProcJob::RunKinematicPass()
{
    // The first pass builds the moving files' arcs and local normals anew.
    if (stage_.networkStage)
        for (int i = 0; i < FileCount(); ++i) Store(i).BeginSession(true);
    referenceFile_ = -1;
    for (int n = FirstKinematicEpoch(); n > 0 && !StopRequested(); n = NextKinematicEpoch()) AddKinematicEpoch();
    for (int i = 0; i < FileCount(); ++i) Store(i).EndPass(stage_);
}

int PreProcJob::FirstKinematicEpoch()
{
    if (CollectCommonEpoch() < 2) return 0;
    if (IsKinematicEpoch()) return epochFileCount_;
    return NextKinematicEpoch();
}

int PreProcJob::NextKinematicEpoch()
{
    while (!StopRequested()) {
        if (AdvanceToCommonEpoch() < 2) return 0;
        if (!IsKinematicEpoch()) continue;
        if (notify_.callback) ReportProgress();
        return epochFileCount_;
    }
    return 0;
}

void PreProcJob::AddKinematicEpoch()
{
    epochWork_.fill(0);
    network_.firstCount = 0;
    EquationContext context = Equations();
    // The first reference that gives records is remembered for the next
    // epochs; the moving files difference against it.
    for (int32_t f : EpochReferences()) {
        if (network_.firstCount == 0) referenceFile_ = f;
        Store(f).AddReferenceEpoch(f, context);
    }
    for (int32_t f : EpochMovingFiles()) Store(f).AddMovingEpoch(referenceFile_, context);
}

bool PreProcJob::IsReferenceCandidate(int i)
{
    if (i < 0 || i >= FileCount()) return false;
    const PreProcObservations& store = Store(i);
    const PreProcEpoch* epoch = store.CurrentRecord();
    return store.InStillSegment() && epoch != nullptr && epoch->satellites.size() >= kMinReferenceSatellites &&
           store.IsEpochUsable();
}

std::vector<int32_t> PreProcJob::EpochListFiles() const
{
    const auto count = static_cast<std::size_t>(std::clamp(epochFileCount_, 0, static_cast<int>(epochFiles_.size())));
    std::vector<int32_t> files;
    for (std::size_t k = 0; k < count; ++k)
        if (epochFiles_[k] >= 0 && epochFiles_[k] < FileCount()) files.push_back(epochFiles_[k]);
    return files;
}

bool PreProcJob::IsKinematicEpoch()
{
    const std::vector<int32_t> files = EpochListFiles();
    const auto references = std::count_if(files.begin(), files.end(), [this](int32_t f) { return IsReferenceCandidate(f); });
    return files.size() >= 2 && references >= 1 && static_cast<std::size_t>(references) < files.size();
}

std::vector<int32_t> PreProcJob::EpochReferences()
{
    std::vector<int32_t> references;
    for (int32_t f : EpochListFiles())
        if (IsReferenceCandidate(f)) references.push_back(f);
    // The remembered reference goes first, and only once.
    const auto remembered = std::find(references.begin(), references.end(), referenceFile_);
    if (remembered != references.end()) std::rotate(references.begin(), remembered, remembered + 1);
    return references;
}

std::vector<int32_t> PreProcJob::EpochMovingFiles()
{
    std::vector<int32_t> moving;
    for (int32_t f : EpochListFiles()) {
        const PreProcFile& file = *files_[static_cast<std::size_t>(f)];
        const bool wanted = sessionCounts_.unfinishedStatic > 0 || !file.IsFinished();
        if (!file.observations.InStillSegment() && wanted && file.GetInterval() < kMaxMovingInterval)
            moving.push_back(f);
    }
    return moving;
}

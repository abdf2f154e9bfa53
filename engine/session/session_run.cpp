// The top of a session run: SBAS data, the reading phase, the solution
// state, the sessions and the progress the host sees.

#include <algorithm>
#include <cmath>

#include "foundation/diagnostics.h"
#include "nep/nep.h"
#include "platform/platform.h"
#include "session/dgps_preprocessor.h"
#include "session/site_occupations.h"

namespace {

// The sessions take two thirds of the work; the reading the rest.
constexpr double kSessionShare = 0.666;
constexpr double kReadingShare = 0.3333;
// Weight of a moving file's epochs: it is solved in three passes.
constexpr double kMovingWeight = 3.0;
// Epoch tolerance of a file whose interval is not estimated (s).
constexpr double kDefaultEpochTolerance = 0.25;

bool IsMovingFile(const PreProcFile& f) { return f.observations.movingFile || !f.observations.hasStaticSegment; }

// A raw set keeps its antenna height only in its site file: without one the
// height of its stations is not known, and 0 stands in.
void SayHeightUnknown(FormatFile& file)
{
    const char* d = file.GetFileName(NEP_FILE_D);
    if (d == nullptr || *d == '\0' || plat::FileExists(d)) return;
    const char* path = file.GetPath();
    Diagnostic("'" + std::string(path != nullptr ? path : "") + "' has no site file ('" + d +
               "' is missing): its antenna height is unknown and taken as 0 m");
}

// A site record made from a file's first time tag may start a few
// milliseconds off the epoch that tag belongs to: its times are moved onto
// the file's epoch within the epoch tolerance, so the epoch stays in the
// occupation the record begins.
void SnapToEpochs(DFileRecordList& list, const PreProcFile& f)
{
    const auto& epochs = f.observations.epochs;
    if (epochs.empty()) return;
    const double tolerance = f.intervals.tolerance > 0.0 ? f.intervals.tolerance : kDefaultEpochTolerance;
    const auto snap = [&](GpsTime& t) {
        if (!t.IsValid()) return;
        const auto at = std::lower_bound(epochs.begin(), epochs.end(), t,
                                         [](const auto& e, const GpsTime& time) { return e->time < time; });
        const GpsTime* nearest = nullptr;
        double best = tolerance;
        for (auto it : {at, at == epochs.begin() ? at : at - 1}) {
            if (it == epochs.end()) continue;
            const double d = std::fabs((*it)->time - t);
            if (d <= best) {
                best = d;
                nearest = &(*it)->time;
            }
        }
        if (nearest != nullptr) t = *nearest;
    };
    for (int32_t i = 0; i < list.Count(); ++i) {
        DFileRecord& r = *list.At(i);
        snap(r.start);
        snap(r.end);
    }
}

} // namespace

int PreProcJob::Process()
{
    if (files_.empty()) return 0;
    input_.ResetTimes();
    ResetProgress();
    LoadSbasData();
    // The job applies the corrections itself, per file and epoch.
    input_.applySbasCorrections = false;
    ProcessAll();
    input_.RewindAll();
    return 0;
}

void PreProcJob::LoadSbasData()
{
    const char* firstPath = InputFile(0)->GetPath();
    const std::string firstFolder = plat::FolderOf(firstPath != nullptr ? firstPath : "");
    input_.LoadSbasData(firstFolder.c_str(), 0);
    input_.services.SetSbasMode(1);
    for (int i = 1; i < FileCount(); ++i) {
        const char* path = InputFile(i)->GetPath();
        const std::string folder = plat::FolderOf(path != nullptr ? path : "");
        if (folder != firstFolder) input_.LoadSbasData(folder.c_str(), 0);
    }
}

void PreProcJob::ProcessAll()
{
    input_.StartForward();
    ResetProgress();
    sessionCounter_ = 0;
    highestSession_ = 0;
    for (auto& f : files_) f->SetSessionNumber(0);
    stage_ = SessionStage();
    epochFiles_.assign(files_.size(), -1);
    sessionCandidates_.assign(files_.size(), -1);
    epochWork_.fill(0);

    GatherEpochs();
    DropSingleEpochStores();
    InitSolution();
    ChooseIonospheres();
    BuildOccupations();
    progress_.SetReadingShare(progress_.Total() * kReadingShare);
    while (NextSession()) ProcessSession();

    for (auto& f : files_) f->SetFinished(true);
    AssignOccupationOffsets();
    epochFiles_.clear();
    sessionCandidates_.clear();
}

bool PreProcJob::HasActiveFile() const
{
    for (int i = 0; i < input_.receiverCount; ++i)
        if (HasEpoch(i)) return true;
    return false;
}

void PreProcJob::DropSingleEpochStores()
{
    for (int i = 0; i < FileCount(); ++i) {
        PreProcFile& f = *files_[static_cast<std::size_t>(i)];
        // One epoch makes no occupation of its own.
        if (f.observations.epochs.size() == 1) f.observations.epochs.clear();
        input_.slots[static_cast<std::size_t>(i)].sessionStats.fileResult = static_cast<int32_t>(f.observations.epochs.size());
    }
}

void PreProcJob::InitSolution()
{
    sums_.degreesOfFreedom.assign(files_.size(), 0.0);
    sums_.residualSum.assign(files_.size(), 0.0);
    sums_.savedResidualSum.assign(files_.size(), 0.0);
    for (std::size_t i = 0; i < files_.size(); ++i) {
        PreProcFile& f = *files_[i];
        f.ResetSolutionState();
        // The file's parameters and reference groups are told apart by it,
        // and the per-file sums are indexed by it.
        f.observations.fileNumber = static_cast<int32_t>(i);
        highestSession_ = std::max(highestSession_, f.SessionNumber());
    }
}

MeteoDefaults PreProcJob::FileMeteo(int j)
{
    MetRecord met;
    const MetRecord* m = input_.services.GetMetRecord(j, &met);
    return m != nullptr ? MeteoDefaultsFrom(*m) : MeteoDefaults{};
}

int PreProcJob::BuildOccupations()
{
    for (int j = 0; j < FileCount(); ++j) {
        const MeteoDefaults meteo = FileMeteo(j);
        DFileRecordList* siteRecords = SiteRecordsOfFile(j);
        if (siteRecords == nullptr) SayHeightUnknown(*InputFile(j));
        else SnapToEpochs(*siteRecords, *files_[static_cast<std::size_t>(j)]);
        files_[static_cast<std::size_t>(j)]->BuildSiteOccupations(j, InputFile(j), &meteo, kGeneratedSiteNames,
                                                                  siteRecords, stations_);
    }
    return FileCount();
}

bool PreProcJob::NextSession()
{
    while (++sessionCounter_ <= highestSession_) {
        for (const auto& f : files_)
            if (f->SessionNumber() == sessionCounter_ && !f->IsFinished()) return true;
    }
    sessionCounter_ = 0;
    return false;
}

PreProcJob::SessionCounts PreProcJob::CountSessionFiles() const
{
    SessionCounts counts;
    for (int i = 0; i < FileCount(); ++i) {
        if (!InSession(i)) continue;
        const bool unfinished = !files_[static_cast<std::size_t>(i)]->IsFinished();
        if (IsStaticFile(i)) {
            ++counts.staticFiles;
            counts.unfinishedStatic += unfinished ? 1 : 0;
        } else {
            ++counts.movingFiles;
            counts.unfinishedMoving += unfinished ? 1 : 0;
        }
    }
    return counts;
}

bool PreProcJob::IsStaticFile(int i) const { return !IsMovingFile(*files_[static_cast<std::size_t>(i)]); }

void PreProcJob::ProcessSession()
{
    stage_.passNumber = -1;
    stage_.passCounter = 0;
    sessionCounts_ = CountSessionFiles();
    const bool adjusts = sessionCounts_.staticFiles > 1 && sessionCounts_.unfinishedStatic > 0;
    if (adjusts) {
        stage_ = StageOf(SessionStep::StaticAdjustment, stage_);
        AdjustStaticNetwork();
    }
    // A file with no partner in its session keeps its own single-point
    // positions: set as session solutions they would pass for adjusted ones.
    const bool placed = adjusts || (sessionCounts_.staticFiles > 0 && sessionCounts_.movingFiles > 0);
    for (int i = 0; i < FileCount(); ++i) {
        if (!InSession(i)) continue;
        PreProcObservations& store = Store(i);
        store.BeginSession(false);
        if (store.hasStaticSegment && placed) store.LoadStationCoordinates(stations_);
    }
    RunKinematicPasses();
    for (int i = 0; i < FileCount(); ++i)
        if (InSession(i)) Store(i).EndSession();
    UpdateOccupations();
}

void PreProcJob::UpdateOccupations()
{
    for (int i = 0; i < FileCount(); ++i) {
        PreProcFile& f = *files_[static_cast<std::size_t>(i)];
        if (sessionCounter_ != 0 && f.SessionNumber() != sessionCounter_) continue;
        DFileRecordList* siteRecords = SiteRecordsOfFile(i);
        if (siteRecords != nullptr) {
            siteRecords->LinkRecordTimes();
            SnapToEpochs(*siteRecords, f);
        }
        const MeteoDefaults meteo = FileMeteo(i);
        f.UpdateSiteOccupations(i, InputFile(i), &meteo, kGeneratedSiteNames, siteRecords, stations_);
    }
}

void PreProcJob::AssignOccupationOffsets()
{
    int offset = 0;
    for (auto& f : files_) {
        f->SetOccupationOffset(offset);
        offset += f->CountOccupations();
    }
}

// ---- progress ----

void PreProcJob::ResetProgress()
{
    double bytes = 0.0;
    for (int i = 0; i < FileCount(); ++i) bytes += std::max(0, InputFile(i)->GetFileSize());
    progress_.Reset(TotalWork(bytes, FileCount()));
}

double PreProcJob::WorkDone()
{
    double done = 0.0;
    if (sessionCounter_ == 0) {
        for (int i = 0; i < FileCount(); ++i) done += std::max(0, InputFile(i)->GetBytesRead());
        return done;
    }
    double weights = 0.0;
    for (const auto& f : files_) {
        const bool moving = IsMovingFile(*f);
        const double epochs = f->GetEpochCount();
        weights += (moving ? kMovingWeight : 1.0) * epochs;
        if (f->SessionNumber() > sessionCounter_) continue;
        const double cursor = std::max(0, f->observations.epochCursor);
        if (stage_.passCounter == 0) done += cursor;
        else done += moving ? stage_.passCounter * cursor : epochs;
    }
    return weights > 0.0 ? done * progress_.Total() * kSessionShare / weights : 0.0;
}

int64_t PreProcJob::ReportProgress() { return progress_.Update(WorkDone(), notify_, stop_); }

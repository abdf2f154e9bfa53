/*
 * Walks the occupations of one receiver file and its stored epoch records, and turns them into
 * positions with sigmas. An occupation is selected first and may get a mean position;
 * FirstPosition and NextPosition then either let that mean stand or step through the records of a
 * moving occupation or a time window. Both levels share one position, one set of sigmas and one
 * session flag, so each computation overwrites the last. Records marked as session solutions are
 * preferred over other positions wherever a mean is formed. The searches by time stop at the first
 * record that fits, so they rely on epochs stored in time order.
 */
#include "session/pre_proc_file.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/text.h"
#include "platform/platform.h"

PreProcFileBase::~PreProcFileBase() = default;

namespace {

// Occupations shorter than this keep the coarse sigma, s.
constexpr double kShortOccupation = 900.0;
// An occupation position snaps to a station of its name within 300 m.
constexpr double kSnapSquaredDistance = 300.0 * 300.0;

// Strict, so equal times are not before each other: a span tested with it includes its start and
// excludes its end.
bool Before(const GpsTime& a, const GpsTime& b) { return a - b < 0.0; }

// Moving positions are given per epoch interval across gaps up to this
// length, at least three intervals; a gap beyond it is passed over.
double WindowLength(double interval)
{
    // Written as a negated comparison so that NaN is refused too. A length of 0 makes NextPosition
    // step from record to record without filling gaps.
    if (!(interval > 0.0) || !std::isfinite(interval)) return 0.0;
    const double intervals = std::floor(20.0 / interval);
    if (!std::isfinite(intervals)) return 0.0;
    // An interval of 1 s gives 20 s; one of 15 s fits only once into 20 s, so the minimum of three
    // applies and gives 45 s.
    return std::max(3.0, intervals) * interval;
}

int32_t ClampToInt32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

} // namespace

PreProcFile::PreProcFile(const StationTable* stations) : stations_(stations) {}

// The table may be null; occupation means are then not moved onto a station.
PreProcFile::PreProcFile(const StationTable* stations, const std::string& path) : PreProcFile(stations)
{
    SetPath(path);
}

PreProcFile::~PreProcFile() = default;

// ---- identity ----

void PreProcFile::SetPath(const std::string& path)
{
    path_ = path;
    folder_ = plat::FolderOf(path);
    const std::string file = plat::FileNameOf(path);
    const std::size_t dot = file.find_last_of('.');
    // Without a dot the position is npos, so substr takes the whole name and the extension stays
    // empty. Otherwise the extension keeps its dot, which GetCompanionFileName counts on when it
    // looks at index 1.
    name_ = file.substr(0, dot);
    extension_ = dot == std::string::npos ? std::string() : file.substr(dot);
    int64_t size = 0;
    int64_t created = 0;
    // When the query fails, size and time keep the values they had. Values too large for 32 bits
    // saturate instead of wrapping.
    if (plat::FileSizeAndCreationTime(path, &size, &created)) {
        fileSize_ = static_cast<int32_t>(std::clamp<int64_t>(size, 0, std::numeric_limits<int32_t>::max()));
        fileTime_ = ClampToInt32(created);
    }
}

void PreProcFile::SetReceiverInfo(const char* number, const char* version, const char* type)
{
    CopyField(receiverNumber_, number);
    CopyField(receiverVersion_, version);
    CopyField(receiverType_, type);
}

void PreProcFile::SetDualFrequency(bool dual)
{
    // The signal count of the store has to follow the flag, so both are set here.
    dualFrequency_ = dual;
    observations.signals = dual ? 2 : 1;
}

double PreProcFile::GetInterval() const
{
    // The candidate needs strictly more votes; a tie keeps the established interval.
    return intervals.candidateVotes > intervals.votes ? intervals.candidate : intervals.interval;
}

// ---- names ----

const char* PreProcFile::GetCompanionFileName(char typeLetter)
{
    // The type letter sits either right after the extension's dot or at the start of the name.
    // Asked for E, a file ending in .B01 gives .E01, while BSITE.123 gives ESITE.123. The letter B
    // asks for the file's own name, which is left as it is.
    std::string name = name_;
    std::string extension = extension_;
    if (typeLetter != 'B') {
        if (extension.size() > 1 && UpperAscii(extension[1]) == 'B')
            extension[1] = text::InCaseOf(extension[1], typeLetter);
        else if (!name.empty())
            name[0] = text::InCaseOf(name[0], typeLetter);
    }
    std::string file = name + extension;
    // A companion written on a system that ignores letter case may differ in case.
    if (typeLetter != 'B') {
        const std::string onDisk = plat::FindFileNoCase(folder_, file);
        if (!onDisk.empty()) file = onDisk;
    }
    // The returned pointer refers to a buffer shared with MakeFileName and GetFileNameUpper, so
    // the next call of any of them replaces the text. Copy it to keep it.
    nameBuffer_ = plat::JoinPath(folder_, file);
    return nameBuffer_.c_str();
}

const char* PreProcFile::MakeFileName(const char* name, const char* extension)
{
    std::string file = name ? name : "";
    const std::string ext = extension ? extension : "";
    // The extension may come with or without its dot, and null counts as empty for both arguments.
    if (!ext.empty() && ext[0] != '.') file += '.';
    file += ext;
    nameBuffer_ = plat::JoinPath(folder_, file);
    return nameBuffer_.c_str();
}

const char* PreProcFile::GetFileNameUpper()
{
    nameBuffer_ = name_ + extension_;
    std::transform(nameBuffer_.begin(), nameBuffer_.end(), nameBuffer_.begin(), UpperAscii);
    return nameBuffer_.c_str();
}

// ---- epoch records ----

GpsTime PreProcFile::EpochTime(int32_t i) const { return observations.epochs[static_cast<std::size_t>(i)]->time; }

GpsTime PreProcFile::GetFirstPositionTime() const
{
    return observations.epochs.empty() ? GpsTime() : EpochTime(0);
}

GpsTime PreProcFile::GetLastPositionTime() const
{
    // Uses the session's epoch count rather than the size of the store, so the two may differ. A
    // count of 0 or one beyond the store yields a default time.
    const int32_t i = observations.sessionEpochCount - 1;
    return (i < 0 || i > LastEpochIndex()) ? GpsTime() : EpochTime(i);
}

void PreProcFile::RecordPosition(int32_t i, bool useInputPosition, double p[3]) const
{
    const PreProcEpoch& e = *observations.epochs[static_cast<std::size_t>(i)];
    // The input position is used only when the record is flagged as agreeing; otherwise the
    // solution is taken even if the caller asked for input. The index is not checked here, so
    // callers must pass a valid one.
    if (useInputPosition && e.agrees) {
        p[0] = e.x;
        p[1] = e.y;
        p[2] = e.z;
    } else {
        std::copy(e.solution, e.solution + 3, p);
    }
}

void PreProcFile::SetPositionFromRecord(int32_t i, bool useInputPosition)
{
    RecordPosition(i, useInputPosition, position_);
    // One record has no spread to derive a sigma from.
    std::fill(std::begin(sigma_), std::end(sigma_), kCoarseSigma);
    sessionPosition_ = observations.epochs[static_cast<std::size_t>(i)]->code == session::kSessionSolution;
}

void PreProcFile::ResetSolutionState()
{
    PreProcObservations& store = observations;
    // Makes the session cover every stored epoch again and rebuilds the map from satellite to
    // history. If two histories name the same satellite, the later one wins; satellites without a
    // history stay at -1.
    store.sessionEpochCount = static_cast<int32_t>(store.epochs.size());
    std::fill(std::begin(store.sessionHistoryIndex), std::end(store.sessionHistoryIndex), -1);
    for (std::size_t i = 0; i < store.histories.size(); ++i) {
        const int32_t sat = store.histories[i]->satIndex;
        if (sat >= 0 && sat < session::kSatellites) store.sessionHistoryIndex[sat] = static_cast<int32_t>(i);
    }
}

void PreProcFile::ClearEpochCounters()
{
    epochCount_ = 0;
    averagingOffset_ = 0;
    for (auto& satellite : observations.screening)
        for (ScreeningRecord& record : satellite) record.phaseMinusCode = 0.0;
}

// ---- occupations ----

bool PreProcFile::SkipExcluded(bool found)
{
    while (found && current.kind == DFileRecord::kSkip) found = Next();
    // True only when the walk stands on an occupation that is not marked to be skipped.
    return found;
}

bool PreProcFile::FirstOccupation(int computePosition, bool useInputPosition)
{
    SkipExcluded(First());
    // Must come before the position is computed, since the search for the first record starts from
    // this index.
    searchHint_ = 0;
    if (computePosition != 0) ComputeOccupationPosition(useInputPosition);
    windowActive_ = false;
    observations.occupationOrdinal = 0;
    return true;
}

bool PreProcFile::NextOccupation(int computePosition, bool useInputPosition)
{
    const bool found = SkipExcluded(Next());
    if (computePosition != 0) ComputeOccupationPosition(useInputPosition);
    // A time window does not outlive a change of occupation; without this, the next position walk
    // would still use the window's span.
    windowActive_ = false;
    ++observations.occupationOrdinal;
    return found;
}

int PreProcFile::CountOccupations()
{
    // The count is made once, and 0 means not yet counted. Counting moves the occupation walk
    // itself, so a caller has to start again with FirstOccupation afterwards.
    if (occupationCount_ != 0) return occupationCount_;
    siteNameChanged_ = false;
    FirstOccupation(0, true);
    char firstName[6];
    // Copied because the walk replaces the current record.
    CopyField(firstName, current.siteName);
    occupationCount_ = 1;
    if (IsMovingOccupation() != 0) ++movingOccupations_;
    while (NextOccupation(0, true)) {
        if (IsMovingOccupation() != 0) ++movingOccupations_;
        // A count of 1 here means that the second occupation has just been reached, so only the
        // first two names are compared, and only if neither occupation was moving.
        if (occupationCount_ == 1 && movingOccupations_ == 0 && !SameSiteName(firstName, current.siteName))
            siteNameChanged_ = true;
        ++occupationCount_;
    }
    return occupationCount_;
}

void PreProcFile::ComputeOccupationPosition(bool useInputPosition)
{
    const GpsTime start = current.start;
    const GpsTime end = current.end;
    std::fill(std::begin(position_), std::end(position_), 0.0);
    std::fill(std::begin(sigma_), std::end(sigma_), 0.0);
    positionCount_ = 0;
    sessionPosition_ = false;
    const int32_t last = LastEpochIndex();
    // With no epochs the position and sigmas stay 0 and the count stays 0.
    if (last < 0) return;

    // SumPositions starts at the hint, so the hint has to be on the first record of the span
    // before either sum.
    MoveSearchHint(start);
    // Session solutions stand for the whole occupation: single-point epochs
    // of a stretch that was no station would pull its mean away.
    PositionSums p = SumPositions(end, true, useInputPosition);
    const bool sessionSolved = p.count > 0;
    sessionPosition_ = sessionSolved;
    if (!sessionSolved) p = SumPositions(end, false, useInputPosition);
    const int32_t n = p.count;
    positionCount_ = n;
    for (int k = 0; k < 3; ++k) {
        if (n < 2) {
            // With a single record the sum is 0 and the base is that record's position.
            position_[k] = p.base[k] + p.sum[k];
            sigma_[k] = kCoarseSigma;
        } else {
            const double mean = p.sum[k] / n;
            // This is the sigma of the mean, not of one record. Offsets of 0 and 2 m give mean 1
            // and squares 4, so (4 / 2 - 1) / 1 = 1 m. The max keeps rounding from passing a
            // negative value to the root.
            sigma_[k] = std::sqrt(std::max(0.0, (p.squares[k] / n - mean * mean) / (n - 1)));
            position_[k] = p.base[k] + mean;
        }
    }
    // A session solution stands; a single-point mean takes the position of a
    // station of the site's name when one is near.
    if (!sessionSolved && stations_ != nullptr) {
        // The search starts from the computed mean, and a negative index means that no station
        // qualified.
        const int32_t s = stations_->FindNear(current.siteName, position_, kSnapSquaredDistance);
        if (s >= 0) std::copy((*stations_)[s].position, (*stations_)[s].position + 3, position_);
    }
    // Last, because it rescales the sigmas set above by the length of the occupation.
    InflateSigmas(end - start);
}

PreProcFile::PositionSums PreProcFile::SumPositions(const GpsTime& end, bool sessionOnly,
                                                   bool useInputPosition) const
{
    PositionSums p;
    for (int32_t i = searchHint_; i <= LastEpochIndex() && Before(EpochTime(i), end); ++i) {
        const int32_t code = observations.epochs[static_cast<std::size_t>(i)]->code;
        const bool session = code == session::kSessionSolution;
        // Session records pass in both modes; single-point ones only when sessionOnly is false.
        // Records with any other code are left out.
        if (!session && (sessionOnly || code != session::kSinglePointSolution)) continue;
        double at[3];
        RecordPosition(i, useInputPosition, at);
        // The first accepted record becomes the base and adds an offset of 0, so the loop is
        // skipped for it although it is counted. Summing offsets rather than full coordinates
        // keeps the squares small and their difference precise.
        for (int k = 0; k < 3 && p.count > 0; ++k) {
            const double d = at[k] - p.base[k];
            p.sum[k] += d;
            p.squares[k] += d * d;
        }
        if (p.count == 0) std::copy(at, at + 3, p.base);
        ++p.count;
    }
    return p;
}

void PreProcFile::MoveSearchHint(const GpsTime& start)
{
    const int32_t last = LastEpochIndex();
    // The hint is kept between occupations, so a search usually moves only a short way. It steps
    // back past records later than start, then forward to the first one not before it; if there is
    // none it ends one past the last record, and the sums stay empty.
    if (searchHint_ < 0 || searchHint_ > last) searchHint_ = 0;
    while (searchHint_ > 0 && Before(start, EpochTime(searchHint_))) --searchHint_;
    while (searchHint_ <= last && Before(EpochTime(searchHint_), start)) ++searchHint_;
}

void PreProcFile::InflateSigmas(double duration)
{
    // From 900 s on, a sigma shrinks with the root of the duration and gets a floor of 10: at 2400
    // s a sigma of 1 becomes 1 / 2 + 10 = 10.5. Shorter spans get the coarse sigma whatever was
    // computed.
    for (double& sigma : sigma_)
        sigma = duration >= kShortOccupation ? sigma / std::sqrt(duration / 600.0) + 10.0 : kCoarseSigma;
}

// ---- positions ----

void PreProcFile::SetTimeWindow(int startWeek, double startSeconds, int endWeek, double endSeconds)
{
    windowStart_.Set(startWeek, startSeconds);
    windowEnd_.Set(endWeek, endSeconds);
    // While active, the window replaces the occupation's span in FirstPosition and NextPosition,
    // and records are then given one by one even if the occupation is still. It lasts until a walk
    // runs out or another occupation is selected.
    windowActive_ = true;
}

void PreProcFile::WindowEnds() { windowActive_ = false; }

bool PreProcFile::FirstPosition(bool useInputPosition)
{
    windowLength_ = WindowLength(intervals.interval);
    averagingOffset_ = 0;
    const GpsTime start = windowActive_ ? windowStart_ : current.start;
    const GpsTime end = windowActive_ ? windowEnd_ : current.end;
    const int32_t last = LastEpochIndex();
    int32_t i = 0;
    while (i <= last && Before(EpochTime(i), start)) ++i;
    positionIndex_ = i;
    // The file's last record is taken also at the end of the span.
    if (i > last || (!Before(EpochTime(i), end) && i != last)) {
        WindowEnds();
        return false;
    }
    // The position must already have been computed when the occupation was selected; nothing is
    // read here, and NextPosition then ends the walk at once.
    if (!windowActive_ && IsMovingOccupation() == 0) return true;   // the occupation's mean stands
    SetPositionFromRecord(i, useInputPosition);
    return true;
}

bool PreProcFile::NextPosition(bool useInputPosition)
{
    const GpsTime end = windowActive_ ? windowEnd_ : current.end;
    const int32_t last = LastEpochIndex();
    const int32_t i = positionIndex_;
    if (i < 0 || i >= last || (!Before(EpochTime(i + 1), end) && i + 1 != last) ||
        (!windowActive_ && IsMovingOccupation() == 0)) {
        WindowEnds();
        return false;
    }
    // Gives either a point on the line between two records or the next record itself. The record
    // index stays on the earlier record while a gap is being filled, and averagingOffset_ counts
    // the intervals passed since it.
    const double gap = EpochTime(i + 1) - EpochTime(i);
    if (windowLength_ > 0.0 && gap <= windowLength_ && averagingOffset_ < std::numeric_limits<int32_t>::max()) {
        const int32_t k = averagingOffset_ + 1;
        const double step = k * intervals.interval;
        // With records at 10 s and 13 s and a 1 s interval, the calls give one third of the way,
        // two thirds, and then the record at 13 s, since a step of 3 no longer lies inside the
        // gap.
        if (gap > step) {
            averagingOffset_ = k;
            double from[3];
            double to[3];
            RecordPosition(i, useInputPosition, from);
            RecordPosition(i + 1, useInputPosition, to);
            for (int a = 0; a < 3; ++a) position_[a] = from[a] + (to[a] - from[a]) * step / gap;
            std::fill(std::begin(sigma_), std::end(sigma_), kCoarseSigma);
            // A point between two records counts as a session solution only when both ends are.
            sessionPosition_ = observations.epochs[static_cast<std::size_t>(i)]->code == session::kSessionSolution &&
                               observations.epochs[static_cast<std::size_t>(i) + 1]->code == session::kSessionSolution;
            return true;
        }
    }
    // Reached when the gap is filled, too long to fill, or no longer than one interval. The offset
    // must be cleared, or GetPositionSeconds would add it to the new record's time.
    averagingOffset_ = 0;
    positionIndex_ = i + 1;
    SetPositionFromRecord(positionIndex_, useInputPosition);
    return true;
}

int PreProcFile::GetPositionWeek() const
{
    // The index can stand past the last record after a walk that found nothing.
    if (positionIndex_ < 0 || positionIndex_ > LastEpochIndex()) return -1;
    return EpochTime(positionIndex_).GetWeek();
}

double PreProcFile::GetPositionSeconds() const
{
    if (positionIndex_ < 0 || positionIndex_ > LastEpochIndex()) return 0.0;
    const double seconds = EpochTime(positionIndex_).GetSecOfWeek();
    // Only a filled gap adds intervals: an interval that is no number must not reach a record's time.
    return averagingOffset_ == 0 ? seconds : seconds + averagingOffset_ * intervals.interval;
}

// ---- mean positions ----

namespace {

double SquaredSum(const double v[3]) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

} // namespace

PreProcFile::MeanPosition PreProcFile::MeanOfRecords(int32_t first, const GpsTime& end, bool useInputPosition,
                                                     const double* centre, double limit) const
{
    MeanPosition m;
    const int32_t last = LastEpochIndex();
    // Session solutions are tried first; only if none is accepted does the second round take every
    // record that has a position. That is wider than SumPositions, which takes single-point
    // records only.
    for (const bool sessionOnly : {true, false}) {
        double sum[3] = {};
        double squares[3] = {};
        for (int32_t i = first; i <= last && Before(EpochTime(i), end); ++i) {
            const int32_t code = observations.epochs[static_cast<std::size_t>(i)]->code;
            if (sessionOnly ? code != session::kSessionSolution : code == session::kNoPosition) continue;
            double p[3];
            RecordPosition(i, useInputPosition, p);
            if (centre != nullptr) {
                const double d[3] = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
                // Compares squared distances. The negated form also drops a record whose distance
                // is NaN.
                if (!(SquaredSum(d) < limit)) continue;
            }
            // Megametres keep the squares in range.
            for (int k = 0; k < 3; ++k) {
                sum[k] += p[k] * 1e-6;
                squares[k] += p[k] * p[k] * 1e-12;
            }
            // Holds the latest accepted record, which is the result when there is just one; from
            // two on the mean replaces it.
            std::copy(p, p + 3, m.position);
            ++m.count;
        }
        if (m.count == 0) continue;
        m.session = sessionOnly;
        for (int k = 0; k < 3 && m.count >= 2; ++k) {
            const double mean = sum[k] / m.count;
            // Rounding can take the variance of far-off positions below 0; one
            // square metre is added to it.
            m.sigma[k] = std::sqrt(std::max(0.0, squares[k] / m.count - mean * mean) + 1e-12) * 1e6;
            m.position[k] = mean * 1e6;
        }
        break;
    }
    return m;
}

void PreProcFile::ComputeMeanPosition(int startWeek, double startSeconds, int endWeek, double endSeconds,
                                      bool useInputPosition)
{
    // Unlike the occupation's mean, this one takes its own span, searches from the first epoch and
    // leaves the search hint and the time window alone.
    const GpsTime start(startWeek, startSeconds);
    const GpsTime end(endWeek, endSeconds);
    std::fill(std::begin(position_), std::end(position_), 0.0);
    std::fill(std::begin(sigma_), std::end(sigma_), 0.0);
    positionCount_ = 0;
    const int32_t last = LastEpochIndex();
    if (last < 0) return;
    int32_t first = 0;
    while (first <= last && Before(EpochTime(first), start)) ++first;

    MeanPosition result = MeanOfRecords(first, end, useInputPosition, nullptr, 0.0);
    if (useInputPosition) {
        // Two passes drop positions beyond three times the spread of the last
        // mean; a pass with fewer than two left keeps the mean it had.
        double limit = SquaredSum(result.sigma);
        for (int pass = 0; pass < 2; ++pass) {
            // The limit is a sum of variances, so the test is on squared distance: sigmas of 2, 2
            // and 1 m give 9, and records closer than the root of 27, about 5.2 m, to the last
            // mean are kept.
            MeanPosition screened = MeanOfRecords(first, end, true, result.position, 3.0 * limit);
            if (screened.count < 2) {
                // The mean and count survive, but the sigmas become coarse. The limit is left
                // unchanged for the next pass.
                std::copy(result.position, result.position + 3, screened.position);
                std::fill(std::begin(screened.sigma), std::end(screened.sigma), kCoarseSigma);
                screened.count = result.count;
            } else {
                limit = SquaredSum(screened.sigma);
            }
            result = screened;
        }
    }
    std::copy(result.position, result.position + 3, position_);
    std::copy(result.sigma, result.sigma + 3, sigma_);
    positionCount_ = result.count;
    sessionPosition_ = result.session;
    // Done after the screening, whose limits need the plain spread of the records.
    InflateSigmas(end - start);
}

/*
 * Writes a pass's residual plot file: first the plot commands, then the points, each tied to its
 * line by a number. WritePlotHeader numbers the lines in the writer's lineIds, and WritePlotPoints
 * later looks up the same table, so the header has to come first. Points are normally appended;
 * after ReplacePoints they are collected in memory instead and spliced into the finished file by
 * Close. Errors stay in the buffered file's flags until ReleasePFile closes the writer and records
 * them.
 */
#include "models/residual_plot_file.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/constants.h"
#include "foundation/text.h"
#include "nep/format_file.h"
#include "passes/run_files.h"
#include "platform/platform.h"

namespace {

constexpr int kFirstGlonassSlot = 64;
constexpr double kMaxPlottedCode = 60.0;     // m
constexpr double kMaxPlottedCarrier = 2.0;   // cycles

// "%-Nd": left-justified, never cut.
std::string LeftInt(long long v, int width)
{
    std::string s = std::to_string(v);
    // The size test also keeps the unsigned subtraction from wrapping. With width 3, 7 becomes "7"
    // and two blanks, while 1234 stays whole.
    if (static_cast<int>(s.size()) < width) s.append(static_cast<std::size_t>(width) - s.size(), ' ');
    return s;
}

// Name and extension (with its dot) of a path's last component.
std::pair<std::string, std::string> NameAndExtension(const std::string& path)
{
    const std::string file = plat::FileNameOf(path);
    const std::size_t dot = file.find_last_of('.');
    if (dot == std::string::npos) return {file, std::string()};
    return {file.substr(0, dot), file.substr(dot)};
}

// The empty name is handled apart because substr(1) would throw on it.
std::string Shortened(const std::string& name) { return name.empty() ? name : name.substr(1); }

const char* Title(int sv, int type, bool p1)
{
    // Negative values stand for a whole group: -1 takes the GPS titles and -2 the GLONASS ones.
    // For reference lines the default case below reads sv differently: 0 is GPS, 1 GLONASS and a
    // negative value both together.
    const bool glonass = sv >= kFirstGlonassSlot || sv < -1;
    switch (type) {
    case 0:
        if (p1) return glonass ? "T GLONASS Carrier Phase Single Diff (PL1)\r\n" : "T GPS Carrier Phase Single Diff (PL1)\r\n";
        return glonass ? "T GLONASS Carrier Phase Single Diff (C/A)\r\n" : "T GPS Carrier Phase Single Diff (C/A)\r\n";
    case 1:
        return glonass ? "T GLONASS Carrier Phase Single Diff (PL2)\r\n" : "T GPS Carrier Phase Single Diff (PL2)\r\n";
    case 2:
        return glonass ? "T GLONASS Carrier Phase Single Diff (Ionosphere)\r\n"
                       : "T GPS Carrier Phase Single Diff (Ionosphere)\r\n";
    case 3:
        if (p1) return glonass ? "T GLONASS  Code  Phase  Single Diff (PL1)\r\n" : "T GPS  Code  Phase  Single Diff (PL1)\r\n";
        return glonass ? "T GLONASS  Code  Phase  Single Diff (C/A)\r\n" : "T GPS  Code  Phase  Single Diff (C/A)\r\n";
    case 4:
        return glonass ? "T GLONASS  Code  Phase  Single Diff (PL2)\r\n" : "T GPS  Code  Phase  Single Diff (PL2)\r\n";
    default:
        if (sv == 0) return "T GPS REFERENCE SV\r\n";
        return sv > 0 ? "T GLONASS REFERENCE SV\r\n" : "T REFERENCE SV\r\n";
    }
}

// The section's residual of slot s, by its rank among the section's members,
// so that a satellite missing from one section never shifts another's value.
bool ResidualOf(const PostfitSection& section, int s, double* r)
{
    const int k = section.sats.IndexOf(static_cast<std::uint16_t>(s));
    if (k < 0 || k >= kMaxListedSatellites) return false;
    *r = section.value[k];
    return true;
}

// Gives every selected line its identifier (per type, GPS/SBAS slots before
// GLONASS ones), then the reference lines of the systems present; the number
// of plots, one per (type, system) group with lines.
int NumberLines(PFileWriter& w, const PlotLines& lines)
{
    const ActiveSatList& list = *lines.satellites;
    bool selected[PFileWriter::kSlots][5] = {};
    bool anyGps = false, anyGlonass = false;
    for (int b = 0; b < lines.bands; ++b) {
        for (int i = 0; i < list.count; ++i) {
            const int s = list.slots[i];
            // Adding b relies on the L2 types following the L1 ones in LineType. bands must not
            // exceed 2: a third band would hit the ionosphere type and run past the five types for
            // codes.
            selected[s][PFileWriter::kCarrierL1 + b] = true;
            selected[s][PFileWriter::kCodeL1 + b] = true;
            if (lines.ionosphere) selected[s][PFileWriter::kIonosphere] = true;
            (s < kFirstGlonassSlot ? anyGps : anyGlonass) = true;
        }
    }
    int counter = 0, plots = 0;
    for (int type = 0; type < 5; ++type) {
        for (int system = 0; system < 2; ++system) {
            bool any = false;
            for (int s = system * kFirstGlonassSlot; s < (system ? PFileWriter::kSlots : kFirstGlonassSlot); ++s) {
                if (!selected[s][type]) continue;
                w.lineIds[s][type] = ++counter;
                any = true;
            }
            if (any) ++plots;
        }
    }
    if (anyGps) w.gpsReferenceLine = ++counter;
    if (anyGlonass) w.glonassReferenceLine = ++counter;
    return plots + counter;
}

// Per type and system: a plot of each line, then one of the whole group.
void WriteGroupPlots(PFileWriter& w, double dt)
{
    for (int type = 0; type < 5; ++type) {
        for (int system = 0; system < 2; ++system) {
            const int first = system * kFirstGlonassSlot;
            const int end = system ? PFileWriter::kSlots : kFirstGlonassSlot;
            // WriteHeader moves the colour on with each line, so starting both rounds from the
            // same colour gives a satellite one colour in its own plot and in the group plot.
            w.color = PFileWriter::kFirstColor;
            bool any = false;
            for (int s = first; s < end; ++s) {
                if (w.lineIds[s][type] < 0) continue;
                w.WriteHeader(s, type, w.lineIds[s][type], dt, false, true, true);
                any = true;
            }
            if (!any) continue;
            w.color = PFileWriter::kFirstColor;
            // The group plot takes three steps: this call only opens it, the loop adds its lines,
            // and the last call writes only the titles. A negative sv keeps the first and last
            // calls from defining a line.
            w.WriteHeader(-1, type, -1, dt, false, true, false);
            for (int s = first; s < end; ++s) {
                if (w.lineIds[s][type] >= 0) w.WriteHeader(s, type, w.lineIds[s][type], dt, false, false, false);
            }
            w.WriteHeader(system ? -2 : -1, type, -1, dt, false, false, true);
        }
    }
}

void WriteReferencePlots(PFileWriter& w, double dt)
{
    const bool gps = w.gpsReferenceLine >= 0, glonass = w.glonassReferenceLine >= 0;
    if (!gps && !glonass) return;
    w.color = PFileWriter::kFirstColor;
    if (gps) w.WriteHeader(0, PFileWriter::kReference, w.gpsReferenceLine, dt, false, true, true);
    if (glonass) w.WriteHeader(1, PFileWriter::kReference, w.glonassReferenceLine, dt, false, true, true);
    w.color = PFileWriter::kFirstColor;
    w.WriteHeader(-1, PFileWriter::kReference, -1, dt, false, true, false);
    if (gps) w.WriteHeader(0, PFileWriter::kReference, w.gpsReferenceLine, dt, false, false, false);
    if (glonass) w.WriteHeader(1, PFileWriter::kReference, w.glonassReferenceLine, dt, false, false, false);
    w.WriteHeader(-1, PFileWriter::kReference, -1, dt, false, false, true);
}

} // namespace

// ---- PFileWriter -----------------------------------------------------------

PFileWriter::PFileWriter(std::string path) : path_(std::move(path))
{
    // -1 marks a slot and type without a line. NumberLines sets identifiers but never clears old
    // ones, so it counts on a writer whose table is still in this state.
    for (auto& ids : lineIds)
        for (std::int32_t& id : ids) id = -1;
}

void PFileWriter::Close()
{
    if (!file_.IsOpen()) return;
    file_.CloseWrite();
    // The splice reads the file back by its path, so it has to wait until the buffered output is
    // written out and closed.
    ApplyReplacements();
}

void PFileWriter::ApplyReplacements()
{
    std::map<std::int32_t, Replacement> pending;
    // Taking the map out first means that a failed splice is not tried again by a later Close.
    pending.swap(replacements_);
    replacing_ = -1;
    if (pending.empty() || Failed()) return;
    BufferedFile in;
    in.OpenRead(path_.c_str(), BufferedFile::kModeRead);
    std::string old(static_cast<std::size_t>(std::max(in.fileSize, 0)), '\0');
    in.Read(old.data(), static_cast<unsigned>(old.size()));
    const bool read = in.flags == 0 && in.lastCount == static_cast<std::int32_t>(old.size());
    in.Close();
    if (!read) {
        // The flag makes Failed() report the lost replacements. The file itself keeps its earlier
        // points, as nothing has been rewritten yet.
        file_.flags |= BufferedFile::kIoError;
        return;
    }
    std::string text;
    std::size_t from = 0;
    // The map yields the regions by ascending start, and all offsets refer to the old text, so the
    // new text is built apart from it. If 30 new bytes replace region [40, 60) of 100, the result
    // is bytes 0 to 39, the 30 new ones, then bytes 60 to 99: 110 in all.
    for (const auto& [begin, r] : pending) {
        const auto at = static_cast<std::size_t>(begin);
        const std::size_t end = r.end < 0 ? old.size() : static_cast<std::size_t>(r.end);
        // Regions come from one index and never overlap; one that did would
        // lose points, so it is left as it was.
        if (at < from || end > old.size()) continue;
        text.append(old, from, at - from).append(r.points);
        from = end;
    }
    text.append(old, from, std::string::npos);
    file_.OpenWrite(path_.c_str(), BufferedFile::kModeWrite);
    Put(text);
    file_.CloseWrite();
}

void PFileWriter::Put(const std::string& text) { file_.WriteString(text); }

void PFileWriter::BeginLine(int lineCount, int week)
{
    // Dropped before Close, which would otherwise splice these points into a file that is about to
    // be written anew.
    replacements_.clear();
    Close();
    file_.OpenWrite(path_.c_str(), BufferedFile::kModeWrite);
    pointsFrom_ = -1;
    color = kFirstColor;
    Put("LINECOMP" + text::Int(lineCount, 5) + " wn=" + text::Int(week, 5) + " 0\r\n");
}

void PFileWriter::WritePoint(int lineId, double secondsOfWeek, double value)
{
    // Times past the end of a week wrap round: 604805 s is written as 5.00.
    const double sow = std::fmod(secondsOfWeek, 604800.0);
    const std::string line = LeftInt(lineId, 3) + " " + text::Fixed(sow, 9, 2) + text::Fixed(value, 17, 5) + "\r\n";
    if (replacing_ < 0) {
        // Remembers where the plot commands end, the lower bound that ReplacePoints accepts for a
        // region.
        if (pointsFrom_ < 0) pointsFrom_ = file_.position;
        Put(line);
        return;
    }
    // The map entry is made only when a point arrives. A region that gets none is therefore
    // unknown to ApplyReplacements and keeps its old text.
    Replacement& r = replacements_[replacing_];
    // A later pass's first point of the epoch drops an earlier pass's.
    if (!replacingStarted_) r = Replacement{replacingEnd_, std::string()};
    replacingStarted_ = true;
    r.points += line;
}

// Once this succeeds, points go to the given region until another call names a new one; only
// ApplyReplacements, run on closing, returns to appending. Offsets are those of the file as first
// written, since replacements do not move anything before then.
bool PFileWriter::ReplacePoints(std::int32_t begin, std::int32_t end)
{
    const std::int32_t size = file_.fileSize;
    if (!file_.IsOpen() || Failed() || pointsFrom_ < 0 || begin < pointsFrom_ || begin > size) return false;
    if (end != -1 && (end < begin || end > size)) return false;
    replacing_ = begin;
    replacingEnd_ = end;
    replacingStarted_ = false;
    return true;
}

void PFileWriter::NextColor()
{
    const int old = color;
    // Stepping down from 9 gives 8, which is skipped; two down is 7, skipped as well, so 6
    // follows. From 1, one down is 0 and two down wraps to 15, so the result is 14.
    color = (old - 1) & 15;
    if ((color & 7) == 0) {
        color = (old - 2) & 15;
        if ((color & 7) == 7) color = (color - 1) & 15;
    }
}

// The three parts are independent: newPlot opens a plot, sv >= 0 defines a line in the current
// colour and advances it, and titles adds the captions. Callers combine them to put one line or
// several into a plot.
void PFileWriter::WriteHeader(int sv, int type, int lineId, double interval, bool p1, bool newPlot, bool titles)
{
    if (newPlot) Put("C 1.000 1.000\r\n");
    if (sv >= 0) {
        Put(std::to_string(lineId) + " 0 1 0 0 0 0 1 0 " + text::Fixed(interval * 1.5, 0, 2) + " 999.9 " +
            std::to_string(color) + "\r\n");
        NextColor();
    }
    if (!titles) return;
    Put(Title(sv, type, p1));
    // Satellites are shown by slot + 1, so slot 4 reads "SV5". Groups and reference lines get no
    // number.
    if (sv >= 0 && type >= 0 && type <= 4)
        Put("T SV" + std::to_string(sv + 1) + "\r\n");
    else
        Put("T SV\r\n");
    Put("X Seconds of Week (Epoch " + text::Fixed(interval, 0, 2) + " Seconds)\r\n");
    if (type == kReference)
        Put("Y nSV\r\n");
    else if (type <= kIonosphere)
        Put("Y Residuals (cycles)\r\n");
    else
        Put("Y Residuals (meters)\r\n");
}

// ---- names -----------------------------------------------------------------

std::string PFileNames::Of(int pass) const { return plat::JoinPath(folder, stem + std::to_string(pass) + extension); }

void PFileNames::RemoveAll() const
{
    for (const std::string& name : plat::ListFiles(folder)) {
        // Requires at least one character between stem and extension, and keeps the subtractions
        // below from wrapping. With stem "pab" and extension ".x", "pab0.x" and "pab12.x" are
        // removed while "pab.x" and "pabc1.x" stay.
        if (name.size() <= stem.size() + extension.size()) continue;
        if (name.compare(0, stem.size(), stem) != 0) continue;
        if (name.compare(name.size() - extension.size(), extension.size(), extension) != 0) continue;
        bool digits = true;
        for (std::size_t i = stem.size(); i < name.size() - extension.size(); ++i)
            digits = digits && name[i] >= '0' && name[i] <= '9';
        if (digits) plat::RemoveFile(plat::JoinPath(folder, name));
    }
}

// For "base.obs" and "rover.obs" the stem becomes "paseover", and pass 0 is written to
// "paseover0.obs".
PFileNames PFileNamesOf(const std::string& folder, std::initializer_list<std::string> receiverFiles)
{
    PFileNames names{folder, "p", std::string()};
    for (const std::string& path : receiverFiles) {
        auto [name, extension] = NameAndExtension(path);
        names.stem += Shortened(name);
        names.extension = std::move(extension);
    }
    return names;
}

// ---- header and points -----------------------------------------------------

void WritePlotHeader(PFileWriter& w, const PlotLines& lines)
{
    // The numbering comes first because the count opens the file and the plots below use the
    // identifiers. The 1 added is the plot that shows the reference lines together: the 7 of two
    // GPS satellites on one band gives 8 plots.
    const int lineCount = NumberLines(w, lines) + 1;
    w.BeginLine(lineCount, lines.week);
    WriteGroupPlots(w, lines.interval);
    WriteReferencePlots(w, lines.interval);
}

int PlotBandsOf(FormatFile* receiverFile)
{
    return receiverFile != nullptr && receiverFile->HasPhase(kGroupL2P) ? 2 : 1;
}

std::unique_ptr<PFileWriter> StartPFile(const PFileNames& names, int pass, const PlotLines& lines)
{
    // The old files go before the new one is created, or it would be deleted with them. Later
    // passes skip this and so leave the files of earlier passes in place.
    if (pass == 0) names.RemoveAll();
    auto w = std::make_unique<PFileWriter>(names.Of(pass));
    WritePlotHeader(*w, lines);
    return w;
}

int WritePlotPoints(PFileWriter& w, const ActiveSatList& satellites, double secondsOfWeek, const PlotResiduals& r)
{
    // A section whose figure is 0 was not usable this epoch.
    const auto point = [&](const PostfitSection* section, int s, int type, bool code) {
        double v = 0.0;
        if (section == nullptr || section->rms == 0.0 || !ResidualOf(*section, s, &v)) return;
        // Scaled before the limit is applied, so the limit for codes is in metres. At about 0.19 m
        // a cycle, 300 cycles make some 57 m and are plotted, while 400 make some 76 m and are
        // left out. A NaN fails the comparison below and gives no point.
        if (code) v *= gnss::kLambdaL1;
        const double limit = code ? kMaxPlottedCode : kMaxPlottedCarrier;
        if (w.lineIds[s][type] >= 0 && std::fabs(v) <= limit) w.WritePoint(w.lineIds[s][type], secondsOfWeek, v);
    };
    for (int i = 0; i < satellites.count; ++i) {
        const int s = satellites.slots[i];
        point(r.codeL1, s, PFileWriter::kCodeL1, true);
        point(r.carrierL1, s, PFileWriter::kCarrierL1, false);
        point(r.codeL2, s, PFileWriter::kCodeL2, true);
        point(r.carrierL2, s, PFileWriter::kCarrierL2, false);
        // Ionosphere residuals are plotted whatever their size.
        double v = 0.0;
        // The section's rms is not consulted here, unlike for codes and carriers; a residual and a
        // numbered line are enough.
        if (r.ionosphere != nullptr && ResidualOf(*r.ionosphere, s, &v) && w.lineIds[s][PFileWriter::kIonosphere] >= 0)
            w.WritePoint(w.lineIds[s][PFileWriter::kIonosphere], secondsOfWeek, v);
    }
    return satellites.count;
}

void ReleasePFile(std::unique_ptr<PFileWriter>& writer, RunFiles& files)
{
    if (!writer) return;
    // Closed before the test, because writing out the buffer and splicing replacements can still
    // fail.
    writer->Close();
    if (writer->Failed()) files.RecordFailure(plat::FileNameOf(writer->Path()), "cannot be written");
    writer.reset();
}

#pragma once

// The residual plot file ("P-file") of a pass: line-plot commands and one
// point per satellite, line and epoch, written through the engine's buffered
// file.  Both engines number their lines and write their points here; they
// differ only in the satellites, bands and residual sections they hand over.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>

#include "filter/postfit_section.h"
#include "filter/satellite_tables.h"
#include "foundation/buffered_file.h"

class FormatFile;
class RunFiles;

class PFileWriter {
public:
    static constexpr int kSlots = 96;
    // Line types, in the order of a satellite's line identifiers.
    enum LineType { kCarrierL1 = 0, kCarrierL2 = 1, kIonosphere = 2, kCodeL1 = 3, kCodeL2 = 4, kReference = 5 };
    static constexpr int kFirstColor = 14;

    explicit PFileWriter(std::string path);
    PFileWriter(const PFileWriter&) = delete;
    PFileWriter& operator=(const PFileWriter&) = delete;

    void Close();
    // (Re)creates the file and writes its line-count header.
    void BeginLine(int lineCount, int week);
    void WritePoint(int lineId, double secondsOfWeek, double value);
    // The next colour of the plot palette: from 14 it runs 13 … 9, 6 … 1
    // and back to 14, never taking 0, 7, 8 or 15.
    void NextColor();
    // sv < -1 (or 64 and up) takes the GLONASS titles.
    void WriteHeader(int sv, int type, int lineId, double interval, bool p1, bool newPlot, bool titles);

    // The logical write position, which the compare list keeps per epoch.
    std::int32_t Position() const { return file_.position; }
    // A later pass's points for the epoch whose earlier points lie in
    // [begin, end) (end -1: up to the last point): the points written next
    // take their place, however many there are, when the file is closed; an
    // epoch for which none come keeps the earlier ones.  Only a region among
    // the points written is taken: a place kept while no plot file existed (0)
    // would put points over the plot commands.  False leaves the writer as it was.
    bool ReplacePoints(std::int32_t begin, std::int32_t end);
    // The file could not be created or a write failed.
    bool Failed() const { return (file_.flags & (BufferedFile::kOpenFailed | BufferedFile::kIoError)) != 0; }
    const std::string& Path() const { return path_; }

    // Line identifiers per slot and type (-1 none).
    std::int32_t lineIds[kSlots][5];
    std::int32_t gpsReferenceLine = -1;
    std::int32_t glonassReferenceLine = -1;
    int color = kFirstColor;

private:
    struct Replacement {
        std::int32_t end = -1;
        std::string points;
    };
    void Put(const std::string& text);
    // Splices the later passes' points into the file.
    void ApplyReplacements();

    BufferedFile file_;
    std::string path_;
    // Where the first point went; -1 before it.
    std::int32_t pointsFrom_ = -1;
    // Later passes' points by the start of the region they replace; the
    // region the next points go to (-1: they are appended).
    std::map<std::int32_t, Replacement> replacements_;
    std::int32_t replacing_ = -1;
    std::int32_t replacingEnd_ = -1;
    bool replacingStarted_ = false;
};

// The P-files of a run: folder/<stem><pass><extension>, the stem "p"
// followed by each receiver file's name without its first character.
struct PFileNames {
    std::string folder;
    std::string stem;
    std::string extension;  // with its dot; "" when the last receiver file has none

    std::string Of(int pass) const;
    // Removes the P-files of every pass (the stem, a decimal pass number,
    // the extension) from the folder; any other name stays.
    void RemoveAll() const;
};
// Receiver files in order (base and rover, or the rover alone); the
// extension is the last one's.
PFileNames PFileNamesOf(const std::string& folder, std::initializer_list<std::string> receiverFiles);

// What a pass's P-file plots: per band a carrier and a code line for every
// listed satellite, optionally an ionosphere line, and a reference line per
// system present.
struct PlotLines {
    const ActiveSatList* satellites = nullptr;
    int bands = 1;
    bool ionosphere = false;
    double interval = 0.0;  // s
    int week = -1;
};
// Numbers the lines and writes the plot commands of a new file.
void WritePlotHeader(PFileWriter& w, const PlotLines& lines);
// Two bands when the receiver file has L2 phase of the P class, else one.
int PlotBandsOf(FormatFile* receiverFile);
// The writer of a pass on its new file with the plot commands written; pass
// 0 first removes the files every pass of the run may have left.
std::unique_ptr<PFileWriter> StartPFile(const PFileNames& names, int pass, const PlotLines& lines);

// The residual sections of an epoch by line; null: no such section.
// Residuals are in L1 cycles, code ones plotted in metres.
struct PlotResiduals {
    const PostfitSection* codeL1 = nullptr;
    const PostfitSection* codeL2 = nullptr;
    const PostfitSection* carrierL1 = nullptr;
    const PostfitSection* carrierL2 = nullptr;
    const PostfitSection* ionosphere = nullptr;
};
// The points of the listed satellites that have a line and a residual of a
// usable section, within 60 m (codes) or 2 cycles (carriers); the number of
// satellites processed.
int WritePlotPoints(PFileWriter& w, const ActiveSatList& satellites, double secondsOfWeek, const PlotResiduals& r);

// Writes out, closes and frees the engine's writer, if any; a file that
// could not be created or written is recorded as a failed file of the run.
void ReleasePFile(std::unique_ptr<PFileWriter>& writer, RunFiles& files);

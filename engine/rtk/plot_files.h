#pragma once

// The residual plot file of a pass: line-plot commands and one point per
// satellite, line and epoch, written through the engine's buffered file.

#include <cstdint>
#include <string>

#include "foundation/buffered_file.h"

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
    bool Failed() const { return (file_.flags & (BufferedFile::kOpenFailed | BufferedFile::kIoError)) != 0; }
    const std::string& Path() const { return path_; }

    // Line identifiers per slot and type (-1 none).
    std::int32_t lineIds[kSlots][5];
    std::int32_t gpsReferenceLine = -1;
    std::int32_t glonassReferenceLine = -1;
    int color = kFirstColor;

private:
    void Put(const std::string& text);

    BufferedFile file_;
    std::string path_;
};

// The P-file of a pass: the rover's folder part replaced by folder, "p", the
// base and rover names each without their first character, the pass index
// and the rover's extension.
std::string PFileName(const std::string& folder, const std::string& basePath, const std::string& roverPath,
                      int pass);
// Removes from folder the P-files of every pass of that pair (names of the
// form above with any decimal pass index); other names are left alone.
void RemovePFiles(const std::string& folder, const std::string& basePath, const std::string& roverPath);

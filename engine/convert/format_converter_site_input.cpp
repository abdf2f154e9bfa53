// Steps of the raw-set output's epoch loop for inputs that carry site
// records (Kelo raw data, the Nerix container): the antenna offsets kept
// between site changes and the event file.
#include <cmath>
#include <cstring>
#include <string>

#include "convert/format_converter_job.h"
#include "foundation/text.h"
#include "nep/format_families.h"
#include "nep/format_file.h"
#include "nep/nep.h"
#include "nep/status.h"
#include "platform/platform.h"

// Splits firstEpochSeconds from the largest unit down, each step taking its part off the rest:
// 93784.5 gives day 1, hour 2, minute 3 and 4.5 seconds.
std::string EventFileLine(const ObsHeader& h)
{
    // Bounded by the array size, since a name that fills its whole field has no terminator.
    const std::string name(h.markerName, strnlen(h.markerName, sizeof h.markerName));
    const std::string number(h.markerNumber, strnlen(h.markerNumber, sizeof h.markerNumber));
    double s = h.firstEpochSeconds;
    const int day = static_cast<int>(std::floor(s / 86400.0));
    s -= day * 86400.0;
    const int hour = static_cast<int>(std::floor(s / 3600.0));
    s -= hour * 3600.0;
    const int minute = static_cast<int>(std::floor(s / 60.0));
    s -= minute * 60.0;
    std::string line = text::Left(name, 4) + " " + text::Int(day, 1) + " " + text::Int(hour, 2) + ":" +
                       text::Int(minute, 2) + ":" + text::Fixed(s, 10, 7);
    // The time stands between the first four characters and the rest, so name BASE01 with number 7
    // ends in " 01|7", while BASE with 7 ends in " 7".
    if (name.size() > 4) {
        line += " " + name.substr(4);
        if (!number.empty()) line += "|" + number;
    } else if (!number.empty()) {
        line += " " + number;
    }
    return line + "\r\n";
}

bool FormatConverterJob::RawOutputSiteSteps(ObsHeader* h, bool keptOffsets)
{
    if (keptOffsets) {
        // The order here must match the indexes used for the restore below; the comparison is of
        // raw bytes, not of float values.
        float now[5] = {h->slantHeight, h->antennaRadius, h->verticalHeight, h->eccentricity, h->eccentricityAzimuth};
        const bool antenna = (h->flags & ObsHeader::kAntenna) != 0;
        const bool marker = (h->flags & ObsHeader::kMarker) != 0;
        // An antenna record that changes nothing is no change.
        if (antenna && !marker && keptOffsetsValid_ && std::memcmp(now, keptOffsets_, sizeof now) == 0)
            h->flags &= ~ObsHeader::kAntenna;
        // Tested again because the flag may just have been cleared; marker is false in that case,
        // so nothing is restored either.
        if (h->flags & ObsHeader::kAntenna) {
            std::memcpy(keptOffsets_, now, sizeof now);
            keptOffsetsValid_ = true;
        } else if (marker && keptOffsetsValid_) {
            // A new site keeps the antenna it had.
            h->slantHeight = keptOffsets_[0];
            h->antennaRadius = keptOffsets_[1];
            h->verticalHeight = keptOffsets_[2];
            h->eccentricity = keptOffsets_[3];
            h->eccentricityAzimuth = keptOffsets_[4];
            h->flags |= ObsHeader::kAntenna;
        }
    }
    // Headers without an event marker end here as a success, and no file is made for them.
    if (!(h->flags & ObsHeader::kMarker) || h->markerKind != ObsHeader::kMarkerEvent) return true;
    // The first event makes the file; later ones are added through the handle that stays open.
    if (eventFile_ == plat::kInvalidHandle) {
        // Named after the B-file's own name, not the one it is written under.
        std::string path = runSet_.out[0];
        const std::size_t at = path.size() - plat::FileNameOf(path).size();
        // An empty file name leaves no first letter to change, so the step fails.
        if (at >= path.size()) return false;
        path[at] = text::InCaseOf(path[at], 'M');
        eventPath_ = path;
        std::string writing;
        if (ClaimOutput(-1, path, &writing) != 0) return false;
        eventFile_ = plat::OpenWrite(writing, false);
        if (eventFile_ == plat::kInvalidHandle) return false;
    }
    const std::string line = EventFileLine(*h);
    return plat::Write(eventFile_, line.data(), static_cast<int64_t>(line.size())) ==
           static_cast<int64_t>(line.size());
}

// Resetting the handle makes a second call do nothing. KeepOutput gets the final name, and only
// after the file is closed.
void FormatConverterJob::CloseEventFile(bool complete)
{
    if (eventFile_ == plat::kInvalidHandle) return;
    plat::Close(eventFile_);
    eventFile_ = plat::kInvalidHandle;
    if (complete) KeepOutput(eventPath_);
}

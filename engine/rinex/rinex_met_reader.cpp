/*
 * Reads a meteorological RINEX file in two stages: header lines, which KindLine takes by label id,
 * then epoch records. A sensor line may stand before the types line that its code refers to, so
 * KindLine parks it and FinishHeader attaches it once the types are known. ReadRecord depends on
 * that header: the version picks the columns, and the number of types tells how many values and
 * continuation lines to take. GetMetFileDate runs open, header and records just far enough to date
 * the file.
 */
#include "rinex/rinex_met_reader.h"

#include <algorithm>
#include <cstring>

#include "foundation/calendar.h"
#include "foundation/text.h"
#include "records/rinex_labels.h"

namespace {

// A record's date and time columns (year, month, day, hour, minute, second):
// version 3 with four-digit years (1X,I4,5(1X,I2)), version 2 six I3 fields.
struct DateColumns {
    // Zero-based columns; a width takes in the blank before the number, so the version 3 year
    // covers columns 0 to 4.
    std::size_t start[6];
    std::size_t width[6];
};
constexpr DateColumns kVersion3Date = {{0, 5, 8, 11, 14, 17}, {5, 3, 3, 3, 3, 3}};
constexpr DateColumns kVersion2Date = {{0, 3, 6, 9, 12, 15}, {3, 3, 3, 3, 3, 3}};

// Columns past the end of a short line become blanks, so dst gets two characters and a terminator
// whatever the line's length, and BlankCode can look at both.
void CopyCode(char dst[3], const std::string& line, std::size_t start)
{
    dst[0] = start < line.size() ? line[start] : ' ';
    dst[1] = start + 1 < line.size() ? line[start + 1] : ' ';
    dst[2] = '\0';
}

bool BlankCode(const char code[3]) { return code[0] == ' ' && code[1] == ' '; }

} // namespace

bool RinexMetReader::Probe() { return ProbeFirstLine('M', 1.0); }
int RinexMetReader::LabelId(const char* text) const { return MetLabelToId(text); }
int RinexMetReader::EndOfHeaderId() const { return kMetEndOfHeader; }

void RinexMetReader::ClearHeader()
{
    // The counts must go back with the header, or sensor lines parked from an earlier file would
    // be attached to the new one.
    header_ = RinexMetHeader();
    modelCount_ = 0;
    positionCount_ = 0;
}

bool RinexMetReader::KindLine(int id, const std::string& line)
{
    RinexMetHeader& h = header_;
    switch (id) {
    case kMetMarkerName:
        rnxtext::CopyField(h.markerName, sizeof h.markerName, line, 0, 60);
        h.flags |= RinexMetHeader::kMarkerName;
        break;
    case kMetMarkerNumber:
        rnxtext::CopyField(h.markerNumber, sizeof h.markerNumber, line, 0, 20);
        h.flags |= RinexMetHeader::kMarkerNumber;
        break;
    case kMetTypesOfObserv: {
        const double n = rnxtext::LeadingNumber(line);
        // The negated range also refuses NaN, and it keeps j inside sensors.
        if (!(n >= 1 && n <= kRinexMetMaxTypes)) return false;
        const int count = static_cast<int>(n);
        std::string cur = line;
        // Nine codes stand on a line, at columns 10, 16 and so on to 58. With 12 types, j = 9
        // reads a second line and starts at column 10 again.
        for (int j = 0; j < count; ++j) {
            if (j > 0 && j % 9 == 0 && ReadLine(&cur) != kLineOk) return false;
            CopyCode(h.sensors[j].code, cur, 10 + 6 * static_cast<std::size_t>(j % 9));
        }
        // Set after the last code was read, so a list cut short is not counted.
        h.typeCount = count;
        h.flags |= RinexMetHeader::kTypes;
        break;
    }
    case kMetSensorModTypeAcc: {
        h.flags |= RinexMetHeader::kSensorModel;
        if (modelCount_ >= kRinexMetMaxTypes) break;
        PendingSensorLine& p = models_[modelCount_];
        CopyCode(p.code, line, 57);
        // A line without a code names no sensor. The count stays, so the next line reuses the
        // slot, as it does after a refused line.
        if (BlankCode(p.code)) break;
        rnxtext::CopyField(p.model, sizeof p.model, line, 0, 20);
        rnxtext::CopyField(p.type, sizeof p.type, line, 20, 20);
        text::CheckedFields f;
        p.accuracy = f.Double(line, 46, 7);
        if (f.AllNumbers())
            ++modelCount_;
        else
            RefuseHeaderLine(line);
        break;
    }
    case kMetSensorPosXyzH: {
        h.flags |= RinexMetHeader::kSensorPosition;
        if (positionCount_ >= kRinexMetMaxTypes) break;
        PendingSensorLine& p = positions_[positionCount_];
        CopyCode(p.code, line, 57);
        if (BlankCode(p.code)) break;
        text::CheckedFields f;
        for (int k = 0; k < 4; ++k) p.position[k] = f.Double(line, 14 * static_cast<std::size_t>(k), 14);
        if (f.AllNumbers())
            ++positionCount_;
        else
            RefuseHeaderLine(line);
        break;
    }
    default: break;
    }
    return true;
}

void RinexMetReader::FinishHeader()
{
    RinexMetHeader& h = header_;
    // The first type with the code is taken; a parked line whose code is not among the types is
    // dropped.
    auto sensorOf = [&h](const char code[3]) -> RinexMetSensor* {
        for (int j = 0; j < h.typeCount; ++j)
            if (std::strcmp(h.sensors[j].code, code) == 0) return &h.sensors[j];
        return nullptr;
    };
    // Lines are applied in file order, so a later one for the same sensor replaces the earlier.
    for (int i = 0; i < modelCount_; ++i) {
        if (RinexMetSensor* s = sensorOf(models_[i].code)) {
            StrCopyN(s->model, models_[i].model, sizeof s->model);
            StrCopyN(s->type, models_[i].type, sizeof s->type);
            s->accuracy = models_[i].accuracy;
        }
    }
    for (int i = 0; i < positionCount_; ++i) {
        if (RinexMetSensor* s = sensorOf(positions_[i].code))
            for (int k = 0; k < 4; ++k) s->position[k] = positions_[i].position[k];
    }
}

int RinexMetReader::ReadRecord(RinexMetRecord* out)
{
    *out = RinexMetRecord();
    std::string line;
    LineResult r = ReadDataLine(&line, true);
    if (r != kLineOk) return RecordResult(r);
    std::size_t valueStart = 18;
    text::CheckedFields time;
    // Version 3 values start at column 21.
    if (header_.version >= 3.0) valueStart = 20;
    const DateColumns& date = header_.version >= 3.0 ? kVersion3Date : kVersion2Date;
    int* const fields[6] = {&out->year, &out->month, &out->day, &out->hour, &out->minute, &out->second};
    for (int k = 0; k < 6; ++k) *fields[k] = time.SmallInt(line, date.start[k], date.width[k]);
    text::CheckedFields values;
    const int n = header_.typeCount < 0 ? 0 : std::min(header_.typeCount, kRinexMetMaxTypes);
    // The first line carries up to 8 values after the date, later ones up to 10 from column 4: 20
    // types take three lines, the last with 2 values.
    const int onFirst = std::min(n, 8);
    for (int j = 0; j < onFirst; ++j)
        out->values[j] = values.Double(line, valueStart + 7 * static_cast<std::size_t>(j), 7);
    for (int j = onFirst; j < n; ++j) {
        const int k = (j - onFirst) % 10;
        if (k == 0) {
            r = ReadDataLine(&line, false);
            if (r != kLineOk) return RecordResult(r);
        }
        out->values[j] = values.Double(line, 4 + 7 * static_cast<std::size_t>(k), 7);
    }
    // Tested after the record's last line was taken, so the next call starts at the following
    // record even when this one is refused.
    if (!time.AllNumbers() || !values.AllNumbers())
        return RefuseRecord(rnxtext::RecordWhere("", out->year, out->month, out->day, out->hour, out->minute,
                                                 out->second, time.AllNumbers()));
    return kRecordOk;
}

bool GetMetFileDate(const char* path, int* dayOfYear, int* year)
{
    RinexMetReader reader;
    if (reader.Open(path) != RinexTextReader::kReady || reader.ReadHeader() != RinexTextReader::kHeaderValid ||
        reader.GetDataStart() < 1)
        return false;
    RinexMetRecord r;
    // Starting as refused enters the loop, which then passes over refused records until a good
    // one, the end or an error.
    int result = RinexTextReader::kRecordRefused;
    while (result == RinexTextReader::kRecordRefused) result = reader.ReadRecord(&r);
    if (result != RinexTextReader::kRecordOk) return false;
    if (r.month < 1 || r.month > 12 || r.day < 1 || r.day > 31) return false;
    const int y = rnxtext::FullYear(r.year);
    // Either output may be null when the caller does not want it.
    if (dayOfYear) *dayOfYear = DayOfYear(y, r.month, r.day);
    if (year) *year = y;
    return true;
}

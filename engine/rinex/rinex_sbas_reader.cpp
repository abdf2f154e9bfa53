#include "rinex/rinex_sbas_reader.h"

#include "foundation/calendar.h"
#include "foundation/text.h"
#include "records/rinex_labels.h"

namespace {

int Int(const std::string& line, std::size_t start, std::size_t width)
{
    return static_cast<int>(text::ReadInt(line, start, width));
}

constexpr int kBytesPerLine = 18;

} // namespace

bool SbasBReader::Probe() { return ProbeFirstLine('B', 2.0); }
int SbasBReader::LabelId(const char* text) const { return SbasLabelToId(text); }
int SbasBReader::EndOfHeaderId() const { return kSbasEndOfHeader; }

bool SbasBReader::KindLine(int id, const std::string& line)
{
    if (id == kSbasRecIndexTypeVers) {
        SbasBHeaderItem item;
        item.index = Int(line, 3, 3);
        rnxtext::CopyField(item.type, sizeof item.type, line, 20, 20);
        rnxtext::CopyField(item.version, sizeof item.version, line, 40, 20);
        header_.receivers.Add(item);
        header_.flags |= SbasBHeader::kReceiver;
    }
    return true;
}

int SbasBReader::ReadRecord(SbasBRecord* out)
{
    *out = SbasBRecord();
    std::string line;
    LineResult r = ReadDataLine(&line, true);
    if (r != kLineOk) return RecordResult(r);
    out->prn = Int(line, 0, 3);
    out->year = rnxtext::FullYear(Int(line, 3, 3));
    out->month = Int(line, 6, 3);
    out->day = Int(line, 9, 3);
    out->hour = Int(line, 12, 3);
    out->minute = Int(line, 15, 3);
    out->second = text::ReadDouble(line, 18, 5);
    rnxtext::CopyField(out->band, sizeof out->band, line, 25, 2);
    const int length = Int(line, 30, 3);
    out->channel = Int(line, 36, 3);
    rnxtext::CopyField(out->source, sizeof out->source, line, 42, 3);
    if (length < 1) return kRecordOk;

    // Every byte the length announces is read past; the record keeps the
    // first ones that fit its text.
    int kept = 0;
    for (int i = 0; i < length; ++i) {
        const int k = i % kBytesPerLine;
        if (k == 0) {
            r = ReadDataLine(&line, false);
            if (r != kLineOk) return RecordResult(r);
            if (i == 0) out->messageType = Int(line, 1, 3);
        }
        if (kept < SbasBRecord::kMaxMessageBytes) {
            const std::size_t col = 7 + 3 * static_cast<std::size_t>(k);
            out->message[2 * kept] = line[col];
            out->message[2 * kept + 1] = line[col + 1];
            ++kept;
        }
    }
    out->message[2 * kept] = '\0';
    return kRecordOk;
}

int GetSbasFileDate(const char* bFileName, int* dayOfYear, int* year)
{
    SbasBReader reader;
    if (reader.Open(bFileName) != RinexTextReader::kReady) return 0;
    if (reader.ReadHeader() != RinexTextReader::kHeaderValid) return 0;
    SbasBRecord rec;
    if (reader.ReadRecord(&rec) != RinexTextReader::kRecordOk) return 0;
    if (dayOfYear) *dayOfYear = DayOfYear(rec.year, rec.month, rec.day);
    if (year) *year = rec.year;
    return 1;
}

/*
 * Reads SBAS broadcast message files record by record, on top of the line input and header loop of
 * RinexTextReader. The hooks here give that base class the label table and keep the receiver lines
 * of the header. ReadRecord then parses one fixed-column record line and gathers the message bytes
 * from as many continuation lines as the announced length needs. GetSbasFileDate runs the whole
 * sequence of Open, ReadHeader and ReadRecord to date a file by its first record.
 */
#include "rinex/rinex_sbas_reader.h"

#include "foundation/calendar.h"
#include "foundation/text.h"
#include "records/rinex_labels.h"

namespace {

constexpr int kBytesPerLine = 18;

} // namespace

bool SbasBReader::Probe() { return ProbeFirstLine('B', 2.0); }
int SbasBReader::LabelId(const char* text) const { return SbasLabelToId(text); }
int SbasBReader::EndOfHeaderId() const { return kSbasEndOfHeader; }

bool SbasBReader::KindLine(int id, const std::string& line)
{
    if (id == kSbasRecIndexTypeVers) {
        SbasBHeaderItem item;
        item.index = static_cast<int>(text::ReadInt(line, 3, 3));
        rnxtext::CopyField(item.type, sizeof item.type, line, 20, 20);
        rnxtext::CopyField(item.version, sizeof item.version, line, 40, 20);
        header_.receivers.Add(item);
        header_.flags |= SbasBHeader::kReceiver;
    }
    // Other labels of the kind are passed over, so they never make the header invalid.
    return true;
}

int SbasBReader::ReadRecord(SbasBRecord* out)
{
    *out = SbasBRecord();
    std::string line;
    LineResult r = ReadDataLine(&line, true);
    if (r != kLineOk) return RecordResult(r);
    text::CheckedFields fields;
    out->prn = fields.SmallInt(line, 0, 3);
    out->year = rnxtext::FullYear(fields.SmallInt(line, 3, 3));
    out->month = fields.SmallInt(line, 6, 3);
    out->day = fields.SmallInt(line, 9, 3);
    out->hour = fields.SmallInt(line, 12, 3);
    out->minute = fields.SmallInt(line, 15, 3);
    out->second = fields.Double(line, 18, 5);
    // Taken before the later numeric fields are read, so a bad length or channel does not hide a
    // good time from the refusal report.
    const bool timeRead = fields.AllNumbers();
    rnxtext::CopyField(out->band, sizeof out->band, line, 25, 2);
    const int length = fields.SmallInt(line, 30, 3);
    out->channel = fields.SmallInt(line, 36, 3);
    rnxtext::CopyField(out->source, sizeof out->source, line, 42, 3);
    // A record with a field that is not a number is refused whole, after
    // its message lines where its length can still be read.
    auto refuse = [&] {
        const std::string where = rnxtext::RecordWhere("S" + text::Int(out->prn % 100, 2, true), out->year,
                                                       out->month, out->day, out->hour, out->minute, out->second,
                                                       timeRead);
        *out = SbasBRecord();
        return RefuseRecord(where);
    };
    if (length < 1) return fields.AllNumbers() ? kRecordOk : refuse();

    // Every byte the length announces is read past; the record keeps the
    // first ones that fit its text.
    int kept = 0;
    for (int i = 0; i < length; ++i) {
        // Counted from 0, byte 18 gives k = 0 and so fetches the second line; its digits stand at
        // columns 7 and 8, those of k = 17 at 58 and 59.
        const int k = i % kBytesPerLine;
        if (k == 0) {
            r = ReadDataLine(&line, false);
            if (r != kLineOk) return RecordResult(r);
            if (i == 0) out->messageType = fields.SmallInt(line, 1, 3);
        }
        if (kept < SbasBRecord::kMaxMessageBytes) {
            const std::size_t col = 7 + 3 * static_cast<std::size_t>(k);
            out->message[2 * kept] = line[col];
            out->message[2 * kept + 1] = line[col + 1];
            ++kept;
        }
    }
    // At most 128 bytes are kept, so the terminator lands at index 256 at the latest, the last
    // element of message.
    out->message[2 * kept] = '\0';
    return fields.AllNumbers() ? kRecordOk : refuse();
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

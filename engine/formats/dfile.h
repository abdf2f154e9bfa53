#pragma once

// The D-file: the tagged-text companion of the raw file set that records,
// over a receiver session, the site occupations and the other changes of the
// set-up.  Each change is a time line ("C <seconds>,<week>") followed by tag
// lines ("%FTR=", "%ANT=", ...).  One file may hold the sections of several
// receivers, each begun by a "%RID=" line with the receiver's serial number.
//
// DFileReader reads (through BufferedFile) or writes (through an unbuffered
// handle, one line at a time, CR LF ends), never both in one session.
// DFileRecordList is the time-ordered list of records that the session
// engine builds from the D-files of several receivers.
//
// Reading never trusts the text: lines longer than the reader's 255
// characters are read as two lines, fields are copied bounded, numbers are
// parsed without the C locale, and a field that is missing or not a number
// leaves its value as it was.

#include <cstdint>

#include "nep/obs_records.h"
#include "records/site.h"
#include "foundation/buffered_file.h"
#include "foundation/dyn_array.h"
#include "nep/gps_time.h"
#include "platform/platform.h"

// One record of a D-file: an occupation (reader) or a change (file set).
struct DFileRecord {
    // kind values ("%FTR=" kind); users of a DFileRecordList mark records to
    // pass over with kSkip.
    static constexpr int32_t kNewSite = 0;
    static constexpr int32_t kMoving = 1;
    static constexpr int32_t kEvent = 3;
    static constexpr int32_t kSkip = -1;

    static constexpr int kSiteNameSize = 11;     // 10 characters and a terminator
    static constexpr int kDescriptionSize = 21;  // 20 characters and a terminator
    static constexpr int kCommentSize = 256;

    GpsTime start;
    GpsTime end;              // start of the next record; invalid when unknown
    int32_t kind = kMoving;
    // Copies of the "%FTR=" kind set by the readers together with kind; the
    // list compares them when it merges neighbours, while users may rewrite
    // kind itself.
    int32_t kindCopy1 = kMoving;
    int32_t kindCopy2 = kMoving;
    SiteId site;
    bool hasInbCode = false;
    SiteId inbCode;           // "%INB=" code, kept beside the site identifier
    char siteName[kSiteNameSize] = {};
    char description[kDescriptionSize] = {};
    float ftrValue = 0.0f;    // fourth field of "%FTR="
    // "%ANT=" values in the units of ObsHeader.
    float slantHeight = 0.0f;
    float antennaRadius = 0.0f;
    float verticalHeight = 0.0f;
    float eccentricity = 0.0f;
    float eccentricityAzimuth = 0.0f;
    // "%MET=" values; the reader's defaults until a line gives others.
    float dryTemperature = 20.0f;
    float wetTemperature = 20.0f;
    float humidity = 50.0f;
    float pressure = 1010.0f;
    char comment[kCommentSize] = {};
    int32_t userIndex = -1;   // attached by users of a DFileRecordList

    DFileRecord();

    // Back to a record that says nothing (kind 1, "????", no texts, antenna
    // values 0, userIndex -1).  The times, the kind copies and the
    // meteorological values are kept: they carry over from record to record.
    void Reset();
};

// Common base of the reader and of the record list: the current record and
// the header texts of the receiver section.
class DFileReaderBase {
public:
    static constexpr int kTextSize = 256;

    DFileReaderBase();
    virtual ~DFileReaderBase();
    DFileReaderBase(const DFileReaderBase&) = delete;
    DFileReaderBase& operator=(const DFileReaderBase&) = delete;

    // Slots 0..2; the base answers false.
    virtual bool Rewind();
    virtual bool ReadNextRecord();
    virtual bool FindRecordAt(const GpsTime& t);

    // Empties the eight header texts.
    void ClearHeader();

    // For a reader: the record read last.  For a writer: the state of the
    // last site change written.
    DFileRecord current;
    char ridType[kTextSize];
    char ridVersion[kTextSize];
    char ridOptions[kTextSize];
    char ridSerial[kTextSize];     // the receiver whose lines count
    char aniType[kTextSize];
    char aniNumber[kTextSize];
    char oprCode[kTextSize];
    char oprObserver[kTextSize];
};

class DFileReader : public DFileReaderBase {
public:
    static constexpr int kLineSize = 256;   // 255 characters a line

    // A closed reader.
    DFileReader();
    // Opens name and reads its version (0 when it cannot be read).
    explicit DFileReader(const char* name);
    // Closes what is open, the write handle too: lines are written unbuffered,
    // so nothing is lost by it.
    ~DFileReader() override;

    // ---- reading ----

    // fileName := name, then Reopen.
    int Open(const char* name);
    // (Re)opens fileName and reads the version: 0 when the file cannot be
    // opened or is no D-file (no "%RID=" line), -1 for a D-file without a
    // "%VER=" line (valid), else the "%VER=" value.
    int Reopen();
    // Current record back to nothing, version unread, meteorological values
    // back to the defaults (20, 20, 50, 1010).
    void Reset();
    // The version, read once; the first "%RID=", "%ANI=", "%OPR=" and "%MET="
    // lines fill the header texts and the meteorological values.  0 means
    // "no D-file".
    int ReadVersion();

    // Back to the first occupation record (read into current).  True.
    bool Rewind() override;
    // The next occupation record of the current receiver.  A record begins at
    // the last time line before an "%FTR=" line and ends where the next one
    // begins; the last record of a receiver has an invalid end.  False after
    // the last record or for a file of version 0.
    bool ReadNextRecord() override;
    // Makes current the record with start <= t < end.  The last record of a
    // receiver, whose end is unknown, is never found.
    bool FindRecordAt(const GpsTime& t) override;

    // Opens name and fills the header parts of the receiver the header names:
    // with header flag 0x20 the first "%RID=" section whose serial equals
    // header.receiverNumber (first 20 characters, case ignored) or is empty;
    // without it the first section.  Sets receiver (0x20, the number itself is
    // kept), antenna identity (0x40), operator (0x80) and meteorological
    // values (0x8) from the first such lines of that section.  False when the
    // file cannot be opened or holds no matching section.
    bool OpenForHeader(const char* name, ObsHeader& header);
    // Reads the next change record (every valid time line of the current
    // receiver begins one) and sets in changes the parts it changes: 0x1 its
    // time, 0x2 marker ("%FTR="), 0x400 site text ("%INB="), 0x20 receiver,
    // 0x40 antenna identity, 0x80 operator, 0x4 antenna values, 0x8
    // meteorology, 0x10 comment.  Tag lines count only within a section of
    // the receiver changes.receiverNumber names (or one without serial); the
    // sections of other receivers are passed over wherever they stand, and
    // their lines change nothing.  The flags word is not
    // cleared here.  False when no change record remains.
    bool ReadNextChange(ObsHeader& changes);

    // Closes the file being read and the file being written.
    void Close();

    // ---- writing ----
    // Every write is checked.  After the first failed write nothing more is
    // written and HasWriteError stays true until the next Create; the
    // operations that return bool say false for a line not written.  A line
    // is cut to the 255 characters a reader takes, so that no rest of it can
    // be read back as a line of its own.

    // Makes name anew (replacing a file that exists) and writes the session's
    // first lines: "%VER=1", "%RID=", the first time line, "%FTR=", and with
    // flags 0x40 / 0x4 "%ANI=" / "%ANT=".  False when the file cannot be made
    // or a line cannot be written.
    bool Create(const char* name, const ObsHeader& header);
    // The lines of a site change by the header's flags (0x1 time, 0x2
    // "%FTR=", 0x40 "%ANI=", 0x4 "%ANT="); nothing when its time and marker
    // kind equal those of the session's start.  False only when a write
    // failed; without an open output nothing is written and the answer is true.
    bool WriteChange(const ObsHeader& header);
    bool WriteTimeLine(int week, double seconds);
    // The name is cut to 10 characters; kind 3 writes "%FTR=3", any other
    // non-zero kind "%FTR=1", 0 "%FTR=0"; number (optional) ends the line.
    bool WriteFtrLine(int kind, const char* name, const char* number);
    // Texts are stored trimmed (ridType ...) and written trimmed.
    bool WriteRidLine(const char* type, const char* version, const char* options, const char* serial);
    bool WriteAniLine(const char* type, const char* number);
    bool WriteOprLine(const char* code, const char* observer);
    bool WriteAntLine(double slantHeight, double antennaRadius, double verticalHeight, double eccentricity,
                      double eccentricityAzimuth);
    bool WriteMetLine(double dryTemperature, double wetTemperature, double humidity, double pressure);
    bool WriteCmtLine(const char* text);

    bool IsWriting() const { return writeHandle_ != plat::kInvalidHandle; }
    bool HasWriteError() const { return writeError_; }

    const char* FileName() const { return fileName_.c_str(); }
    int Version() const { return version_; }

private:
    bool SetFileName(const char* name);
    // Reads the next line into line_ (CR dropped); lineStart := its offset.
    bool NextLine(int32_t* lineStart);
    void Restore();
    // The header tags of a file, from its start: each line with a "%VER="
    // hands its value to onTag first, then the line's first receiver,
    // antenna, operator or met tag.  onTag(tag, value) answers false to stop.
    // The read position goes back to the file's start.
    template <class OnTag>
    void WalkHeaderTags(OnTag onTag);
    // From the current record's first line: follows the "%RID=" sections,
    // sets nextRecordPos_ (the last time line of this receiver seen, or the
    // first section of another) and current.end (that time line), and hands
    // every other line of this receiver to onLine (the time of a valid time
    // line, else null).  True when onLine answers true: the record's end is
    // found.  The read position goes back to the record.  byChange: only the
    // sections of ridSerial count, wherever they stand, and the next record
    // is always this receiver's next time line (none at the end of the file).
    template <class OnLine>
    bool WalkRecordLines(bool byChange, OnLine onLine);
    bool FindRecordEnd();
    bool FindNextChange();
    // Moves to the next record and finds its end, by occupation or by
    // change; false when no record remains.
    bool BeginNextRecord(bool byChange);
    // Serial of a "%RID=" value with four fields (own file name for an empty
    // one); false when the line has fewer fields.
    bool RidLineSerial(const char* value, char* serial) const;
    void ReadRidTexts(const char* value, bool emptyFirst, bool ownNameForEmptySerial);
    bool WriteLine(const char* text);

    BufferedFile file_;
    int32_t recordPos_ = 0;       // offset of the current record's first line
    int32_t nextRecordPos_ = 0;   // offset of the next record; 0 before the first, -1 none
    std::string fileName_;
    char line_[kLineSize] = {};
    int32_t version_ = -1;        // -1 unread, 0 no D-file, else "%VER="
    plat::FileHandle writeHandle_ = plat::kInvalidHandle;
    bool writeError_ = false;
};

// Time-ordered records of one receiver, built from the records of several
// readers.  The list owns its records: it deletes those it merges or drops
// and, in its destructor, all that remain.
class DFileRecordList : public DFileReaderBase {
public:
    DFileRecordList();
    ~DFileRecordList() override;

    // Slots: Rewind is First, ReadNextRecord is Next, FindRecordAt is always false.
    bool Rewind() override { return First(); }
    bool ReadNextRecord() override { return Next(); }
    bool FindRecordAt(const GpsTime&) override { return false; }

    // cursor := 0; current := a copy of the first record; false (current
    // unchanged) when the list is empty.
    bool First();
    // The next record into current; false at the end (the cursor still moves).
    bool Next();

    // Takes ownership of r and files it by start time: a record that starts
    // where the last one ends continues it when both are of the same site and
    // kind (or both are marked to pass over) and the two become one; a record
    // whose end equals its start is dropped; a record that starts before
    // others is inserted before the first that starts later, and the ends of
    // its neighbours are fitted to it.
    void Insert(DFileRecord* r);
    // The eight header texts := those of other.
    void CopyHeader(const DFileReaderBase& other);
    // CopyHeader, current := reader's current, Insert of a copy of it.
    void AddFromReader(const DFileReaderBase& reader);
    // Closes gaps: a record's predecessor ends where the record starts.
    void LinkRecordTimes();

    int32_t Count() const { return records.Count(); }
    DFileRecord* At(int32_t i) { return (i >= 0 && i < records.Count()) ? records[i] : nullptr; }

    DynArray<DFileRecord*> records;
    int32_t cursor = 0;
};

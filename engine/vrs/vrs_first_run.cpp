// The first-run files: writing in pass 1, the event file read in step with
// the epochs and the fixed file loaded in pass 2.

#include "vrs/vrs_first_run.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "foundation/byte_order.h"
#include "platform/platform.h"
#include "vrs/vrs_check.h"
#include "vrs/vrs_log.h"

namespace {

// Stores the ambiguity removals and fixed integers of a first pass and brings them back in the
// second. BeginEpoch has to come first in each epoch: it sets the time stamped on what is written,
// closes the previous event block, or reads at most one block when reading. Replayed events raise
// the same counters the writer raised, so the counts tell the lifetimes of an ambiguity apart in
// both passes. The fixed file is loaded whole when the second pass is set, and TakeRecord later
// unpacks single records from that index.
constexpr std::uint8_t kTypeL1 = 1;
constexpr std::uint8_t kTypeL2 = 2;
constexpr std::size_t kReadChunk = 1 << 16;

using FixedRecordBytes = std::array<std::uint8_t, VrsFixedRecordSize(kVrsMaxBases, kVrsSatCount)>;

void PutTime(le::Writer& w, const GpsTime& t)
{
    w.Put(static_cast<std::int32_t>(t.GetWeek()));
    w.Put(t.GetSecOfWeek());
}

// Bases with a set, and the union of all sets: the shape of a record's
// entries.
struct FixedShape {
    std::uint32_t bases = 0;
    VrsSatSet sats;
    // Entries form a full grid of bases and satellites, fixed or not. Base 0 with {3, 5} and base
    // 2 with {5, 9} give two bases and the union {3, 5, 9}: six entries for four fixes.
    int Count() const { return BitCount32(bases) * sats.Count(); }
};

// Entries carry no base or satellite number, so the writer, the loader and TakeRecord must all
// derive the grid from the sets with this function.
FixedShape ShapeOf(const VrsSatSet setL1[kVrsMaxBases], const VrsSatSet setL2[kVrsMaxBases])
{
    FixedShape shape;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (!setL1[b].Empty() || !setL2[b].Empty()) shape.bases |= 1u << b;
        shape.sats |= setL1[b];
        shape.sats |= setL2[b];
    }
    return shape;
}

// Seconds from t to (week, seconds); weeks in double, so that no week read
// from a damaged file can overflow.
double SecondsFrom(std::int32_t week, double seconds, const GpsTime& t)
{
    // Positive when the given time is later than t. Week 2000, second 10 against week 1999, second
    // 604790 gives 604800 - 604780 = 20.
    return (static_cast<double>(week) - t.GetWeek()) * GpsTime::kSecondsPerWeek + (seconds - t.GetSecOfWeek());
}

}  // namespace

// Leaves writeFailed_ alone, because SetPass calls this before pass 2 and OpenForReading still has
// to know how pass 1 ended.
void VrsFirstRun::Clear()
{
    eventFile_.Close();
    fixedFile_.Close();
    runTime = GpsTime();
    std::memset(eventCountL1, 0, sizeof eventCountL1);
    std::memset(eventCountL2, 0, sizeof eventCountL2);
    epochOpen = false;
    whatToDo = 0;
    eventsEnded_ = false;
    fixedRecords.clear();
    fixedEntries.clear();
    readAheadStart = 0;
}

void VrsFirstRun::SetPass(int pass, const std::string& folder)
{
    // Comes first so that files still open from an earlier pass are closed before they are
    // reopened or removed.
    Clear();
    eventPath_ = plat::JoinPath(folder, kVrsEventFileName);
    fixedPath_ = plat::JoinPath(folder, kVrsFixedFileName);
    if (pass == kVrsWriteRun) {
        whatToDo = kVrsWriteRun;
        OpenForWriting();
    } else if (pass == kVrsReadRun) {
        whatToDo = kVrsReadRun;
        OpenForReading();
    } else if (pass == 0) {
        plat::RemoveFile(eventPath_);
        plat::RemoveFile(fixedPath_);
    }
}

void VrsFirstRun::OpenForWriting()
{
    // Reset before the files are created; a flag left from an earlier run would keep
    // AbandonWriting from logging a new failure.
    writeFailed_ = false;
    if (!eventFile_.Create(eventPath_.c_str()) || !fixedFile_.Create(fixedPath_.c_str())) AbandonWriting();
}

void VrsFirstRun::OpenForReading()
{
    // What a failed pass 1 left is not read: pass 2 holds nothing.
    if (writeFailed_) return;
    // The result needs no test here: BeginEpoch checks whether the file is open and returns 0 if
    // not.
    eventFile_.OpenRead(eventPath_.c_str());
    if (fixedFile_.OpenRead(fixedPath_.c_str())) LoadFixedFile(fixedFile_);
}

void VrsFirstRun::AbandonWriting()
{
    eventFile_.Close();
    fixedFile_.Close();
    plat::RemoveFile(eventPath_);
    plat::RemoveFile(fixedPath_);
    // Closing and removing may be repeated, but the error is logged just once for the run.
    if (writeFailed_) return;
    writeFailed_ = true;
    const std::string folder = plat::FolderOf(eventPath_);
    VrsLogError(VrsFormat("\nFirst-run files cannot be written in %s: the second pass fixes nothing\n",
                          folder.empty() ? "." : folder.c_str()));
}

void VrsFirstRun::WriteBytes(VrsRecordFile& file, const std::uint8_t* bytes, std::size_t n)
{
    if (!file.Write(bytes, n)) AbandonWriting();
}

int VrsFirstRun::BeginEpoch(const GpsTime& t)
{
    if (!eventFile_.IsOpen()) return 0;
    // The mark belongs to the previous epoch and is written only if that epoch had an event;
    // epochs without events leave no trace in the file.
    if (whatToDo == kVrsWriteRun && epochOpen) WriteBytes(eventFile_, &kVrsEventEndMark, 1);
    runTime = t;
    epochOpen = false;
    if (whatToDo == kVrsReadRun && !eventsEnded_) ReadEventBlock(t);
    return whatToDo;
}

void VrsFirstRun::WriteEvent(int svId, int recNum, int type)
{
    VRS_CHECK(whatToDo == kVrsWriteRun, "whatToDo == WRITE_RUN", kVrsFirstRunUnit, 74);
    VRS_CHECK(type == kTypeL1 || type == kTypeL2, "c == 1 || c == 2", kVrsFirstRunUnit, 42);
    VRS_CHECK(recNum >= 0 && recNum < kVrsMaxBases, "recNum < MAX_BASE_TO_PROCESS", kVrsFirstRunUnit, 49);
    VRS_CHECK(svId >= 0 && svId < kVrsSatCount, "svId < TOT_NUM", kVrsFirstRunUnit, 50);
    if (!eventFile_.IsWriting()) return;
    std::int16_t& count = (type == kTypeL1 ? eventCountL1 : eventCountL2)[recNum][svId];
    // The count numbers the lifetimes of this ambiguity; WriteFixedDD stores its current value
    // beside each integer.
    count = static_cast<std::int16_t>(count + 1);
    std::uint8_t bytes[VrsEventBlockSize(1)];
    le::Writer w(bytes);
    // Only the first event of an epoch carries the time, in the same write as the event, so no
    // header is written by itself. Three events take 15 + 3 + 3 bytes, and the end mark one more.
    if (!epochOpen) PutTime(w, runTime);
    w.Put(static_cast<std::uint8_t>(type));
    w.Put(static_cast<std::uint8_t>(recNum));
    w.Put(static_cast<std::uint8_t>(svId));
    epochOpen = true;
    WriteBytes(eventFile_, bytes, static_cast<std::size_t>(w.Position() - bytes));
}

void VrsFirstRun::WriteFixedDD(const VrsSatSet fixedL1[kVrsMaxBases], const VrsSatSet fixedL2[kVrsMaxBases],
                               const VrsIntRow intL1[kVrsMaxBases], const VrsIntRow intL2[kVrsMaxBases])
{
    VRS_CHECK(whatToDo == kVrsWriteRun, "whatToDo == WRITE_RUN", kVrsFirstRunUnit, 101);
    if (!fixedFile_.IsWriting()) return;
    // Sized for all bases and satellites; only the part filled up to the writer's position goes to
    // the file.
    FixedRecordBytes bytes;
    le::Writer w(bytes.data());
    PutTime(w, runTime);
    for (int b = 0; b < kVrsMaxBases; ++b) {
        w.Put(static_cast<std::uint32_t>(fixedL1[b].lo));
        w.Put(static_cast<std::uint32_t>(fixedL1[b].hi));
        w.Put(static_cast<std::uint32_t>(fixedL2[b].lo));
        w.Put(static_cast<std::uint32_t>(fixedL2[b].hi));
    }
    // The sets went out before any entry, since a reader needs them to know how many entries
    // follow and whose they are.
    const FixedShape shape = ShapeOf(fixedL1, fixedL2);
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (((shape.bases >> b) & 1u) == 0) continue;
        for (int s = 0; s < kVrsSatCount; ++s) {
            if (!shape.sats.Contains(s)) continue;
            w.Put(eventCountL1[b][s]);
            w.Put(eventCountL2[b][s]);
            w.Put(static_cast<std::int32_t>(intL1[b][s]));
            w.Put(static_cast<std::int32_t>(intL2[b][s]));
        }
    }
    WriteBytes(fixedFile_, bytes.data(), static_cast<std::size_t>(w.Position() - bytes.data()));
}

// ---------------------------------------------------------------- pass 2

void VrsFirstRun::EndEventReading(std::int64_t at, const char* why)
{
    // Stops BeginEpoch from reading further blocks. The file stays open, so the pass itself goes
    // on.
    eventsEnded_ = true;
    VrsLogError(VrsFormat("\nFirst-run event file %s at byte %lld: the events from there on are ignored\n", why,
                          static_cast<long long>(at)));
}

// One block, unless it belongs to a later epoch: the reading keeps step with
// the epochs even when several blocks are pending.
void VrsFirstRun::ReadEventBlock(const GpsTime& t)
{
    const std::int64_t start = eventFile_.Position();
    std::uint8_t header[kVrsRunTimeSize];
    const std::int64_t got = eventFile_.Read(header, sizeof header);
    // Nothing left at a block boundary is the normal end of the file, not damage.
    if (got == 0) return;
    if (got != static_cast<std::int64_t>(sizeof header)) return EndEventReading(start, "cut in a block header");
    le::Reader r(header);
    const auto week = r.Get<std::int32_t>();
    const auto seconds = r.Get<double>();
    // A block stamped 120 s met at epoch 90 s is 30 s ahead, so the position goes back to its
    // start and it is tried again at the next epoch. Blocks at or before t are taken.
    if (SecondsFrom(week, seconds, t) > 0.0) {
        if (!eventFile_.Seek(start)) EndEventReading(start, "cannot be positioned");
        return;
    }
    for (bool first = true;; first = false) {
        const EventStep step = ReadEvent(first);
        if (step != EventStep::Event) return;
    }
}

VrsFirstRun::EventStep VrsFirstRun::ReadEvent(bool first)
{
    const std::int64_t at = eventFile_.Position();
    std::uint8_t bytes[kVrsEventSize];
    // The type is read alone because an end mark is a single byte with nothing after it.
    const std::int64_t got = eventFile_.Read(bytes, 1);
    // The last block of a run has no end mark; a header alone was never written.
    if (got == 0 && !first) return EventStep::End;
    if (got != 1) {
        EndEventReading(at, "cut after a block header");
        return EventStep::Damage;
    }
    if (bytes[0] == kVrsEventEndMark) return EventStep::EndMark;
    if (bytes[0] != kTypeL1 && bytes[0] != kTypeL2) {
        EndEventReading(at, "has a bad event type");
        return EventStep::Damage;
    }
    if (eventFile_.Read(bytes + 1, 2) != 2) {
        EndEventReading(at, "cut in an event");
        return EventStep::Damage;
    }
    const int recNum = bytes[1], svId = bytes[2];
    // The bytes are unsigned, so an upper bound is enough to protect the table indexing below.
    if (recNum >= kVrsMaxBases || svId >= kVrsSatCount) {
        EndEventReading(at, "has a base or satellite out of range");
        return EventStep::Damage;
    }
    const bool l1 = bytes[0] == kTypeL1;
    std::int16_t& count = (l1 ? eventCountL1 : eventCountL2)[recNum][svId];
    // Counts as WriteEvent did. The removal starts a new lifetime, so a held fix or a rejection
    // from the old one no longer applies and is dropped.
    count = static_cast<std::int16_t>(count + 1);
    (l1 ? mergedL1 : mergedL2)[recNum].Remove(svId);
    (l1 ? rejectL1 : rejectL2)[recNum].Remove(svId);
    return EventStep::Event;
}

// Loads the records once; the read-ahead walks them at every epoch.  A cut
// record ends the load with one error, the records before it stay.
void VrsFirstRun::LoadFixedFile(VrsRecordFile& file)
{
    std::vector<std::uint8_t> bytes;
    for (;;) {
        const std::size_t have = bytes.size();
        bytes.resize(have + kReadChunk);
        const std::int64_t got = file.Read(bytes.data() + have, kReadChunk);
        // Trims the buffer to what arrived: a read of 1000 bytes leaves have + 1000, and a failed
        // read counts as zero.
        bytes.resize(have + static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
        if (got <= 0) break;
    }
    file.Close();
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Too short for the time and the sets. A file that ends exactly on a record leaves the
        // loop by its condition instead, and no error is logged.
        if (bytes.size() - at < kVrsRunTimeSize + kVrsFixedSetsSize) break;
        le::Reader r(bytes.data() + at);
        FixedRecord record;
        record.week = r.Get<std::int32_t>();
        record.seconds = r.Get<double>();
        for (int b = 0; b < kVrsMaxBases; ++b) {
            record.setL1[b].lo = r.Get<std::uint32_t>();
            record.setL1[b].hi = r.Get<std::uint32_t>();
            record.setL2[b].lo = r.Get<std::uint32_t>();
            record.setL2[b].hi = r.Get<std::uint32_t>();
        }
        const int n = ShapeOf(record.setL1, record.setL2).Count();
        // Checked before any entry is read, so none is taken from beyond the buffer. With n = 6
        // the record needs 268 + 72 = 340 bytes.
        if (bytes.size() - at < VrsFixedRecordSize(n, 1)) break;
        // An index rather than a pointer, since fixedEntries may move its storage as it grows.
        record.firstEntry = fixedEntries.size();
        for (int i = 0; i < n; ++i) {
            FixedEntry e;
            e.countL1 = r.Get<std::int16_t>();
            e.countL2 = r.Get<std::int16_t>();
            e.intL1 = r.Get<std::int32_t>();
            e.intL2 = r.Get<std::int32_t>();
            fixedEntries.push_back(e);
        }
        fixedRecords.push_back(record);
        at += VrsFixedRecordSize(n, 1);
    }
    if (at < bytes.size())
        VrsLogError(VrsFormat("\nFirst-run fixed-ambiguity file cut in a record at byte %lld: the records from "
                              "there on are ignored\n",
                              static_cast<long long>(at)));
}

// Walks the entries in the order they were written. Pairs outside the record's grid keep the
// values of an earlier record, so counts and integers mean something only where recordL1 or
// recordL2 holds the satellite.
void VrsFirstRun::TakeRecord(std::size_t i)
{
    const FixedRecord& record = fixedRecords[i];
    std::copy(std::begin(record.setL1), std::end(record.setL1), recordL1);
    std::copy(std::begin(record.setL2), std::end(record.setL2), recordL2);
    const FixedShape shape = ShapeOf(record.setL1, record.setL2);
    std::size_t e = record.firstEntry;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (((shape.bases >> b) & 1u) == 0) continue;
        for (int s = 0; s < kVrsSatCount; ++s) {
            if (!shape.sats.Contains(s)) continue;
            const FixedEntry& entry = fixedEntries[e++];
            recordCountL1[b][s] = entry.countL1;
            recordCountL2[b][s] = entry.countL2;
            recordIntL1[b][s] = entry.intL1;
            recordIntL2[b][s] = entry.intL2;
        }
    }
}

double VrsFirstRun::FixedRecord::SecondsAfter(const GpsTime& t) const
{
    // Positive for a record later than t, negative for an earlier one.
    return SecondsFrom(week, seconds, t);
}

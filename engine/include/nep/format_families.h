#pragma once

// The format families a conversion job reads and writes, one entry each:
// what the job, the factory and the hosts know of a family.  Building a
// family fills its entry (its file object, its probes, its traits) and gives
// the job its output branch; nothing else branches on the family.

#include <array>
#include <string>

#include "nep/export.h"
#include "nep/status.h"

class FormatConverter;
class FormatConverterJob;
class FormatFile;

// How a family derives the names of a set that still hold the placeholder.
enum class FamilyNaming : int {
    kLetterLast,    // the last character of the first given name becomes the slot's letter
    kLetterFirst,   // the first character of the file name becomes the slot's letter
    kSingleFile,    // one file, named from another family's name
};

// A stage percentage of the set's input: base + scale · (share of the input read).
struct ProgressShape {
    float base;
    float scale;
};

struct FormatFamily {
    using Names = std::array<std::string, 6>;

    // Its name on command lines.
    const char* name;
    // The job's DataFormat code; also its factory kind.
    int format;
    // NepFileType of each of the six names of a set; -1 for none.
    int slotTypes[6];
    // The slot that holds files of a type; -1 when the family has none.
    int SlotOf(int type) const
    {
        for (int k = 0; k < 6; ++k)
            if (slotTypes[k] == type) return k;
        return -1;
    }
    bool canInput;
    bool canOutput;

    // Its file object; null while the family has no reader and writer.
    FormatFile* (*make)();
    // The file types its probes answer, each with the status answered while
    // the family cannot make a file object.
    struct Probe {
        int fileType;
        int cannotOpen;
    };
    Probe probes[8];
    int probeCount;
    // The status of a run that needs the family's file object and has none.
    int unbuiltStatus;

    // The job's branch that writes a set in this family; null: none.
    int (FormatConverterJob::*outputBranch)(int set, bool* stop);
    // The job's run when input and output are this family (file splitting);
    // null: the run does nothing and answers 0.
    int (FormatConverterJob::*sameFormatRun)();

    // Output switches: the names hosts give them and the job's setter; none
    // for a family written as one file.
    const char* switchNames[6];
    void (*setSwitches)(FormatConverter& job, const bool on[6]);
    // A host's default for each switch: on when the input names a file of
    // one of these types (-1 ends a list); on when the input family has none
    // of them.
    int switchSources[6][4];

    // Naming of derived names.
    FamilyNaming naming;
    // Letter of each derived slot (0: the slot is not derived).
    char slotLetters[6];
    // Letter of its main file when named from a RINEX observation name by
    // the raw-set template (0: not named that way).
    char templateLetter;
    // Input side: companions named from the main file (e.g. .obs -> .nav,
    // .met) while all other slots are free; may be null.
    void (*mainCompanions)(Names& in);
    // Input side: a companion looked for under another name when the
    // derived one is not on disk; returns the name on disk or "".
    std::string (*companionFallback)(int slot, const std::string& derived, const Names& in);
    // Output side: slots its writer names itself (bit per slot), left empty.
    unsigned writerNamedSlots;
    // As input: its main file names a single-file output from its date.
    bool namesOutputsFromDate;
    // As input: a missing main file is dropped when the output is a single file.
    bool dropsMissingMainForSingleOutput;

    // Traits of the family as input of a run.
    struct InputTraits {
        ProgressShape open, epochs, statisticsOpen, statisticsScan;
        // Reads always with the full pre-scan.
        bool fullScan;
        // Shows the statistics pre-scan as stages of its own, and a header
        // without a marker starts a new site then.
        bool statisticsStages;
        // A moving marker of the input starts a new site in the output.
        bool movingMarkerStartsSite;
        // The antenna record of its header is not carried to a raw set.
        bool dropsAntennaToRawSet;
        // Its epochs carry only observations: the raw set's epoch data kinds
        // are reset to 'W'.
        bool observationsOnly;
        // The span of the navigation outputs is the input's time span.
        bool navigationSpanFromInput;
        // The E-file of a raw-set output starts at the first epoch.
        bool ephemerisFromFirstEpoch;
        // Approximate positions weight the codes and mark rejected ones.
        bool weightedPositions;
        // Whether a file comes from a handheld receiver (phases dropped);
        // null: never.
        bool (*handheld)(FormatFile& input);
        // Its ephemerides and other companion data reach no output: hosts
        // ask only for the observation outputs by default.
        bool keepsNavigation = false;
        // Writes the raw B-file name of a main file of the family into out
        // (14 bytes); null: its outputs are named by the job's rules.
        void (*rawNameTemplate)(const char* mainName, char* out) = nullptr;
        // Epoch-data kinds its epochs carry into a container (null: its own).
        const char* containerEpochData = nullptr;
        // Its version-2 type list becomes per-system lists in a container.
        bool containerTypesFromSingleList = false;
    } input;
    // As output: the SBAS conversion reports a stage of its own.
    bool reportsSbasStage;
    // As output: the status of a slot's file that cannot be made, also when it
    // exists and may not be replaced.
    int outputOpenStatus[6] = {kStatusWriteError, kStatusWriteError, kStatusWriteError,
                               kStatusWriteError, kStatusWriteError, kStatusWriteError};
    // The job's output switches, the counterpart of setSwitches; null: all on.
    void (*getSwitches)(FormatConverter& job, bool on[6]) = nullptr;
    // As output: slots (bit per slot) of a file that every set of a day
    // shares (the raw set's ION-file).  One that exists holds the day's
    // record already: the run keeps it and says so when it differs, and it
    // does not count as an existing output that stops a set.
    unsigned dayFileSlots = 0;
    // As output: slots whose writer says on the run's log that their source
    // gave nothing (the E-file without navigation data); hosts leave them on
    // when the input names no source, so that the run can say so.
    unsigned reportsMissingSource = 0;
};

// The entry of a DataFormat code, or of a command-line name; null for none.
NEP_API const FormatFamily* FindFormatFamily(int format);
NEP_API const FormatFamily* FindFormatFamilyByName(const char* name);
// Every entry, in DataFormat order.
NEP_API const FormatFamily* FormatFamilies(int* count);

// A new file object of the family of a DataFormat code (also the factory's
// file kinds); null when the family has none.
FormatFile* MakeFormatFile(int format);
// A probe of one file type by the family that answers it.
int ProbeFormatFile(int fileType, const char* path);

// An input companion exists when its folder holds it, letter case ignored;
// the name as it stands on disk, or "".
std::string ExistingCompanion(const std::string& path);

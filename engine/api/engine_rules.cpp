/*
 * Answers single questions about positions, product files and option folders with the engine's own
 * readers and rules, without doing a run. Each entry point tests its pointers first, writes its
 * answer through them and returns a NEP_RULE_ status. For passes and mask, an option set starts
 * with its defaults and ReadOptionSet lays the file's lines over them; the base position has a
 * reader of its own.
 */
#include "nep/engine_rules.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "foundation/geodesy.h"
#include "foundation/precise_files.h"
#include "models/engine_options.h"
#include "models/option_file.h"
#include "passes/pass_list.h"
#include "platform/platform.h"

namespace {

// Reads the option set's file as a run would, without the run's message for
// a file that is not there (the defaults hold then, as they do without a
// folder).
int ReadOptionSet(const char* folder, OptionFile& set)
{
    if (*folder == '\0') return NEP_RULE_OK;
    const plat::PathKind kind = plat::KindOf(set.Path());
    if (kind == plat::PathKind::kNone) return NEP_RULE_OK;
    if (kind != plat::PathKind::kRegular) return NEP_RULE_NOT_READABLE;
    std::ifstream in(set.Path(), std::ios::binary);
    if (!in) return NEP_RULE_NOT_READABLE;
    // Reading stops at the first refused line; values taken from earlier lines stay in the set.
    for (std::string line; std::getline(in, line);)
        if (!set.ReadLine(line).empty()) return NEP_RULE_REFUSED_VALUE;
    // The loop also ends at the normal end of the file; bad() singles out a real read error.
    return in.bad() ? NEP_RULE_NOT_READABLE : NEP_RULE_OK;
}

std::string InFolder(const char* folder, const char* file)
{
    return (std::filesystem::path(folder) / file).string();
}

} // namespace

int NepGeodeticPosition(const double xyz[3], double llh[3])
{
    if (xyz == nullptr || llh == nullptr) return NEP_RULE_MISSING_ARGUMENT;
    // One NaN or infinite coordinate turns the whole result into NaN, so the caller isn't left
    // with an old position.
    if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2])) {
        llh[0] = llh[1] = llh[2] = std::numeric_limits<double>::quiet_NaN();
        return NEP_RULE_NOT_FINITE;
    }
    EcefToGeodeticWgs84(xyz, llh);
    return NEP_RULE_OK;
}

int NepProductFileKind(const char* path, int* kind)
{
    if (path == nullptr || kind == nullptr) return NEP_RULE_MISSING_ARGUMENT;
    *kind = NEP_PRODUCT_OTHER;
    if (plat::KindOf(path) != plat::PathKind::kRegular) return NEP_RULE_NOT_READABLE;
    std::ifstream in(path, std::ios::binary);
    if (!in) return NEP_RULE_NOT_READABLE;
    std::string first;
    std::getline(in, first);
    if (IsSp3FirstLine(first)) *kind = NEP_PRODUCT_SP3;
    else if (IsRinexClockFirstLine(first)) *kind = NEP_PRODUCT_RINEX_CLOCK;
    return NEP_RULE_OK;
}

int NepOptionFolderPasses(const char* iniFolder, NepPassList* out, int outSize)
{
    if (iniFolder == nullptr || out == nullptr) return NEP_RULE_MISSING_ARGUMENT;
    if (outSize < static_cast<int>(sizeof(NepPassList))) return NEP_RULE_SHORT_BUFFER;
    NepIniOptions nep(InFolder(iniFolder, "nep.ini"));
    const int status = ReadOptionSet(iniFolder, nep);
    const int passes = BoundedPassCount(nep.numberOfRuns);
    *out = NepPassList{};
    out->passCount = passes;
    // Later passes overwrite earlier ones, so each field ends with the highest index of its
    // direction: forward, backward, forward would give lastForward 2 and lastBackward 1. The list
    // is filled even when status reports a failed read.
    for (int pass = 0; pass < passes; ++pass)
        (DirectionOfPass(pass) == PassDirection::Backward ? out->lastBackward : out->lastForward) = pass;
    return status;
}

int NepOptionFolderMask(const char* iniFolder, int* maskDegrees)
{
    if (iniFolder == nullptr || maskDegrees == nullptr) return NEP_RULE_MISSING_ARGUMENT;
    MainIniOptions main(InFolder(iniFolder, "main.ini"));
    // As with the passes, the mask is delivered whatever the status; after a failure it is the
    // value the set held when reading stopped.
    const int status = ReadOptionSet(iniFolder, main);
    *maskDegrees = main.values.elevationMask;
    return status;
}

int NepOptionFolderBasePosition(const char* iniFolder, double xyz[3], int* found, char* why, int whySize)
{
    if (iniFolder == nullptr || xyz == nullptr || found == nullptr || why == nullptr) return NEP_RULE_MISSING_ARGUMENT;
    if (whySize < 1) return NEP_RULE_SHORT_BUFFER;
    *found = 0;
    why[0] = '\0';
    if (*iniFolder == '\0') return NEP_RULE_OK;
    const std::string path = InFolder(iniFolder, "base.coo");
    double read[3] = {0.0, 0.0, 0.0};
    bool complete = false;
    const std::string problem = ReadBasePositionFile(path, read, &complete);
    if (problem.empty()) {
        *found = complete ? 1 : 0;
        // The caller's xyz is written only for a complete position; NEP_RULE_OK with found 0
        // leaves it untouched.
        if (complete) std::copy(read, read + 3, xyz);
        return NEP_RULE_OK;
    }
    // One byte is kept for the terminator: with whySize 8 and a message of 20 characters, 7 are
    // copied and why[7] ends the text. A cut message returns NEP_RULE_SHORT_BUFFER in place of the
    // status for the file.
    const std::size_t room = static_cast<std::size_t>(whySize) - 1;
    const std::size_t kept = std::min(problem.size(), room);
    problem.copy(why, kept);
    why[kept] = '\0';
    if (problem.size() > room) return NEP_RULE_SHORT_BUFFER;
    return plat::KindOf(path) == plat::PathKind::kRegular ? NEP_RULE_REFUSED_VALUE : NEP_RULE_NOT_READABLE;
}

/*
 * Words what nepconv tells its user: why a main input is turned down, why an output folder cannot
 * be had, how a run ended and where an input breaks off. From the input and folder checks an empty
 * string means go on; other text is the cause, ready to print. The input check looks up probes by
 * the family's slot types and turns to packer signatures only once the main probe has failed.
 * Nothing here prints.
 */
#include "nepconv_text.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "converter/shared/status_text.h"
#include "nep/format_families.h"
#include "nep/input_cut.h"
#include "nep/nep.h"
#include "nep/status.h"

namespace {

// v with zeros in front to width digits.
std::string Digits(long long v, std::size_t width)
{
    const std::string s = std::to_string(v);
    // A number longer than width is kept whole: with width 4, 7 becomes 0007 and 12345 stays
    // 12345.
    return s.size() < width ? std::string(width - s.size(), '0') + s : s;
}

// What a file of a NepFileType is called, and the probe that knows it.
struct FileKind {
    int type;
    int (*probe)(const char*);
    const char* what;
};

// A slot type without a row here has no probe: KindOf gives null for it, and MainInputRefusal then
// skips that slot.
constexpr FileKind kKinds[] = {
    {NEP_FILE_B, CheckBfile, "a Tavrune B-file"},
    {NEP_FILE_E, CheckEfile, "a Tavrune E-file"},
    {NEP_FILE_S, CheckSfile, "a Tavrune S-file"},
    {NEP_FILE_D, CheckDfile, "a Tavrune D-file"},
    {NEP_FILE_W, CheckWfile, "a Tavrune W-file"},
    {NEP_FILE_ION, CheckIonfile, "a Tavrune ION-file"},
    // Plain or compact: the job reads either.
    {NEP_FILE_RINEX_OBS, CheckObsFileExt, "a RINEX observation file"},
    {NEP_FILE_RINEX_NAV, CheckNavfile, "a RINEX navigation file"},
    {NEP_FILE_RINEX_GLO_NAV, CheckNavgfile, "a RINEX GLONASS navigation file"},
    {NEP_FILE_RINEX_GEO_NAV, CheckNavhfile, "a RINEX GEO navigation file"},
    {NEP_FILE_RINEX_MET, CheckMetfile, "a RINEX meteorological file"},
    {NEP_FILE_RINEX_SBAS, CheckSBASfile, "a RINEX SBAS broadcast file"},
    {NEP_FILE_KELO, CheckCorvanefile, "a Kelo file"},
    {NEP_FILE_NERIX, CheckNerixfile, "a Nerix container"},
    {NEP_FILE_CHIP_BINARY, CheckVimofile, "a chip-binary log"},
};

const FileKind* KindOf(int type)
{
    for (const FileKind& k : kKinds)
        if (k.type == type) return &k;
    return nullptr;
}

// The packer whose signature a file starts with; null for none.
const char* CompressedBy(const std::string& path)
{
    struct Signature {
        const char* bytes;
        std::size_t size;
        const char* packer;
    };
    // Sizes are written out because the xz signature ends in a zero byte, which a string length
    // would drop. Its literal is split so that the 7 is not read as part of the hex escape.
    static const Signature kSignatures[] = {
        {"\x1f\x8b", 2, "gzip (.gz)"},        {"\x1f\x9d", 2, "compress (.Z)"},
        {"BZh", 3, "bzip2 (.bz2)"},           {"\xfd" "7zXZ\x00", 6, "xz (.xz)"},
        {"PK\x03\x04", 4, "zip (.zip)"},     {"\x28\xb5\x2f\xfd", 4, "zstd (.zst)"},
    };
    char head[8] = {};
    std::ifstream file(path, std::ios::binary);
    file.read(head, sizeof head);
    // A short file gives fewer bytes and one that cannot be opened gives 0, so the size test below
    // keeps the zero filling of head from being compared.
    const std::size_t got = static_cast<std::size_t>(file.gcount());
    for (const Signature& s : kSignatures)
        if (got >= s.size && std::memcmp(head, s.bytes, s.size) == 0) return s.packer;
    return nullptr;
}

} // namespace

std::string MainInputRefusal(const FormatFamily& from, const std::string& path)
{
    const FileKind* main = KindOf(from.slotTypes[0]);
    if (main == nullptr) return "";
    // A main file whose dates the probe doubts is still a main file: the job
    // names its fault.
    const int status = main->probe(path.c_str());
    if (status == 0 || status == kStatusInvalidWeek || status == kStatusDateMismatch) return "";
    if (const char* packer = CompressedBy(path))
        return std::string("it is compressed with ") + packer + ": unpack it first";
    // Slots 1 to 5 are the companions, so slotTypes must hold six entries. A companion has to pass
    // its probe with status 0; the two date statuses excuse only the main file.
    for (int k = 1; k < 6; ++k) {
        const FileKind* kind = KindOf(from.slotTypes[k]);
        if (kind != nullptr && kind->probe(path.c_str()) == 0)
            return std::string("it is ") + kind->what + ", not " + main->what;
    }
    return "";
}

std::string MakeOutputFolder(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return "";
    if (fs::exists(folder, ec)) return "output folder '" + folder + "' is not a folder";
    fs::path p(folder);
    // A trailing slash leaves an empty last name: "a/b/" becomes "a/b" here, and its parent is
    // then "a" instead of "a/b" itself.
    if (!p.has_filename()) p = p.parent_path();
    const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
    if (!fs::is_directory(parent, ec))
        return "output folder '" + folder + "' cannot be made: its parent folder '" + parent.string() +
               "' does not exist";
    // create_directory also returns false when the folder has appeared since the check above,
    // which is no failure. The second look takes no ec, as that would overwrite the cause reported
    // below.
    if (!fs::create_directory(p, ec) && !fs::is_directory(p))
        return "output folder '" + folder + "' cannot be made: " + ec.message();
    return "";
}

std::string NepconvStatusText(int code)
{
    switch (code) {
    case 0: return "converted";
    case 33:
    case 34: return "Error: a reader or writer failed (code " + std::to_string(code) + ").";
    default: return ConversionStatusComment(code);
    }
}

std::string InputCutText(const InputCut& cut)
{
    std::string text = "file ends inside ";
    // Year 0 marks a cut before any whole epoch, so there is no time to name.
    if (cut.year == 0) {
        text += "its first epoch";
    } else {
        // Milliseconds cut off, not rounded: 59.9996 s is no minute's 60th second.
        const long long ms = static_cast<long long>(std::floor(cut.seconds * 1000.0 + 1e-6));
        // The small addend above keeps a product a hair under a whole millisecond from losing one;
        // 59.9996 s gives ms 59999, printed as 59.999.
        text += "the epoch after " + Digits(cut.year, 4) + "-" + Digits(cut.month, 2) + "-" + Digits(cut.day, 2) +
                " " + Digits(cut.hour, 2) + ":" + Digits(cut.minute, 2) + ":" + Digits(ms / 1000, 2) + "." +
                Digits(ms % 1000, 3);
    }
    return text + "; " + std::to_string(cut.epochsConverted) + (cut.epochsConverted == 1 ? " epoch" : " epochs") +
           " converted";
}

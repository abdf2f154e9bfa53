/*
 * Turns string ids into the converter's texts from two constant tables and an optional shared
 * library. Window and list texts sit in one table; the second leads from the id of a status
 * comment to its status code, and from there ConversionStatusText gives the text. A StringTable
 * asks its loaded library first and falls back on BuiltInString when that has no text. The tables
 * need no set-up, while the library is tied to its object: the constructor loads it and the
 * destructor unloads it.
 */
#include "converter/core/string_table.h"

#include "converter/core/paths.h"
#include "converter/shared/status_text.h"

#include <algorithm>
#include <dlfcn.h>
#include <iterator>

namespace fmconv {

namespace {

// One text under its id. Some texts hold fields (id 900 is "Files written: %d"), so an edited text
// must keep them in the order in which they are filled.
struct Entry {
    int id;
    const char* text;
};

// The texts of the program's windows, lists and comments.  The comments of
// the conversion status codes live with the command-line host's in
// converter/shared and are reached through their codes.
constexpr Entry kTexts[] = {
    {103, "Fieldfile Converter"},
    {110, "EDIT DATE"},
    {120, "Select Mode"},
    {272, "Message"},
    {718, "Press Button CancelAll"},
    {719, "Okay"},
    {724, "File %s\n already exists.\nReplace existing file?"},
    {725, "Error: file already exists."},
    {728, "             %4d:%02d:%02d          %02d:%02d:%02d        %6.1f              %5.1f               %5.1f"
          "               %5.1f"},
    {729, "Set Output directory"},
    {730, "Get name B - file"},
    {731, "Get name E - file"},
    {732, "Get name ION - file"},
    {733, "Get name M - file"},
    {734, "Get name Nav - file"},
    {735, "Get name NAVG - file"},
    {736, "Get name OBS - file"},
    {737, "Get name S - file"},
    {738, "B - FILES(b*.*)|b*.*|ALL files(*.*)|*.*||"},
    {740, "E - FILES(e*.*)|e*.*|ALL files(*.*)|*.*||"},
    {741, "ION - FILES(ion*.*)|ion*.*|ALL files(*.*)|*.*||"},
    {742, "M - FILES(*.??m)|*.??m|ALL files(*.*)|*.*||"},
    {743, "NAV - FILES(*.??n)|*.??n|ALL files(*.*)|*.*||"},
    {744, "NAVG - FILES(*.??g)|*.??g|ALL files(*.*)|*.*||"},
    {745, "O - FILES(*.??o)|*.??o|ALL files(*.*)|*.*||"},
    {746, "S - FILES(s*.*)|s*.*|ALL files(*.*)|*.*||"},
    {747, "TAVRUNE - FILES(b*.*,e*.*,s*.*,d*.*,ion*.*,w*.*)|b*.*;e*.*;s*.*;d*.*;ion*.*;w*.*|ALL files(*.*)|*.*||"},
    {748, "RINEX - FILES (*.??o,*.??d,*.??n*,*.??h,*.??b,*.??m,*.??g)|*.??o;*.??d;*.??n;*.??h;*.??b;*.??m;*.??g|"
          "ALL files(*.*)|*.*||"},
    {749, "(B*.*)"},
    {750, "(E*.*)"},
    {751, "(S*.*)"},
    {752, "(*.*)"},
    {753, "Tavrune B-files"},
    {754, "Tavrune E-files"},
    {755, "Tavrune S-files"},
    {756, "Rinex Obs-files"},
    {757, "Rinex Nav-files"},
    {758, "Rinex Navg-files"},
    {759, "Rinex Met-files"},
    {760, "All files"},
    {761, "(*.*O;*.*D;*_MO.rnx;*_MO.crx)"},
    {762, "(*.*N)"},
    {763, "(*.*G)"},
    {764, "(*.*M)"},
    {765, " Write logfile "},
    {766, "Set input directory"},
    {767, "B file"},
    {768, "E file"},
    {769, "S file"},
    {770, "Obs file"},
    {771, "Nav file"},
    {772, "Navg file"},
    {773, "Met file"},
    {774, "Input files"},
    {775, "Output files"},
    {776, "Free space "},
    {777, "Files of &Type"},
    {778, "Additional info for selected files"},
    {779, "E&xit"},
    {780, "&About"},
    {781, "&Help"},
    {782, "&Cancel"},
    {783, "Sa&ve"},
    {785, "Error Write On Disk"},
    {786, ".LOG"},
    {787, ".CFG"},
    {788, "Mi&nimize"},
    {789, "fmconv.hlp"},
    {798, "KELO RAW DATA FILES(G*.*)|G*.*|ALL files(*.*)|*.*||"},
    {816, "NAVH - FILES(*.??h)|*.??h|ALL files(*.*)|*.*||"},
    {817, "GEO SBAS - FILES(*.??b)|*.??b|ALL files(*.*)|*.*||"},
    {818, "Get name NAVH - file"},
    {819, "Get name GEO SBAS - file"},
    {820, "Rinex Navh-files"},
    {821, "Rinex SBAS data files"},
    {822, "(*.*H)"},
    {823, "(*.*B)"},
    {824, "Navh file"},
    {825, "SBAS  file"},
    {829, "KELO Raw Data files"},
    {830, "(G*.*)"},
    {831, "KELO Raw Data file"},
    {832, "W file"},
    {833, "KELO Raw Data"},
    {834, "D - FILES(D*.*)|D*.*|ALL files(*.*)|*.*||"},
    {835, "W - FILES(W*.*)|W*.*|ALL files(*.*)|*.*||"},
    {836, "Get name D- file"},
    {837, "Get name W - file"},
    {838, "Tavrune W-files"},
    {839, "(W*.*)"},
    {840, "Ion file"},
    {841, "D file"},
    {842, "Get name KELO Raw Data file"},
    {900, "Files written: %d"},
    {901, "; existing files kept: %d"},
    {902, "Nothing written: every output existed"},
    {903, "Nothing written"},
};

struct StatusId {
    int code;
    int id;
};

// Read in both directions: StatusStringId goes from code to id, BuiltInString from id to code.
// Codes and ids must therefore stay unique, and an id must not occur in kTexts as well, since that
// table is searched first. Codes 33 and 34 have no entry and give id 0.
constexpr StatusId kStatusIds[] = {
    {1, 221},  {2, 296},  {3, 535},  {4, 565},  {5, 700},  {6, 701},  {7, 702},  {8, 703},  {9, 704},  {10, 705},
    {11, 722}, {12, 723}, {13, 808}, {14, 809}, {15, 708}, {16, 709}, {17, 710}, {18, 711}, {19, 712}, {20, 713},
    {21, 715}, {22, 716}, {23, 807}, {24, 804}, {25, 805}, {26, 806}, {27, 826}, {28, 810}, {31, 714}, {32, 721},
    {35, 739}, {36, 726}, {37, 727}, {38, 801}, {39, 802}, {40, 827}, {42, 803}, {44, 828},
    // Codes that had no comment of their own: ids after the last of the table (842).
    {29, 843}, {30, 844}, {41, 845}, {43, 846}, {45, 847}, {46, 848}, {47, 849}, {48, 850}, {49, 851},
    {50, 852},
};

// All ids, built once: the window texts and the status comments.
struct AllIds {
    // Sized from both tables, so a new entry in either is counted without a change here and the
    // two loops fill the array exactly.
    int ids[std::size(kTexts) + std::size(kStatusIds)];
    AllIds()
    {
        int n = 0;
        for (const auto& e : kTexts) ids[n++] = e.id;
        for (const auto& s : kStatusIds) ids[n++] = s.id;
        // The status table runs by code, not by id (code 28 has id 810, code 31 has 714), so the
        // promised ascending order comes from this sort.
        std::sort(std::begin(ids), std::end(ids));
    }
};

} // namespace

// Id 803, for example, is not in kTexts; the second search finds {42, 803} and the result is the
// text of status code 42.
const char* BuiltInString(int id)
{
    const auto* e = std::find_if(std::begin(kTexts), std::end(kTexts), [id](const Entry& t) { return t.id == id; });
    if (e != std::end(kTexts)) return e->text;
    const auto* s =
        std::find_if(std::begin(kStatusIds), std::end(kStatusIds), [id](const StatusId& t) { return t.id == id; });
    return s != std::end(kStatusIds) ? ConversionStatusText(s->code) : "";
}

const int* BuiltInStringIds(int* count)
{
    // Initialised once, on the first call, even when threads race for it. The returned array lives
    // until the program ends and must not be freed; count must not be null.
    static const AllIds all;
    *count = static_cast<int>(std::size(all.ids));
    return all.ids;
}

int StatusStringId(int code)
{
    const auto* s = std::find_if(std::begin(kStatusIds), std::end(kStatusIds),
                                 [code](const StatusId& t) { return t.code == code; });
    return s != std::end(kStatusIds) ? s->id : 0;
}

// A failure at any step leaves lookup_ null and reports nothing: the object then works from the
// compiled-in texts, and HasLanguageLibrary tells the outcome.
StringTable::StringTable(const std::string& languageLibraryPath)
{
    if (languageLibraryPath.empty()) return;
    // RTLD_NOW makes a library with unresolved functions fail here instead of at a later lookup;
    // RTLD_LOCAL keeps its symbols out of the resolution of libraries loaded afterwards.
    library_ = ::dlopen(languageLibraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) return;
    void* symbol = ::dlsym(library_, kLanguageLookupName);
    if (symbol == nullptr) {
        ::dlclose(library_);
        // Without this reset the destructor would close the handle a second time.
        library_ = nullptr;
        return;
    }
    // dlsym yields an untyped pointer, so nothing checks the signature: the library must export
    // exactly this function under its plain C name.
    lookup_ = reinterpret_cast<const char* (*)(int)>(symbol);
}

StringTable::~StringTable()
{
    // The library's code and texts may be unmapped from here on. Get returns std::string copies,
    // so texts fetched earlier outlive the table.
    if (library_ != nullptr) ::dlclose(library_);
}

std::string StringTable::LanguageLibraryBeside(const std::string& programPath)
{
    // Joined without a separator, so this relies on GetDirectoryPart keeping the trailing slash.
    // Whether the file exists shows when the constructor tries to load it.
    return GetDirectoryPart(programPath) + kLanguageLibraryName;
}

std::string StringTable::Get(int id) const
{
    if (lookup_ != nullptr) {
        // Null means "not translated" and falls through to the compiled-in text; an empty string
        // counts as a translation and is returned.
        if (const char* text = lookup_(id); text != nullptr) return text;
    }
    return BuiltInString(id);
}

} // namespace fmconv

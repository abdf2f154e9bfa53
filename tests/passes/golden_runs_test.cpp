// The reference runs of both pass engines, kept as checksums of every file
// they leave in their work folder and of the solutions they hand out: a
// change to the run frame must leave every byte as it was.  The folders a
// run was given are replaced by fixed words before a file is summed, since
// the debug trace names its option files.
//
// NEP_GOLDEN_PRINT=1 prints the table of a run as the source below holds it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nep/gps_processor.h"
#include "nep/nep.h"
#include "nep/time_tagged_record.h"
#include "ppp/ppp_processor.h"
#include "support/engine_run_setup.h"
#include "support/receiver_simulator.h"
#include "support/raw_set_builder.h"
#include "support/rtk_pair_source.h"
#include "support/rtk_sim_truth.h"
#include "support/test_support.h"

namespace passes_golden_runs_tests {

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;
using Nep = std::vector<std::pair<std::string, std::string>>;

// The byte count is kept beside the hash so that a mismatch can be reported with the new length;
// both must agree for two sums to be equal. The "(result)" entry borrows the hash field for the
// run's return value and leaves the size 0.
struct Sum {
    std::uint64_t hash;
    std::size_t size;
    bool operator==(const Sum& o) const { return hash == o.hash && size == o.size; }
};
using Sums = std::map<std::string, Sum>;

// 64-bit FNV-1a.
Sum SumOf(const std::vector<std::uint8_t>& bytes)
{
    // With no bytes the loop never runs and this start value comes back unchanged, so an empty
    // file or list is recorded as 0xcbf29ce484222325 with size 0, which is how "antoff.est" stands
    // in the table.
    std::uint64_t h = 14695981039346656037ull;
    // The exclusive or comes before the multiplication, which makes it the 1a variant. The product
    // wraps modulo 2^64, which is well defined for an unsigned type.
    for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return {h, bytes.size()};
}

// Scans once from left to right into a new buffer, so inserted words are not searched again. The
// words need not be as long as what they replace, and the sum is taken afterwards, so neither hash
// nor size depends on how long a scratch path was.
void Replace(std::vector<std::uint8_t>& bytes, const std::string& from, const std::string& to)
{
    // An empty search text would match at every position without moving k forward, and the loop
    // would never end. Callers rely on this: a broadcast run passes an empty products folder.
    if (from.empty()) return;
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size());
    for (std::size_t k = 0; k < bytes.size();) {
        // The length test has to come first, since it keeps memcmp from reading past the end of
        // the buffer.
        if (k + from.size() <= bytes.size() && std::memcmp(bytes.data() + k, from.data(), from.size()) == 0) {
            out.insert(out.end(), to.begin(), to.end());
            k += from.size();
        } else {
            out.push_back(bytes[k++]);
        }
    }
    bytes.swap(out);
}

// Appends the object representation as it lies in memory, so T must be a plain value without
// padding or pointers. The sums therefore hold for one byte order and one set of type sizes.
template <class T>
void Put(std::vector<std::uint8_t>& out, const T& v)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

// The delivered solutions field by field (the record has padding).
std::vector<std::uint8_t> Delivered(GPSProcessor& engine)
{
    // The order of the Put calls below is part of the checksum. Moving, adding or dropping a field
    // changes every "(delivered)" entry, even when the engines deliver the same values.
    std::vector<std::uint8_t> out;
    SolutionRecord r{};
    // Fetching goes on until the engine has no further solution; the guard bounds the loop should
    // it never say so. The recorded sizes show how many came out: the single-solution runs give
    // 186 bytes, and 7440 is 40 times that.
    for (int guard = 0; guard < 100000 && engine.GetNextSolution(&r); ++guard) {
        Put(out, r.week);
        Put(out, r.secondsOfWeek);
        Put(out, r.standAlonePresent);
        // The five vectors are interleaved axis by axis, so all x values come before the first y
        // value.
        for (int k = 0; k < 3; ++k) {
            Put(out, r.standAlone[k]);
            Put(out, r.standAloneSigma[k]);
            Put(out, r.roverMark[k]);
            Put(out, r.baseline[k]);
            Put(out, r.baselineSigma[k]);
        }
        Put(out, r.correlationXY);
        Put(out, r.correlationYZ);
        Put(out, r.correlationXZ);
        Put(out, r.satellites);
        Put(out, r.quality);
        Put(out, r.fixed);
        Put(out, r.status);
        Put(out, r.averagedEpochs);
        Put(out, r.averagedSpan);
        // The record is cleared before the next fetch, so a field the engine leaves untouched is
        // summed as zero and not as the value of the solution before.
        r = SolutionRecord{};
    }
    return out;
}

using FolderWords = std::vector<std::pair<std::string, std::string>>;

// A converted set's name carries the process's next session letter, which
// depends on what the process converted before; the traces name the sets.
std::string SetName(const std::string& bFile)
{
    // Only the file name counts here, as the folder is replaced separately. "BSIMR001.182" gives
    // "SIMR001.182": without its first letter the name also matches where a trace names the set
    // without the B or with another letter in its place.
    const std::string name = fs::path(bFile).filename().string();
    // substr(1) on an empty string would throw, so an empty name is passed on as it is, and
    // Replace then ignores it.
    return name.empty() ? name : name.substr(1);
}

// Every file of the work folder while the engine lives, with the delivered
// solutions as "(delivered)" and the run's result.
Sums SumsOf(const std::string& work, const FolderWords& folders, const std::vector<std::uint8_t>& delivered,
            unsigned result)
{
    Sums sums;
    // The paths are gathered first and read afterwards, so that files of the work folder and of
    // the run's own folder go through the same replacement and summing.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(work)) {
        // The run's own folder holds its files while the engine lives.
        if (entry.is_directory() && entry.path().filename().string().rfind(".nep-run-", 0) == 0) {
            // One level is enough here. The generated name of the run folder does not enter the
            // sums, since entries are keyed by bare file name.
            for (const auto& own : fs::directory_iterator(entry.path())) files.push_back(own.path());
        } else {
            files.push_back(entry.path());
        }
    }
    for (const fs::path& file : files) {
        std::vector<std::uint8_t> bytes = testsupport::ReadBytes(file.string());
        // The replacements are applied in the caller's order, each on the result of the one
        // before. A path that contains another must therefore come first in the list, or only its
        // front part would be replaced and the changing rest would stay in the sum.
        for (const auto& [path, word] : folders) Replace(bytes, path, word);
        // The key is the file name without its folder, so a name has to be unique across the work
        // folder and the run folder; a second file of that name would take the place of the first.
        sums[file.filename().string()] = SumOf(bytes);
    }
    // The parentheses keep these made-up entries apart from the names of real files in the same
    // map.
    sums["(delivered)"] = SumOf(delivered);
    sums["(result)"] = {result, 0};
    return sums;
}

// The names of the files left once the engine is gone, as "(left)".
void AddLeft(const std::string& work, Sums& sums)
{
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> list;
    // Directories are listed as well as files, so a run folder that outlived its engine would show
    // up here.
    for (const auto& entry : fs::directory_iterator(work)) list.push_back(entry.path().filename().string());
    // A directory iterator promises no order; without the sort the same files could give different
    // sums.
    std::sort(list.begin(), list.end());
    for (const std::string& n : list) {
        bytes.insert(bytes.end(), n.begin(), n.end());
        // The separator keeps name boundaries in the sum: "ab" and "c" would otherwise hash like
        // "a" and "bc".
        bytes.push_back('\n');
    }
    sums["(left)"] = SumOf(bytes);
}

// Rows come out in the form kGolden is written in, for example {"(result)",
// {0x0000000000000001ull, 0}}, so a printed run can be pasted over the recorded one. The map
// yields the names sorted, which keeps the order of rows stable from one print to the next.
std::string Printed(const std::string& run, const Sums& sums)
{
    std::string s = "    {\"" + run + "\", {\n";
    for (const auto& [name, sum] : sums)
        s += testsupport::Format("        {\"%s\", {0x%016llxull, %zu}},\n", name.c_str(),
                                 static_cast<unsigned long long>(sum.hash), sum.size);
    return s + "    }},\n";
}

// ---- the runs -----------------------------------------------------------

struct Folders {
    // Each run makes its own pair, so nothing carries over from one run to the next. The pair
    // belongs to the run function rather than to the engine's scope, because the work folder must
    // still exist when AddLeft lists it.
    ScratchDir ini, work;
};

// The automatic reset after seconds of data; 0 leaves it off.
void AddAutoReset(const std::string& ini, int seconds)
{
    // The later line of a key is the one the engine keeps.
    if (seconds > 0)
        std::ofstream(ini + "/pp.tst", std::ios::app) << "Auto reset mode : 1\nTime out interval, seconds : " << seconds
                                                      << "\n";
}

// Drives the engine through the host's entry points: create the object, call the thread procedure
// directly on this thread, collect what it left, delete the object. The sums come from two
// moments, the file contents while the object lives and the remaining names after it is deleted.
Sums RunRtk(const Nep& nep, const std::string& base, const std::string& rover, const double* baseXyz, bool kinematic,
            const std::string& data, int autoResetSeconds = 0)
{
    Folders f;
    EXPECT_TRUE(testsupport::WriteReferenceIni(f.ini.Path(), nep));
    // This has to follow the writing of the ini files, because it appends its lines and relies on
    // being later than the reference ones.
    AddAutoReset(f.ini.Path(), autoResetSeconds);
    void* object = testsupport::CreateHostedEngine({f.ini.Path(), f.work.Path(), base, rover, baseXyz, kinematic});
    EXPECT_NE(object, nullptr);
    // With no engine there is nothing to sum. The empty map makes the caller report each recorded
    // entry as not written, next to the failure above.
    if (object == nullptr) return {};
    Sums sums;
    {
        testsupport::DiagCapture quiet;
        const unsigned result = DGPSProcessThreadProc(object);
        // The solutions are fetched from the live engine, before its files are read and before it
        // is deleted.
        const std::vector<std::uint8_t> delivered = Delivered(*AsGPSProcessor(object));
        // The buffer starts as an empty string, so if no folder name is written into it, the
        // replacement for it does nothing.
        char run[4096] = "";
        NepGetRunFolder(object, run, sizeof run);
        // The run folder is replaced first because it lies inside the work folder. Were the work
        // folder replaced first, the run folder's path would no longer match and its generated
        // name would stay in the sums. Both become "<work>", so a trace reads the same whichever
        // of the two held the file.
        sums = SumsOf(f.work.Path(),
                      {{run, "<work>"}, {f.ini.Path(), "<ini>"}, {f.work.Path(), "<work>"}, {data, "<data>"},
                       {SetName(base), "<base set>"}, {SetName(rover), "<rover set>"}},
                      delivered, result);
    }
    // Deleting comes after SumsOf, which needs the run folder's files, and before AddLeft, which
    // records what deletion leaves behind. In the table the runs without debug output leave
    // nothing: their "(left)" is the sum of no bytes.
    NepDeleteObject(NEP_DGPS_PROCESSOR, object);
    AddLeft(f.work.Path(), sums);
    return sums;
}

// What distinguishes one single-receiver run from another. An empty products path makes the run
// skip both product settings, and first becomes the time of the one occupation that is added.
struct PppRun {
    std::string rover;     // B-file
    std::string products;  // "" broadcast
    GpsTime first;
    bool kinematic = false;
};

// Works on the engine class directly where RunRtk goes through the host's functions. The inner
// block ends the engine's life, so the two moments of summing are the same as there: contents
// before the destructor, names after it.
Sums RunPpp(const Nep& nep, const PppRun& run, const std::string& data, int autoResetSeconds = 0)
{
    Folders f;
    EXPECT_TRUE(testsupport::WriteReferenceIni(f.ini.Path(), nep));
    AddAutoReset(f.ini.Path(), autoResetSeconds);
    Sums sums;
    {
        testsupport::DiagCapture quiet;
        PppEngine e(EngineFolders{f.ini.Path(), f.work.Path()});
        e.SetInputFile(1, run.rover.c_str());
        e.SetElevationMask(10.0);
        // Type and path are set together or not at all; a broadcast run leaves the engine at its
        // defaults for both.
        if (!run.products.empty()) {
            e.SetPreciseProductType(3);
            e.SetProductPath(run.products.c_str());
        }
        TimeTaggedRecord occupation{};
        occupation.time = run.first;
        // The flag of the occupation is what makes the run kinematic (1) or static (0). The
        // three-pass run uses 1 and delivers 7440 bytes, the static simulator run 186.
        occupation.flag = run.kinematic ? 1 : 0;
        e.AddOccupation(1, &occupation);
        const auto result = static_cast<unsigned>(e.Process());
        const std::vector<std::uint8_t> delivered = Delivered(e);
        // The run folder again stands before the work folder that contains it. For a broadcast run
        // the products entry has an empty path, which Replace passes over.
        const FolderWords words = {
            {e.RunFolder(), "<work>"}, {f.ini.Path(), "<ini>"}, {f.work.Path(), "<work>"}, {data, "<data>"}, {run.products, "<products>"},
            {SetName(run.rover), "<rover set>"}};
        sums = SumsOf(f.work.Path(), words, delivered, result);
    }
    AddLeft(f.work.Path(), sums);
    return sums;
}

// The three sets go into subfolders of one scratch folder, so replacing that one path by "<data>"
// covers base and both rovers. The folder is declared first, and so exists before the constructor
// converts anything into it.
struct SimPair {
    ScratchDir dir;
    std::string base, rover, dynamic;
    SimPair()
    {
        const std::string nav = testsupport::DataFile("rtk_sim_nav.23n");
        base = testsupport::ConvertRinexToRawSet(testsupport::DataFile("rtk_sim_base_10h00.obs"), nav, dir.File("b"));
        rover = testsupport::ConvertRinexToRawSet(testsupport::DataFile("rtk_sim_rover_static_10h00.obs"), nav,
                                                  dir.File("r"));
        dynamic = testsupport::ConvertRinexToRawSet(testsupport::DataFile("rtk_sim_rover_dynamic_10h00.obs"), nav,
                                                    dir.File("d"));
    }
};

// A static receiver of the simulator and its precise products.
struct SimRover {
    // Observations and products have separate folders, so that a trace naming either gets its own
    // word, "<data>" or "<products>".
    ScratchDir data, products;
    std::string path;
    // 349200 s is four days and one hour into the GPS week, Thursday 01:00. In week 1590 that is
    // day 182 of the year, the number the raw set's name ends with.
    GpsTime first{1590, 349200.0};
    SimRover()
    {
        sim::ScenarioConfig s = sim::PublicSky(false);
        s.signals = sim::kDualFrequency;
        s.start = first;
        s.interval = 30.0;
        // Forty epochs at 30 s span 39 intervals, 1170 s or 19.5 minutes.
        s.epochs = 40;
        s.oneRecordPerSatellite = true;
        sim::ReceiverConfig r;
        r.name = "SIMR";
        for (int i = 0; i < 3; ++i) r.position[i] = testsupport::kStation[i];
        r.noise = {0.3, 0.002, 0.0};
        // Two epochs missing: a gap the passes fill.
        r.unrecorded = {20, 21};
        const sim::ReceiverSimulator simulator(s, {r});
        // The index 0 picks the only receiver given to the simulator.
        EXPECT_TRUE(simulator.WriteRawSet(0, data.Path(), "SIMR001.182"));
        EXPECT_TRUE(simulator.WriteProducts(products.Path(), "SIMR"));
        // The set was written under the name without the B; the engine is handed the B-file, whose
        // name has it in front.
        path = data.File("BSIMR001.182");
    }
};

// One station's excerpt twice, in two folders: a zero baseline.
struct StationExcerpt {
    // Both conversions read the same two files, so any difference between the sets comes from the
    // conversion and not from the data. The rover half also serves the two ppp-station runs.
    ScratchDir dir;
    std::string base, rover;
    StationExcerpt()
    {
        const std::string obs = testsupport::DataFile("esbc1770_1000.20o");
        const std::string nav = testsupport::DataFile("esbc1770_gps.20n");
        base = testsupport::ConvertRinexToRawSet(obs, nav, dir.File("esba"));
        rover = testsupport::ConvertRinexToRawSet(obs, nav, dir.File("esbr"));
    }
};

const Nep kDebug = {{"Allow Debug Output", "Y"}};
// The pass lists count from 1, as "1 2 3 4" for four passes shows, while the numbered output files
// count from 0, delta0.dat to delta3.dat. So "2 4" means the passes whose files carry 1 and 3.
// These options bring in files no other run has, such as ambstr0.dat and segstr1.dat.
const Nep kFourPasses = {{"Whole Number of Runs", "4"},    {"Form AS", "1"},
                         {"Use AS for RawData", "2 4"},    {"Init from AS", "3 4"},
                         {"Form Segment", "Y"},            {"USE Segment ", "Y"},
                         {"Smooth Solution by FP", "2 4"}, {"Save Updated State", "1 2 3 4"},
                         {"Allow Debug Output", "Y"},      {"Use P2 slot", "Y"}};
// Debug output is not asked for, so this run checks the extra passes through the solutions and the
// three files a plain run writes.
const Nep kPppThreePasses = {
    {"Whole Number of Runs", "3"}, {"Smooth Solution by FP", "2 3"}, {"Save Updated State", "1 2 3"}};

using Runs = std::map<std::string, std::function<Sums()>>;

// Calling this makes the inputs but runs no engine; each entry is a closure that does its run when
// called. A name here must match one in kGolden, or the test reports that it has no recorded
// outputs.
Runs AllRuns()
{
    // The inputs are made once and shared by the runs that read them.
    static SimPair pair;
    // These objects are static because the lambdas below capture nothing and refer to them
    // directly, and because their scratch folders must outlive this call.
    static StationExcerpt station;
    static testsupport::SlipScenario slips;
    // Filled right after slips is constructed, since statics of a function are initialised in the
    // order control reaches them. The outcome is kept and checked inside the run that needs it, so
    // a failure is reported under that run's name.
    static const bool slipsMade = testsupport::MakeSlipScenario(&slips);
    static SimRover rover;
    using testsupport::rtksim::kBaseTruth;
    // Earth-centred coordinates in metres, about 6364 km from the centre. The array is static
    // because RunRtk receives a pointer to it from a lambda without captures.
    static constexpr double kZeroBase[3] = {3582105.2910, 532589.7313, 5232754.8054};
    return {
        {"rtk-static-debug", [] { return RunRtk(kDebug, pair.base, pair.rover, kBaseTruth, false, pair.dir.Path()); }},
        {"rtk-static", [] { return RunRtk({}, pair.base, pair.rover, kBaseTruth, false, pair.dir.Path()); }},
        {"rtk-kinematic", [] { return RunRtk({}, pair.base, pair.dynamic, kBaseTruth, true, pair.dir.Path(), 60); }},
        {"rtk-kinematic-debug",
         [] { return RunRtk(kDebug, pair.base, pair.dynamic, kBaseTruth, true, pair.dir.Path()); }},
        {"rtk-station-debug", [] { return RunRtk(kDebug, station.base, station.rover, kZeroBase, false, station.dir.Path()); }},
        {"rtk-four-passes",
         [] {
             EXPECT_TRUE(slipsMade);
             return RunRtk(kFourPasses, slips.base, slips.rover, slips.basePos, true, slips.dir.Path());
         }},
        {"ppp-sim-debug",
         [] { return RunPpp(kDebug, {rover.path, rover.products.Path(), rover.first, false}, rover.data.Path()); }},
        {"ppp-sim-three-passes",
         [] {
             // The reset interval of 300 s is ten of the simulator's 30 s epochs, so it is well
             // inside the 19.5 minutes of data.
             return RunPpp(kPppThreePasses, {rover.path, rover.products.Path(), rover.first, true},
                           rover.data.Path(), 300);
         }},
        {"ppp-station", [] { return RunPpp({}, {station.rover, "", GpsTime(2111, 345600.0 + 36000.0)}, station.dir.Path()); }},
        {"ppp-station-debug",
         [] { return RunPpp(kDebug, {station.rover, "", GpsTime(2111, 345600.0 + 36000.0)}, station.dir.Path()); }},
    };
}

// clang-format off
const std::map<std::string, Sums> kGolden = {
    {"ppp-sim-debug", {
        {"(delivered)", {0x42e64a0057d68b06ull, 186}},
        {"(left)", {0xef858e13c84a5266ull, 75}},
        {"(result)", {0x0000000000000001ull, 0}},
        {"PC_LOG.LOG", {0xe79755651a18f232ull, 113702}},
        {"compare.bin", {0xc581538efd52389full, 22720}},
        {"compare1.dat", {0x66a085ed0db02b54ull, 12963}},
        {"delta.dat", {0xe1a7a5be56d5e090ull, 3160}},
        {"pFILEBw.sol", {0x526ddee4a5bb442eull, 5760}},
        {"pFILEstateBw.LOG", {0xa292fc2522ba98e7ull, 54420}},
    }},
    {"ppp-sim-three-passes", {
        {"(delivered)", {0x579a40fcbe96852bull, 7440}},
        {"(left)", {0xcbf29ce484222325ull, 0}},
        {"(result)", {0x0000000000000001ull, 0}},
        {"compare.bin", {0xfeda55475f4aeffcull, 11200}},
        {"pFILEBw.sol", {0xf7d6b9294c9f7693ull, 5760}},
        {"pFILEstateBw.LOG", {0x4723a4fe19511edfull, 71289}},
    }},
    {"ppp-station", {
        {"(delivered)", {0x9817296643d69640ull, 186}},
        {"(left)", {0xcbf29ce484222325ull, 0}},
        {"(result)", {0x0000000000000001ull, 0}},
        {"compare.bin", {0x2b677dd6e154b5a2ull, 5880}},
        {"pFILEBw.sol", {0xbd8775aea55680a1ull, 3024}},
        {"pFILEstateBw.LOG", {0x0d285c031aa4da86ull, 20747}},
    }},
    {"ppp-station-debug", {
        {"(delivered)", {0x9817296643d69640ull, 186}},
        {"(left)", {0xef858e13c84a5266ull, 75}},
        {"(result)", {0x0000000000000001ull, 0}},
        {"PC_LOG.LOG", {0x6f5a7aff3559e214ull, 52102}},
        {"compare.bin", {0x9ae2879160102c66ull, 11928}},
        {"compare1.dat", {0x68f1c7f495149c41ull, 6991}},
        {"delta.dat", {0x72211bde4165dfeeull, 1565}},
        {"pFILEBw.sol", {0xbd8775aea55680a1ull, 3024}},
        {"pFILEstateBw.LOG", {0x0d285c031aa4da86ull, 20747}},
    }},
    {"rtk-four-passes", {
        {"(delivered)", {0x8db3c313e4efca55ull, 44640}},
        {"(left)", {0xb07aec2bfd8e7e5aull, 266}},
        {"(result)", {0x0000000000000001ull, 0}},
        {"PC_LOG.LOG", {0x4f11c2a5c1e17fd9ull, 1527807}},
        {"ambstr0.dat", {0xdb636b099bb22f93ull, 3245}},
        {"antoff.est", {0xcbf29ce484222325ull, 0}},
        {"clob.LOG", {0x54fefcff0007d58bull, 326576}},
        {"clock.est", {0xb8b75e60cfb8b1f4ull, 16070}},
        {"codebias.est", {0x9c627e6244871908ull, 12886}},
        {"compare.bin", {0xa593cf0424dca97eull, 149760}},
        {"compare1.dat", {0xfa680e6ef5f27608ull, 83942}},
        {"compare3.dat", {0x780f17e98824706aull, 83704}},
        {"delta0.dat", {0xcbf29ce484222325ull, 0}},
        {"delta1.dat", {0xab45e67c999960c2ull, 28338}},
        {"delta2.dat", {0xcbf29ce484222325ull, 0}},
        {"delta3.dat", {0xdb072141856b678full, 13131}},
        {"gst.out", {0x44be50245d890989ull, 321795}},
        {"pFILEBw.sol", {0xbd9a415486e321b0ull, 16272}},
        {"pFILEsmoothedState.LOG", {0x179684c0bc56adc3ull, 86500}},
        {"pFILEstateBw.LOG", {0xac38d015469ce434ull, 427519}},
        {"pos.cov", {0xd4636d2e636f804dull, 27060}},
        {"segstr1.dat", {0x0df8a90477ad00f8ull, 121}},
        {"segstr3.dat", {0x616729e73878776eull, 109}},
        {"tropo.est", {0xcbf29ce484222325ull, 0}},
        {"vel.cov", {0xda3d8262eef1fe1aull, 21888}},
        {"vel.est", {0x8faa23700fc897c7ull, 22926}},
    }},
    {"rtk-kinematic", {
        {"(delivered)", {0x5ad26dc17673fab6ull, 22506}},
        {"(left)", {0xcbf29ce484222325ull, 0}},
        {"(result)", {0x0000000000000001ull, 0}},
        {"compare.bin", {0x59d3a84d604214d8ull, 40656}},
        {"pFILEBw.sol", {0xdbae91de880447e5ull, 17424}},
        {"pFILEstateBw.LOG", {0x1774fd8d98afa3d3ull, 273184}},
    }},
    {"rtk-kinematic-debug", {
        {"(delivered)", {0x8a9e072d6c4af460ull, 22506}},
        {"(left)", {0xcbff9abf718a6234ull, 172}},
        {"(result)", {0x0000000000000001ull, 0}},
        {"PC_LOG.LOG", {0x58caf56f4e71020cull, 365613}},
        {"antoff.est", {0xcbf29ce484222325ull, 0}},
        {"clob.LOG", {0x7038277311d8c333ull, 69127}},
        {"clock.est", {0xbbd3b10980b6f689ull, 3978}},
        {"codebias.est", {0xdd5a643ce2afeb73ull, 4346}},
        {"compare.bin", {0x313d75560572a835ull, 75504}},
        {"compare1.dat", {0x62ea2c50b3c9b9cbull, 37752}},
        {"delta0.dat", {0xcbf29ce484222325ull, 0}},
        {"delta1.dat", {0x8a4f784e5502a22dull, 10708}},
        {"gst.out", {0xe754c3ded9cbd597ull, 115877}},
        {"pFILEBw.sol", {0x475abb0be7f8df2full, 17424}},
        {"pFILEstateBw.LOG", {0xeb974d1abb88756dull, 276142}},
        {"pos.cov", {0xfbf8020f56fbba9cull, 8954}},
        {"tropo.est", {0xcbf29ce484222325ull, 0}},
        {"vel.cov", {0x281c6c3f4bb750e2ull, 7262}},
        {"vel.est", {0x58e5851ff6bdd839ull, 7631}},
    }},
    {"rtk-static", {
        {"(delivered)", {0x38aae2ebf175f8cdull, 186}},
        {"(left)", {0xcbf29ce484222325ull, 0}},
        {"(result)", {0x0000000000000001ull, 0}},
        {"compare.bin", {0xd53c6393fcb6a24eull, 40656}},
        {"pFILEBw.sol", {0x5edbe10b78670fd6ull, 17424}},
        {"pFILEstateBw.LOG", {0x3019eced47795f3bull, 208054}},
    }},
    {"rtk-static-debug", {
        {"(delivered)", {0x38aae2ebf175f8cdull, 186}},
        {"(left)", {0xcbff9abf718a6234ull, 172}},
        {"(result)", {0x0000000000000001ull, 0}},
        {"PC_LOG.LOG", {0x2e0055139419a7c1ull, 320434}},
        {"antoff.est", {0xcbf29ce484222325ull, 0}},
        {"clob.LOG", {0xfbb144175563ab93ull, 69127}},
        {"clock.est", {0xa9522bcf7f3b4449ull, 3940}},
        {"codebias.est", {0xa61642652bc6dcd7ull, 4356}},
        {"compare.bin", {0xc8f64f8027e800cbull, 75504}},
        {"compare1.dat", {0x52aae127a43659d7ull, 38710}},
        {"delta0.dat", {0xcbf29ce484222325ull, 0}},
        {"delta1.dat", {0xce36cf5f70b74d53ull, 9038}},
        {"gst.out", {0x7f981186c2d9c309ull, 115434}},
        {"pFILEBw.sol", {0x5edbe10b78670fd6ull, 17424}},
        {"pFILEstateBw.LOG", {0x3019eced47795f3bull, 208054}},
        {"pos.cov", {0x6126e6d532a0bf47ull, 8954}},
        {"tropo.est", {0xcbf29ce484222325ull, 0}},
        {"vel.cov", {0xcbf29ce484222325ull, 0}},
        {"vel.est", {0xcbf29ce484222325ull, 0}},
    }},
    {"rtk-station-debug", {
        {"(delivered)", {0x25b9ece62e64bed2ull, 186}},
        {"(left)", {0xcbff9abf718a6234ull, 172}},
        {"(result)", {0x0000000000000001ull, 0}},
        {"PC_LOG.LOG", {0x3e5c91fb93e8dba5ull, 62789}},
        {"antoff.est", {0xcbf29ce484222325ull, 0}},
        {"clob.LOG", {0xe75aace9a4207a11ull, 14314}},
        {"clock.est", {0xbc0f4262e37fde20ull, 737}},
        {"codebias.est", {0x0ad29a4f6037716bull, 788}},
        {"compare.bin", {0x9ad06f308b6a0620ull, 13104}},
        {"compare1.dat", {0x86c0e44b8df496d6ull, 6395}},
        {"delta0.dat", {0xcbf29ce484222325ull, 0}},
        {"delta1.dat", {0x4c8506e0ac649fa9ull, 1659}},
        {"gst.out", {0x7161e7a70e7ae2ebull, 20282}},
        {"pFILEBw.sol", {0x9ebca6660952a670ull, 3024}},
        {"pFILEstateBw.LOG", {0xc31792c6aa11b4e0ull, 46175}},
        {"pos.cov", {0x2a0a10c52efaae00ull, 1596}},
        {"tropo.est", {0xcbf29ce484222325ull, 0}},
        {"vel.cov", {0xcbf29ce484222325ull, 0}},
        {"vel.est", {0xcbf29ce484222325ull, 0}},
    }},
};
// clang-format on

TEST(GoldenRuns, EveryOutputOfTheReferenceRunsKeepsItsBytes)
{
    // Only the presence of the variable counts; setting it to 0 or to nothing also turns printing
    // on.
    const bool print = std::getenv("NEP_GOLDEN_PRINT") != nullptr;
    std::string table;
    // The map gives the runs in order of name, not in the order they are written in AllRuns. All
    // inputs have been made by the time the first run starts.
    for (const auto& [name, run] : AllRuns()) {
        SCOPED_TRACE(name);
        const Sums sums = run();
        // Printing comes before the lookup, so a new run that has no entry yet still gets its rows
        // for the table. The comparison goes on as usual, so a printing run can still fail.
        if (print) table += Printed(name, sums);
        const auto golden = kGolden.find(name);
        if (golden == kGolden.end()) {
            ADD_FAILURE() << "no recorded outputs";
            // Without an entry there is nothing to dereference below; the remaining runs are still
            // carried out.
            continue;
        }
        // The comparison needs both directions. This loop finds entries that are missing or
        // changed, the next one finds entries the table does not know; either alone would miss a
        // renamed file's other half.
        for (const auto& [file, sum] : golden->second) {
            const auto got = sums.find(file);
            if (got == sums.end())
                ADD_FAILURE() << file << " was not written";
            else
                EXPECT_TRUE(got->second == sum) << file << " differs: " << got->second.size << " bytes";
        }
        for (const auto& [file, sum] : sums)
            if (golden->second.count(file) == 0) ADD_FAILURE() << file << " is new";
    }
    // The rows are collected and written in one piece after the last run, so that messages of the
    // runs do not fall between them.
    if (print) std::printf("%s", table.c_str());
}

} // namespace

}  // namespace passes_golden_runs_tests

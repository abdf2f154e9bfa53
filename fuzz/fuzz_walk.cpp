// The read of one input as the conversion job reads it.
#include <cstdio>
#include <memory>
#include <string>

#include "foundation/ephemeris_store.h"
#include "fuzz_input.h"
#include "nep/format_file.h"
#include "nep/nep_object.h"
#include "services/aux_data_server.h"

// The factory defines the base's destructor with the exported surface, which
// the readers' targets leave out.
NepObject::~NepObject() = default;

namespace fuzz {

void WalkInput(FormatFile& file, int mainType, const std::string& mainPath, std::size_t inputSize,
               EphemerisStore& ephemerides, AuxDataServer& aux)
{
    // Every epoch takes at least one byte of some input; the companions
    // bring their own records, so the limit is generous.
    const std::size_t limit = 4 * inputSize + 4096;
    file.SetDataSinks(&ephemerides, &aux);
    file.SetFileName(mainType, mainPath.c_str());
    if (!file.Open()) {
        (void)file.GetLastError();
        return;
    }
    file.Rewind(false);
    (void)file.GetBytesRead();
    if (file.ScanFile(true) != 0) {
        file.Close();
        return;
    }
    (void)file.GetHeader();
    file.TransferNavData();
    file.TransferIonUtc();
    file.TransferSbasData();
    file.TransferMetData(0);
    (void)file.GetEndTime();
    (void)file.GetInterval();
    (void)file.IsDualFrequency();
    for (int g = 0; g < 4; ++g) {
        (void)file.HasCode(g);
        (void)file.HasPhase(g);
    }

    // Big records, kept across inputs as the job keeps its own.
    static const auto epoch = std::make_unique<ObsEpoch>();
    static const auto changes = std::make_unique<ObsHeader>();
    std::size_t steps = 0;
    for (file.Rewind(false); file.HasEpoch(); file.NextEpoch(false)) {
        epoch->Clear();
        file.ReadEpoch(epoch.get(), changes.get());
        (void)file.GetBytesRead();
        CheckProgress(++steps, limit, "forward epoch walk");
    }
    steps = 0;
    for (file.SeekLastEpoch(); file.HasEpoch(); file.PrevEpoch()) {
        epoch->Clear();
        file.ReadEpoch(epoch.get(), changes.get());
        CheckProgress(++steps, limit, "backward epoch walk");
    }
    // The handle released and taken back, as a caller of many inputs does.
    file.SetOpen(false);
    file.SetOpen(true);

    SiteOccupation site{};
    char id[kSiteIdBufferSize] = {};
    char description[kSiteDescriptionBufferSize] = {};
    steps = 0;
    for (bool more = file.GetFirstSite(&site, id, description); more;
         more = file.GetNextSite(&site, id, description))
        CheckProgress(++steps, limit, "site walk");
    steps = 0;
    for (ObsHeader* h = file.GetFirstSiteHeader(); h != nullptr; h = file.GetNextSiteHeader())
        CheckProgress(++steps, limit, "site header walk");
    (void)file.GetLastError();
    file.Close();
}

void EndRun(EphemerisStore& ephemerides, AuxDataServer& aux)
{
    ephemerides.Clear();
    aux.Clear();
}

void WriteNavigationOutputs(EphemerisStore& ephemerides, AuxDataServer& aux, const uint8_t* data, std::size_t size)
{
    static const std::string path = ScratchFolder() + "/out.nav";
    static const auto header = std::make_unique<ObsHeader>();
    constexpr char kTypes[] = {'N', 'G', 'H', 'M'};
    uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    const GpsTime open;
    std::remove(path.c_str());
    ephemerides.WriteRinexNav(path.c_str(), open, open, (hash & 4u) != 0, kTypes[hash & 3u], header.get(),
                              aux.GetCurrentIonUtc(), true, true, true);
}

} // namespace fuzz

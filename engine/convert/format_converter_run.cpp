// The conversion run: every file set through a reader of the input family and
// a writer of the output family.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "services/aux_data_server.h"
#include "convert/format_converter_job.h"
#include "convert/run_status.h"
#include "nep/format_file.h"
#include "nep/status.h"
#include "formats/tav_file_set.h"
#include "foundation/ephemeris_store.h"
#include "foundation/text.h"
#include "input/spp_solver.h"
#include "nep/nep.h"
#include "rinex/rinex_file.h"
#include "convert/rinex_sbas_writer.h"
#include "convert/wfile_writer.h"

namespace {

bool StartsWithNoCase(const char* text, const char* prefix)
{
    if (text == nullptr) return false;
    for (; *prefix; ++prefix, ++text) {
        if (*text == '\0') return false;
        if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    }
    return true;
}

// File-name types of the six slots of each family.
constexpr int kRawTypes[6] = {NEP_FILE_B, NEP_FILE_E, NEP_FILE_S, NEP_FILE_W, NEP_FILE_ION, NEP_FILE_D};
constexpr int kRinexTypes[6] = {NEP_FILE_RINEX_OBS,     NEP_FILE_RINEX_NAV,  NEP_FILE_RINEX_GLO_NAV,
                                NEP_FILE_RINEX_GEO_NAV, NEP_FILE_RINEX_SBAS, NEP_FILE_RINEX_MET};

} // namespace

FormatFile* FormatConverterJob::MakeFile(int format) const
{
    switch (format) {
    case kFormatRawSet: return new TavFileSet();
    case kFormatRinex: return new RinexFile();
    default: return nullptr;  // families without a reader or writer in this build
    }
}

void FormatConverterJob::ApplySetNames(FormatFile* file, int format, const std::array<std::string, kNameSlots>& names)
{
    if (file == nullptr) return;
    const int* types = format == kFormatRawSet ? kRawTypes : format == kFormatRinex ? kRinexTypes : nullptr;
    if (types == nullptr) {
        const int single = format == kFormatKelo ? NEP_FILE_KELO : format == kFormatNerix ? NEP_FILE_NERIX
                                                                                         : NEP_FILE_CHIP_BINARY;
        file->SetFileName(single, names[0].c_str());
        return;
    }
    file->SetFileName(types[0], names[0].c_str());
    for (int k = 1; k < kNameSlots; ++k)
        if (!names[k].empty()) file->SetFileName(types[k], names[k].c_str());
}

void FormatConverterJob::SendProgress()
{
    if (!notify_) return;
    const int percent = static_cast<int>(GetTotalPercent()) & 0xFFFF;
    if (percent == lastPercentSent_.load()) return;
    lastPercentSent_.store(percent);
    abort_.store(notify_(percent) != 0);
}

void FormatConverterJob::SetStageValueFromInput()
{
    const int32_t size = input_->GetFileSize();
    if (size > 0) stageValue_.store(static_cast<float>(100.0 * input_->GetBytesRead() / size));
}

bool FormatConverterJob::IsHandheldInput()
{
    if (inputFormat_ == kFormatChipBinary) return true;
    if (inputFormat_ != kFormatNerix) return false;
    const char* type = input_->GetReceiverType();
    return StartsWithNoCase(type, "PS6") || StartsWithNoCase(type, "PocketSurvey 6");
}

void FormatConverterJob::PrepareRun()
{
    {
        std::lock_guard<std::mutex> lock(sizesMutex_);
        inputSizes_.assign(sets_.size(), 0.0f);
    }
    MakeOutputNames(-1);
    std::vector<float> sizes(sets_.size(), 0.0f);
    for (std::size_t i = 0; i < sets_.size(); ++i) {
        const plat::FileHandle h = plat::OpenRead(sets_[i].in[0]);
        if (h == plat::kInvalidHandle) continue;
        const int64_t size = plat::FileSize(h);
        plat::Close(h);
        sizes[i] = size > 0 ? static_cast<float>(size) : 0.0f;
    }
    {
        std::lock_guard<std::mutex> lock(sizesMutex_);
        inputSizes_ = sizes;
    }
    written_.assign(std::max<std::size_t>(sets_.size(), 2), 0u);
    written_valid_ = true;
    status_.store(kStatusRunning);
    totalOverride_.store(-1.0f);
    abort_.store(false);
    *configuredHeader_ = *header_;
}

void FormatConverterJob::StartSetHeader()
{
    *header_ = *configuredHeader_;
    previousEpochTime_ = GpsTime();
    solver_->stored = SppStoredSolution{};
    rememberedMarkerKind_ = 0;
    rememberedMarkerName_.clear();
    rememberedMarkerNumber_.clear();
}

int FormatConverterJob::Run()
{
    if (inputFormat_ == outputFormat_) return RunSameFormat();
    if (outputFormat_ == kFormatChipBinary) return 0;
    delete input_;
    delete output_;
    input_ = MakeFile(inputFormat_);
    output_ = MakeFile(outputFormat_);
    PrepareRun();
    const int result = RunSets();
    delete input_;
    delete output_;
    input_ = output_ = nullptr;
    if (result != 0) {
        status_.store(result, std::memory_order_release);
        return 0;
    }
    totalOverride_.store(100.0f);
    status_.store(0, std::memory_order_release);
    return 1;
}

int FormatConverterJob::RunSets()
{
    int result = 0;
    for (int i = 0; i < static_cast<int>(sets_.size()); ++i) {
        ephemeris_->Clear();
        aux_->Clear();
        currentSet_.store(i);
        stage_.store(0);
        stageValue_.store(0.0f);
        SendProgress();
        if (input_ == nullptr || output_ == nullptr) return kStatusUnknownDataType;
        ApplySetNames(input_, inputFormat_, sets_[i].in);
        ApplySetNames(output_, outputFormat_, sets_[i].out);
        input_->SetDataSinks(ephemeris_.get(), aux_.get());
        output_->SetDataSinks(ephemeris_.get(), aux_.get());
        StartSetHeader();

        bool stop = false;
        int r = 0;
        if (outputFormat_ == kFormatRawSet)
            r = RawOutputBranch(i, &stop);
        else if (outputFormat_ == kFormatRinex)
            r = RinexOutputBranch(i, &stop);
        else {
            r = kStatusUnknownDataType;
            stop = true;
        }
        // The first problem of any set is the run's status.
        if (result == 0) result = InputCompanionStatus(input_);
        if (r != 0 && result == 0) result = r;
        if (stop) {
            input_->Close();
            output_->Close();
            return result;
        }
        stage_.store(stage_.load() + kStageFinished);
        stageValue_.store(100.0f);
        input_->Close();
        if (abort_.load()) return result != 0 ? result : kStatusAborted;
        SendProgress();
    }
    return result;
}

int FormatConverterJob::RunSameFormat()
{
    // Only the Kelo and Nerix families split files; neither is built here.
    return 0;
}

void FormatConverterJob::EpochLoop(bool handheld, bool rawOutput)
{
    const bool chip = inputFormat_ == kFormatChipBinary;
    const bool keloOrNerix = inputFormat_ == kFormatKelo || inputFormat_ == kFormatNerix;
    ObsEpoch* epoch = epoch_.get();
    ObsHeader* header = header_.get();
    while (input_->HasEpoch()) {
        epoch->Clear();
        input_->ReadEpoch(epoch, header);
        if (keloOrNerix && (header->flags & ObsHeader::kMarker) && header->markerKind == ObsHeader::kMarkerMoving)
            header->markerKind = ObsHeader::kMarkerNewSite;
        if (rawOutput || !epoch->hasPosition) ApproximatePosition(epoch, chip);
        DropUnusedSystems(epoch);
        if (handheld) ClearPhases(epoch);
        output_->WriteEpoch(epoch, header);
        if (rawOutput && (header->flags & ObsHeader::kMarker)) {
            if (header->markerKind == ObsHeader::kMarkerEvent) {
                // An event record is followed by one that puts the site back.
                header->markerKind = rememberedMarkerKind_;
                StrCopyN(header->markerName, rememberedMarkerName_.c_str(), ObsHeader::kTextSize);
                StrCopyN(header->markerNumber, rememberedMarkerNumber_.c_str(), ObsHeader::kTextSize);
                header->flags = 0x7;
                epoch->satCount = 0;
                output_->WriteEpoch(epoch, header);
            } else {
                rememberedMarkerKind_ = header->markerKind;
                rememberedMarkerName_ = header->markerName;
                rememberedMarkerNumber_ = header->markerNumber;
            }
        }
        input_->NextEpoch(false);
        SetStageValueFromInput();
        SendProgress();
    }
}

int FormatConverterJob::RinexOutputBranch(int set, bool* stop)
{
    const FileSet& fs = sets_[set];
    const bool obsOn = rinexOutputs_[0];
    const bool kelo = inputFormat_ == kFormatKelo;
    int result = 0;
    auto record = [&result](int r) {
        if (r != 0 && result == 0) result = r;
    };
    stage_.store(obsOn ? kStageOpen : kStageEpochs);
    if (kelo && statistics_) stage_.store(kStageKeloOpen);
    input_->Open();
    input_->Rewind(false);
    if (kelo && statistics_) stage_.store(kStageKeloScan);
    const int scan = input_->ScanFile(inputFormat_ == kFormatChipBinary ? true : statistics_);
    if (scan != 0) {
        *stop = true;
        return scan;
    }
    ObsHeader* in = input_->GetHeader();
    if (altMode_) in->typeCount = 0;  // the writer then makes RINEX 3.00 with per-system lists
    // Navigation data first, so that the epochs get approximate positions.
    input_->TransferNavData();
    input_->TransferIonUtc();

    if (obsOn) {
        const bool handheld = IsHandheldInput();
        input_->Rewind(false);
        bool created = false;
        if (input_->HasEpoch()) {
            ObsHeader& h = *header_;
            MergeHeader(&h, in);
            if (!(h.flags & ObsHeader::kObserver)) {
                h.observer[0] = h.agency[0] = '\0';
                h.flags |= ObsHeader::kObserver;
            }
            if (!(h.flags & ObsHeader::kAntennaId)) {
                h.antennaNumber[0] = h.antennaType[0] = '\0';
                h.flags |= ObsHeader::kAntennaId;
            }
            if (!(h.flags & ObsHeader::kAntenna)) {
                h.slantHeight = h.antennaRadius = h.verticalHeight = h.eccentricity = h.eccentricityAzimuth = 0.0f;
                h.flags |= ObsHeader::kAntenna;
            }
            if (kelo && statistics_ && !(h.flags & ObsHeader::kMarker)) {
                h.markerKind = ObsHeader::kMarkerNewSite;
                h.flags |= ObsHeader::kMarker;
            }
            if (handheld) DropPhaseTypes(&h);
            created = output_->Create(&h);
        }
        stage_.store(kStageEpochs);
        // Without an output there is nothing to write the epochs to.
        if (created) EpochLoop(handheld, false);
        output_->Close();
        if (const int e = input_->GetLastError()) {
            *stop = true;
            return e;
        }
        if (const int e = output_->GetLastError()) {
            *stop = true;
            return e;
        }
        if (created) written_[set] |= kWrittenRinexObs;
    } else if (rinexOutputs_[5]) {
        const GpsTime start = input_->GetStartTime();
        if (start.IsValid()) {
            header_->firstEpochWeek = start.GetWeek();
            header_->firstEpochSeconds = start.GetSecOfWeek();
            header_->flags |= ObsHeader::kFirstEpoch;
        }
    }

    // Navigation files.
    stage_.store(kStageNavigation);
    int navResult = kStatusNoNavData;
    int gloResult = kStatusNoNavData;
    aux_->SetEpoch(input_->GetStartTime());
    if (!(obsOn && statistics_)) input_->SeekLastEpoch();
    GpsTime spanStart, spanEnd;
    if (inputFormat_ == kFormatRawSet) {
        spanStart = input_->GetStartTime();
        spanEnd = input_->GetEndTime();
    }
    const bool navOn = rinexOutputs_[1] && !fs.out[1].empty();
    const bool gloOn = rinexOutputs_[2] && !fs.out[2].empty();
    const bool geoOn = rinexOutputs_[3] && !fs.out[3].empty();
    if (altMode_) {
        if (navOn || gloOn || geoOn) {
            const int r = ephemeris_->WriteRinexNav(fs.out[1].c_str(), spanStart, spanEnd, false, 'M', header_.get(),
                                                    aux_->GetCurrentIonUtc(), useGps_, useGlonass_, useSbas_);
            if (r != 0) {
                *stop = true;
                return r;
            }
            written_[set] |= kWrittenRinexNav;
        }
    } else {
        if (navOn && useGps_) {
            navResult = ephemeris_->WriteRinexNav(fs.out[1].c_str(), spanStart, spanEnd, true, 'N', header_.get(),
                                                  aux_->GetCurrentIonUtc(), useGps_, useGlonass_, useSbas_);
            if (navResult == 0) written_[set] |= kWrittenRinexNav;
        }
        if (gloOn && useGlonass_) {
            gloResult = ephemeris_->WriteRinexNav(fs.out[2].c_str(), spanStart, spanEnd, true, 'G', header_.get(),
                                                  aux_->GetCurrentIonUtc(), useGps_, useGlonass_, useSbas_);
            if (gloResult == 0) written_[set] |= kWrittenRinexGloNav;
        }
        if (geoOn && useSbas_) {
            if (ephemeris_->WriteRinexNav(fs.out[3].c_str(), spanStart, spanEnd, true, 'H', header_.get(),
                                          aux_->GetCurrentIonUtc(), useGps_, useGlonass_, useSbas_) == 0)
                written_[set] |= kWrittenRinexGeoNav;
        }
        if ((rinexOutputs_[1] || rinexOutputs_[2]) && !(written_[set] & (kWrittenRinexNav | kWrittenRinexGloNav))) {
            *stop = true;
            return navResult != kStatusNoNavData ? navResult : gloResult;
        }
    }

    // Meteorological file.
    if (rinexOutputs_[5] && !fs.out[5].empty()) {
        stage_.store(kStageMetSite);
        input_->TransferMetData(0);
        const int r = aux_->WriteRinexMet(0, fs.out[5].c_str(), in);
        record(r);
        if (r == 0) written_[set] |= kWrittenRinexMet;
    }

    // SBAS broadcast file from the raw set's W-file.
    if (rinexOutputs_[4] && useSbas_ && !fs.out[4].empty() && inputFormat_ == kFormatRawSet) {
        stage_.store(kStageSbas);
        const char* wName = input_->GetFileName(NEP_FILE_W);
        if (wName != nullptr && *wName != '\0' && plat::FileExists(wName)) {
            SbasBFileWriter writer(wName, fs.out[4].c_str());
            float percent = 0.0f;
            const int w = writer.Write(&percent, nullptr, nullptr);
            if (w == 0) written_[set] |= kWrittenRinexSbas;
            record(SbasSourceStatus(w));
            stageValue_.store(percent);
        }
    }
    return result;
}

int FormatConverterJob::RawOutputBranch(int set, bool* stop)
{
    const FileSet& fs = sets_[set];
    int result = 0;
    auto record = [&result](int r) {
        if (r != 0 && result == 0) result = r;
    };
    (void)stop;
    stage_.store(kStageOpen);
    input_->Open();
    if (inputFormat_ == kFormatChipBinary) input_->ScanFile(true);
    ObsHeader* in = input_->GetHeader();
    const bool bOn = rawOutputs_[0];
    GpsTime firstEpoch;
    if (bOn) {
        const bool handheld = IsHandheldInput();
        input_->TransferNavData();
        input_->TransferIonUtc();
        input_->Rewind(false);
        bool created = false;
        if (input_->HasEpoch()) {
            firstEpoch = input_->GetStartTime();
            if (inputFormat_ == kFormatKelo) in->flags &= ~ObsHeader::kAntenna;
            if (inputFormat_ == kFormatRinex) {
                header_->epochDataCount = 1;
                std::memset(header_->epochDataKinds, 0, sizeof header_->epochDataKinds);
                header_->epochDataKinds[0] = 'W';
            }
            if (StartsWithNoCase(in->receiverVersion, "PocketSurvey 6")) StrCopyN(in->receiverVersion, "PS6", ObsHeader::kTextSize);
            if ((inputFormat_ == kFormatKelo || inputFormat_ == kFormatNerix) && (in->flags & ObsHeader::kMarker) &&
                in->markerKind == ObsHeader::kMarkerMoving)
                in->markerKind = ObsHeader::kMarkerNewSite;
            created = output_->Create(in);
            if (in->flags & ObsHeader::kApproxPosition) {
                SppStoredSolution& st = solver_->stored;
                st.marker = kSppHeaderPosition;
                st.lastPos.X = in->approxPosition[0];
                st.lastPos.Y = in->approxPosition[1];
                st.lastPos.Z = in->approxPosition[2];
                st.lastPos.lat = std::atan2(st.lastPos.Z, std::sqrt(st.lastPos.X * st.lastPos.X + st.lastPos.Y * st.lastPos.Y));
                st.lastPos.lon = std::atan2(st.lastPos.Y, st.lastPos.X);
            } else {
                solver_->stored.marker = kSppNoPosition;
            }
            if (in->flags & ObsHeader::kMarker) {
                rememberedMarkerKind_ = in->markerKind;
                rememberedMarkerName_ = in->markerName;
                rememberedMarkerNumber_ = in->markerNumber;
            }
        }
        stage_.store(kStageEpochs);
        if (created) EpochLoop(handheld, true);
        if (rawOutputs_[4]) {
            const char* ionName = output_->GetFileName(NEP_FILE_ION);
            if (ionName != nullptr && *ionName != '\0' && aux_->HasIonUtc() && aux_->WriteIonFile(ionName))
                written_[set] |= kWrittenIon;
        }
        output_->Close();
        const int inErr = input_->GetLastError();
        const int outErr = output_->GetLastError();
        record(inErr);
        record(outErr);
        if (!created && inErr == 0 && outErr == 0) record(kStatusNoObsData);
        if (created && inErr == 0 && outErr == 0) written_[set] |= kWrittenB | kWrittenD;
    }
    if (rawOutputs_[1] && !fs.out[1].empty()) {
        stage_.store(kStageNavigation);
        if (!bOn) {
            input_->TransferNavData();
            input_->TransferIonUtc();
            if (rawOutputs_[4]) {
                const char* ionName = output_->GetFileName(NEP_FILE_ION);
                if (ionName != nullptr && *ionName != '\0' && aux_->HasIonUtc() && aux_->WriteIonFile(ionName))
                    written_[set] |= kWrittenIon;
            }
        }
        GpsTime start, end;
        if (bOn && inputFormat_ != kFormatChipBinary) start = firstEpoch;
        const int r = ephemeris_->WriteEphemerisFile(fs.out[1].c_str(), start, end, useGps_, useGlonass_, useSbas_);
        record(r);
        if (r == 0) written_[set] |= kWrittenE;
    }
    if (rawOutputs_[2] && !fs.out[2].empty()) {
        stage_.store(kStageMetSite);
        input_->TransferMetData(0);
        const int r = aux_->WriteSiteFile(0, fs.out[2].c_str(), header_.get());
        record(r);
        if (r == 0) written_[set] |= kWrittenS;
    }
    // W-file from a RINEX SBAS broadcast file; its result is not recorded.
    if (rawOutputs_[3] && !fs.out[3].empty() && inputFormat_ == kFormatRinex) {
        stage_.store(kStageSbas);
        const char* bName = input_->GetFileName(NEP_FILE_RINEX_SBAS);
        if (bName != nullptr && *bName != '\0') {
            WFileWriter writer(bName);
            if (writer.Status() == 0) {
                float percent = 0.0f;
                if (writer.WriteWFile(&percent, fs.out[3].c_str(), nullptr, nullptr) == 0) written_[set] |= kWrittenW;
                stageValue_.store(percent);
            }
            record(SbasSourceStatus(writer.Status()));
        }
    }
    return result;
}

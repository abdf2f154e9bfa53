#pragma once

// The page "Kelo to Rinex": Kelo raw-data files in, RINEX files out, with
// the RINEX header data of each item.  Its Use and Create boxes follow the
// rules of the page "Tavrune to Rinex".

#include "converter/core/page_tav_rinex.h"

namespace fmconv {

// The record of an item: the Kelo file at input 0, the six RINEX outputs
// (observation, GPS navigation, GLONASS navigation, GEO navigation, SBAS,
// meteorological) at outputs 0..5.
enum KeloRinexField : int { kKrKeloIn = 0, kKrObsOut = 6, kKrNavOut, kKrNavgOut, kKrGeoOut, kKrSbasOut, kKrMetOut };

const PageDescription& KeloToRinexPage();

class KeloToRinexModel : public TavToRinexModel {
public:
    KeloToRinexModel();

    bool HasNothingToConvert(const Names& record) const override;

protected:
    FileProbe ListingProbe(const std::string& filterText) const override;
    Names DeriveItem(const std::string& name, bool* recognised) const override;
    bool ChecksTypedName(int edit) const override;
    bool ApplyTypedName(int edit, const std::string& text) override;
    bool ApplyChosenName(const NameField& field, const std::string& path) override;
    void EnableControls() override;
    void RebaseRecord(Names& record, const std::string& newDir, const std::string& oldDir) const override;

private:
    // The five other output names follow the observation name.
    void DeriveRinexNames();
};

} // namespace fmconv

#pragma once

// The page "Rinex to Kelo": the RINEX files of one recording in, one Kelo
// raw-data file out.

#include "converter/core/page_model.h"

namespace fmconv {

// The record of an item: the RINEX inputs (observation, GPS navigation,
// GLONASS navigation, GEO navigation, SBAS, meteorological) at inputs 0..5,
// the Kelo file at output 0; outputs 1..5 stay empty.
enum RinexKeloField : int { kRkObsIn = 0, kRkNavIn, kRkNavgIn, kRkGeoIn, kRkSbasIn, kRkMetIn, kRkKeloOut };

const PageDescription& RinexToKeloPage();

class RinexToKeloModel : public PageModel {
public:
    RinexToKeloModel();

    bool HasNothingToConvert(const Names& record) const override;

    // The name setters of the page: true accepted, false refused.
    bool SetObsFile(const std::string& path);
    bool SetNavFile(const std::string& path);
    bool SetNavGFile(const std::string& path);
    bool SetNavHFile(const std::string& path);
    bool SetSbasFile(const std::string& path);
    bool SetMetFile(const std::string& path);

protected:
    FileProbe ListingProbe(const std::string& filterText) const override;
    Names DeriveItem(const std::string& name, bool* recognised) const override;
    bool ChecksTypedName(int edit) const override;
    bool ApplyTypedName(int edit, const std::string& text) override;
    bool ApplyChosenName(const NameField& field, const std::string& path) override;
    void OnUseBox(UseSystem, bool) override {}
    void OnCreateBox(int, bool) override {}
    void EnableControls() override;

private:
    bool SetInput(const std::string& path, int field);
    // The GPS navigation name that goes with the observation name.
    void DeriveNavName();
};

} // namespace fmconv

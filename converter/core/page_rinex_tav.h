#pragma once

// The page "Rinex to Tavrune": RINEX files in, raw file sets out.

#include "converter/core/page_model.h"

namespace fmconv {

class RinexToTavModel : public PageModel {
public:
    RinexToTavModel();

    bool HasNothingToConvert(const Names& record) const override;

    // The name setters of the page: true accepted, false refused.
    bool SetObsFile(const std::string& path);
    bool SetNavFile(const std::string& path);
    bool SetNavGFile(const std::string& path);
    bool SetNavHFile(const std::string& path);
    bool SetSbasFile(const std::string& path);
    bool SetBFile(const std::string& path); // an output name: always accepted

protected:
    FileProbe ListingProbe(const std::string& filterText) const override;
    Names DeriveItem(const std::string& name, bool* recognised) const override;
    bool ChecksTypedName(int edit) const override;
    bool ApplyTypedName(int edit, const std::string& text) override;
    bool ApplyChosenName(const NameField& field, const std::string& path) override;
    void OnUseBox(UseSystem system, bool checked) override;
    void OnCreateBox(int create, bool checked) override;
    void EnableControls() override;

private:
    bool SetNavigationInput(const std::string& path, int kind);
    void TurnOnRawSet();
    void TurnOffRawSet();
    void EnableRawSetNames();
};

} // namespace fmconv

#pragma once

// The page "Tavrune to Rinex": raw file sets in, RINEX files out.

#include "converter/core/page_model.h"

namespace fmconv {

// The probe that lists the raw-set files of a file-type filter (B, E, S or W).
FileProbe RawSetListingProbe(const std::string& filterText);

class TavToRinexModel : public PageModel {
public:
    TavToRinexModel();

    bool HasNothingToConvert(const Names& record) const override;

    // The name setters of the page: 1 accepted, 0 refused.
    int SetBFile(const std::string& path);
    int SetEFile(const std::string& path);
    int SetSFile(const std::string& path);
    int SetWFile(const std::string& path);
    int SetObsFile(const std::string& path);

protected:
    // A page that writes the same RINEX outputs under the same Use and Create
    // rules from another input.
    explicit TavToRinexModel(const PageDescription& description);

    FileProbe ListingProbe(const std::string& filterText) const override;
    Names DeriveItem(const std::string& name, bool* recognised) const override;
    bool ChecksTypedName(int edit) const override;
    bool ApplyTypedName(int edit, const std::string& text) override;
    bool ApplyChosenName(const NameField& field, const std::string& path) override;
    void OnUseBox(UseSystem system, bool checked) override;
    void OnCreateBox(int create, bool checked) override;
    void EnableControls() override;

private:
    int SetNavLikeFile(const std::string& path, int inputField);
    bool CreateCondition(int create) const;
};

} // namespace fmconv

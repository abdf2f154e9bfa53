#pragma once

// The page "Tavrune to Kelo": raw file sets in, one Kelo raw-data file (a
// G-file) out per set.

#include "converter/core/batch_runner.h"
#include "converter/core/page_model.h"

namespace fmconv {

const PageDescription& TavToKeloPage();
// Its run: one Kelo output per item, made only while GPS or GLONASS is used
// or SBAS is not.
const RunPlan& TavToKeloPlan();

class TavToKeloModel : public PageModel {
public:
    TavToKeloModel();

    bool HasNothingToConvert(const Names& record) const override;

    // The name setters of the page: 1 accepted, 0 refused.
    int SetBFile(const std::string& path);
    int SetEFile(const std::string& path);
    int SetSFile(const std::string& path);
    int SetWFile(const std::string& path);

protected:
    FileProbe ListingProbe(const std::string& filterText) const override;
    Names DeriveItem(const std::string& name, bool* recognised) const override;
    bool ChecksTypedName(int edit) const override;
    bool ApplyTypedName(int edit, const std::string& text) override;
    bool ApplyChosenName(const NameField& field, const std::string& path) override;
    // The Use boxes only store their flags; there are no Create boxes.
    void OnUseBox(UseSystem, bool) override {}
    void OnCreateBox(int, bool) override {}
    void EnableControls() override;
    bool UseBoxesActOnOpen() const override { return false; }
    bool OneBatchAtATime() const override { return false; }

private:
    int SetCompanion(const std::string& path, int field, bool emptyAccepted);
};

} // namespace fmconv

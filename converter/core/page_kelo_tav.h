#pragma once

// The page "Kelo to Tavrune": Kelo raw-data files (G-files) in, a Tavrune raw
// file set out per file.

#include "converter/core/batch_runner.h"
#include "converter/core/page_model.h"

namespace fmconv {

const PageDescription& KeloToTavPage();
// Its run: the raw set's outputs as their Create boxes say; the W-file only
// while SBAS is used.
const RunPlan& KeloToTavPlan();

class KeloToTavModel : public PageModel {
public:
    KeloToTavModel();

    bool HasNothingToConvert(const Names& record) const override;

    // A B-file output name: always accepted; the other output names follow it.
    bool SetBFile(const std::string& path);

protected:
    FileProbe ListingProbe(const std::string& filterText) const override;
    Names DeriveItem(const std::string& name, bool* recognised) const override;
    bool ChecksTypedName(int edit) const override;
    bool ApplyTypedName(int edit, const std::string& text) override;
    bool ApplyChosenName(const NameField& field, const std::string& path) override;
    void OnUseBox(UseSystem system, bool checked) override;
    void OnCreateBox(int create, bool checked) override;
    void EnableControls() override;
    // The Create boxes open checked and enabled whatever the Use boxes say.
    bool UseBoxesActOnOpen() const override { return false; }
    bool OneBatchAtATime() const override { return false; }
};

} // namespace fmconv

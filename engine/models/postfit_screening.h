#pragma once

// What both engines share of the screening of an epoch's post-fit residuals:
// a satellite's residual in a section, its change since the previous epoch,
// the wrapping outlier counters, and the walk over the epoch's rows that
// rejects the carriers and codes an engine's thresholds put out.

#include <cstdint>
#include <functional>

#include "filter/postfit_section.h"
#include "filter/sv_set.h"
#include "models/epoch_block.h"

// One band's residuals of the previous screened epoch.
struct PreviousResiduals {
    double value = 0.0;
    double residuals[24] = {};
    SvSet sats{};
    SvSet excluded{};
};

// The section's residuals, kept for the next epoch's screening; excluded:
// the satellites whose change the next epoch does not judge.
void KeepResiduals(PreviousResiduals& kept, const PostfitSection& section, const SvSet& excluded);

// The section's residual of slot s by its rank among the members; 0 when s
// is no member.
double SectionResidual(const PostfitSection& section, int s);

// counters[slot] + 1, wrapping from 255 to 0, when flag is set and slot is 0..95.
void IncrementSatCounter(std::uint8_t counters[96], int slot, bool flag);

// A carrier section's residual of s against the threshold T, and its change
// since the previous epoch's residual where both exist and s was not excluded
// then (previous is null when no previous epoch is kept).
struct CarrierCheck {
    bool out = false;          // the residual or its change is past T
    double* forget = nullptr;  // the previous residual, when its change is past T
};
CarrierCheck CheckCarrier(const PostfitSection& section, PreviousResiduals* previous, int s, double T);

// An engine's verdict on one satellite, by band (L1, L2).
struct PostfitVerdict {
    bool carrierOut[2] = {};
    bool carrierExempt[2] = {};  // out, yet kept in this epoch
    bool codeOut[2] = {};
    double* forget[2][2] = {};   // previous residuals the band's carrier rejection clears
};

enum class PostfitSignal : int { kCarrier1, kCarrier2, kCode1, kCode2 };

// The rows' rejections, in row order, as judge gives them slot by slot.  A
// carrier outlier of a satellite outside the L1 carrier set leaves it
// unscreened; its L2 carrier is screened only inside the L2 carrier set and
// its codes only inside the L1 code set.  A rejected carrier counts against
// the row's loss-of-lock group and the band's counter (L1, L2); a rejected
// code leaves its set.  glonass hears every rejection of a GLONASS slot, for
// its bias filters.  Returns the number of rejections.
int ScreenPostfitRows(EpochBlock& epoch, std::uint8_t* const counters[2],
                      const std::function<PostfitVerdict(int slot)>& judge,
                      const std::function<void(PostfitSignal, int slot)>& glonass);

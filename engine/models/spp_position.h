#pragma once

// A receiver's position from its own code: a single-point solution of one
// assembled epoch, retried without a group of satellites when the whole epoch
// gives none, with the satellites the solution rejected taken out of the
// epoch's code sets.

class SppSolver;
struct EpochBlock;

// What an engine leaves out when the first solution fails, and which
// rejected satellites it keeps (null: none).
struct SppRetryRule {
    bool (*leftOutOnRetry)(int slot);
    bool (*keptWhenRejected)(int slot);
};

// Fills the solver's table from the rows of the epoch's first code set;
// rows that leftOut names are skipped unless include is set, and
// *leftOutPresent tells whether there were any.
void LoadSppRows(SppSolver& spp, const EpochBlock& epoch, bool (*leftOut)(int slot), bool* leftOutPresent,
                 bool include);

// xyz receives the solution (ECEF m) and trace the line naming it.  False,
// with the epoch unchanged, when neither the whole epoch nor the retry
// without the rule's group gives a solution.  After the retry the group
// leaves both code sets.
bool SolveEpochPosition(SppSolver& spp, EpochBlock& epoch, const SppRetryRule& rule, void (*trace)(const char*),
                        double xyz[3]);

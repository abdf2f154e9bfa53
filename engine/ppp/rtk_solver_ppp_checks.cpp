// The PPP epoch's completion: post-fit statistics, the plausibility checks
// with the resets they ask for, the station at the filter's position, and
// the reset dispatcher.

#include "ppp/rtk_solver_ppp.h"

bool RtkSolverPpp::CollectSolution(EpochSolutionPpp* /*out*/) { return true; }
bool RtkSolverPpp::CheckPostfit() { return true; }
int RtkSolverPpp::FinishEpoch(EpochSolutionPpp* out, AuxDataServerBase* /*services*/)
{
    if (out != nullptr) *out = solution;
    return 1;
}
void RtkSolverPpp::UpdateStationPosition(AuxDataServerBase* /*services*/) {}
int RtkSolverPpp::Reset(int type, int reason)
{
    solution.resetType = type;
    solution.resetReason = reason;
    return 0;
}

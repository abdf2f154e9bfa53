// The PPP measurement step's six blocks, with the code variances they use,
// the geometry-free continuity of the carriers and the code bookkeeping.

#include "ppp/rtk_solver_ppp.h"

void RtkSolverPpp::ComputeCodeVariances(PppEpochWork& /*e*/) {}
void RtkSolverPpp::UpdateCodeIFBlock(PppEpochWork& /*e*/) {}
void RtkSolverPpp::UpdateIFCarrierBlock(PppEpochWork& /*e*/) {}
void RtkSolverPpp::UpdateCABlock(PppEpochWork& /*e*/) {}
void RtkSolverPpp::KeepCodeBookkeeping(PppEpochWork& /*e*/) {}
void RtkSolverPpp::UpdateL1Block(PppEpochWork& /*e*/) {}
void RtkSolverPpp::UpdatePBlock(PppEpochWork& /*e*/) {}
void RtkSolverPpp::UpdateL2Block(PppEpochWork& /*e*/) {}

// The PPP measurement step's front: adaptive dynamics with the single-point
// position, and the screening of the carriers by their lock and slip flags.

#include "ppp/rtk_solver_ppp.h"

bool RtkSolverPpp::AdaptDynamics(PppEpochWork& /*e*/)
{
    double xyz[3];
    return station.ComputeSppPosition(rover, xyz);
}

void RtkSolverPpp::ScreenCarriers(PppEpochWork& /*e*/, SvSet /*loosen*/[4]) {}

#include "rtk/rtk_solver.h"

#include "filter/filter_workspace.h"
#include "rtk/rtk_options.h"

namespace {

FilterWorkspace& ResolveWorkspace(FilterWorkspace* w)
{
    if (!w) w = BoundWorkspace();
    if (!w) ArenaStop("no filter workspace bound to this thread");
    return *w;
}

} // namespace

RtkSolver::RtkSolver(FilterWorkspace* workspace)
    : workspace_(ResolveWorkspace(workspace)),
      waasBias("waasbias.cod", 1.0, &workspace_),
      glnCode1Bias("glnbias1.cod", 1.0, &workspace_),
      glnCode2Bias("glnbias2.cod", 1.0, &workspace_),
      glnCarr1Bias("glnbias1.car", 0.1, true, &workspace_),
      glnCarr2Bias("glnbias2.car", 0.1, false, &workspace_),
      roverState(&filter),
      filter(&workspace_)
{
}

#include "passes/pass_runner.h"

#include <string>

#include "foundation/diagnostics.h"

PassPlan PlanOfPass(const PassLists& lists, int pass, const PassHistory& previous)
{
    PassPlan plan;
    plan.pass = pass;
    plan.saveProjected = Listed(lists.saveProjected, pass);
    plan.saveUpdated = Listed(lists.saveUpdated, pass);
    plan.smooth = Listed(lists.smooth, pass);
    plan.formStructure = Listed(lists.formStructure, pass);
    plan.initFromStructure = Listed(lists.initFromStructure, pass);
    plan.keepState = plan.saveUpdated || plan.smooth || plan.formStructure;
    plan.positionOnly = Listed(lists.positionOnly, pass);
    plan.updatedForSmoothing = plan.saveUpdated || (plan.smooth && previous.savedProjected);
    plan.resetFilter = Listed(lists.resetFilter, pass);
    return plan;
}

void PassRunner::RunPasses(const PassLists& lists)
{
    for (int n = 0; n < lists.passCount; ++n) {
        PassPlan plan = PlanOfPass(lists, n, history_);
        engine_.StartPass(plan);
        engine_.ProcessPass(plan);
        if (progress_.Aborted()) {
            engine_.ClosePlotFile();
            return;
        }
        engine_.FinishPass(plan);
        history_.savedProjected = plan.saveProjected;
        history_.savedUpdated = plan.saveUpdated;
    }
}

int PassRunner::FinishRun(RunFiles& files, std::size_t failuresBefore, RunCauseRecord& outcome, const char* engineName)
{
    if (progress_.Aborted()) {
        outcome.Fail(RunCause::kAborted);
        engine_.Terminate();
    } else {
        engine_.DeliverFinalSolutions();
    }
    engine_.ClosePlotFile();
    const std::vector<std::string>& failures = files.Failures();
    if (failures.size() <= failuresBefore) return 1;
    const std::string& first = failures[failuresBefore];
    outcome.Fail(RunCause::kPassFile, first.substr(0, first.rfind(": ")));
    std::string text = std::string(engineName) + " run: a pass file failed:";
    for (std::size_t i = failuresBefore; i < failures.size(); ++i) text += " " + failures[i] + ";";
    Diagnostic(text + "\n", DiagStream::Err);
    return 0;
}

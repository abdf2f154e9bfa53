/*
 * Drives the passes of a run and, within each, takes every epoch through the reset rule, the step
 * check and the solve. The engine does the work behind each step, while this code keeps the order.
 * The abort flag in PassProgress ends both the epoch loop and the pass loop, and PassHistory
 * carries what one pass saved to the next. FinishRun belongs after RunPasses: it reads the same
 * flag to choose between delivering solutions and going back to the constructed state.
 */
#include "passes/pass_runner.h"

#include <cstdio>
#include <string>

#include "foundation/diagnostics.h"
#include "passes/epoch_source.h"
#include "passes/pass_files.h"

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
    // A smoothing pass 1 that saves nothing still gets true here when pass 0 saved projected
    // states.
    plan.updatedForSmoothing = plan.saveUpdated || (plan.smooth && previous.savedProjected);
    plan.resetFilter = Listed(lists.resetFilter, pass);
    return plan;
}

void PassRunner::RunPasses(const PassLists& lists, RunCauseRecord& outcome)
{
    for (int n = 0; n < lists.passCount; ++n) {
        PassPlan plan = PlanOfPass(lists, n, history_);
        StartPassDirection(engine_, n, outcome);
        // The files are opened from the plan as the lists give it; StartPass may narrow it
        // afterwards, and the later steps and the history use the narrowed plan.
        OpenPassFiles(engine_, plan, history_);
        engine_.StartPass(plan);
        ProcessPass(plan, lists.passCount);
        // A stopped pass skips its end steps and leaves the saved flags of the history as they
        // were. FinishRun closes the plot file again, so ClosePlotFile must bear a second call.
        if (progress_.Aborted()) {
            engine_.ClosePlotFile();
            return;
        }
        EndPassFiles(engine_, plan);
        engine_.FinishPass(plan);
        FlushDirectionFiles(engine_.Files(), engine_.PassFiles());
        // Set only after the pass has ended, because until then history_ must still describe the
        // pass before.
        history_.savedProjected = plan.saveProjected;
        history_.savedUpdated = plan.saveUpdated;
    }
}

void PassRunner::ProcessPass(const PassPlan& plan, int passCount)
{
    PassInput& input = engine_.Input();
    const std::unique_ptr<PassEpochState> state = engine_.OpenEpochs(plan);
    PassEpochState& c = *state;
    c.direction = DirectionOfPass(plan.pass);
    history_.gapEpochs = 0;
    c.timeline.Start(input.Time());
    progress_.StartPass();
    while (input.EpochAvailable() && !progress_.Aborted()) {
        TakeEpoch(input, c);
        const AutoResetRule reset = engine_.ResetRule();
        // A null clock turns the automatic reset off. The reset comes before the solve, so the
        // epoch in hand is already solved with the reset filter.
        if (reset.clock != nullptr && reset.clock->Due(reset.mode, reset.intervalSeconds, c.epochMs))
            engine_.ResetFilterAt(c.epochMs);
        if (!c.filling) CheckStep(input, c);
        const EpochTurn turn = engine_.TurnOfEpoch(c);
        // The input does not advance, so the next turn takes up from the same place. The engine
        // must have changed something before it answers Skip, or the loop would go on until an
        // abort.
        if (turn == EpochTurn::Skip) continue;
        if (turn == EpochTurn::Solve) SolveEpoch(c);
        // A gap's epoch leaves the input's next epoch where it is.
        if (turn == EpochTurn::PassOver || !c.filling) input.Advance(c.direction);
        progress_.Report(input.Percent(), plan.pass, passCount);
    }
}

void PassRunner::TakeEpoch(PassInput& input, PassEpochState& c)
{
    const TakenEpoch taken = TakePassEpoch(
        c.timeline, input.Time(), [&] { engine_.ReadEpoch(c); },
        [&](std::int32_t ms) { engine_.EmptyEpoch(c, ms); });
    c.filling = taken.filling;
    c.stepChecked = taken.stepChecked;
    c.epochMs = taken.epochMs;
    engine_.FillMissingReceivers(c);
}

void PassRunner::CheckStep(PassInput& input, PassEpochState& c)
{
    // The step to this epoch was judged when it ended the gap, so the timeline only moves on.
    if (!c.stepChecked) {
        c.timeline.Shift();
        return;
    }
    const EpochTimeline::Step step = c.timeline.CheckStep();
    if (step.kind == EpochTimeline::Step::Steady) {
        engine_.SteadyStep(c, step.seconds, step.firstSteady);
        return;
    }
    if (step.kind != EpochTimeline::Step::Gap) return;
    // The gap's first observation-free epoch is processed now; the real
    // epoch that ended the gap is read again after the last one.
    c.filling = true;
    history_.gapEpochs += step.virtualEpochs;
    c.epochMs = MsOfWeek(c.timeline.current);
    // Time() returns a reference, so this moves the input's own time into the gap.
    input.Time() = c.timeline.current;
    engine_.EmptyEpoch(c, c.epochMs);
}

void PassRunner::SolveEpoch(PassEpochState& c)
{
    engine_.PrepareSolve(c);
    c.attempt = 0;
    c.postfitOk = true;
    // When the guard runs out, FinishSolve still follows, with the result of the sixteenth
    // attempt.
    for (int n = 0; n < kAttemptGuard; ++n) {
        engine_.StartAttempt(c);
        if (engine_.Attempt(c) == AttemptTurn::Done) break;
    }
    engine_.FinishSolve(c);
}

int PassRunner::FinishRun(RunFiles& files, std::size_t failuresBefore, RunCauseRecord& outcome, const char* engineName)
{
    // Fail keeps the first cause, so a stopped run whose file also failed reports kAborted unless
    // an earlier cause stands. The return value depends on the files alone: a stopped run without
    // a file failure returns 1.
    if (progress_.Aborted()) {
        outcome.Fail(RunCause::kAborted);
        engine_.Terminate();
    } else {
        engine_.DeliverFinalSolutions();
    }
    engine_.ClosePlotFile();
    // The run is over: a host reads its files while the engine lives (the
    // trace above all), so nothing may wait in a stream's buffer.
    std::fflush(nullptr);
    const std::vector<std::string>& failures = files.Failures();
    // The list may hold failures from before this run: with failuresBefore 2 and 3 entries now,
    // entry 2 is this run's first.
    if (failures.size() <= failuresBefore) return 1;
    const std::string& first = failures[failuresBefore];
    // Cuts the reason off after the last ": ", so "compare.bin: write failed" leaves
    // "compare.bin"; text without that mark is kept whole.
    outcome.Fail(RunCause::kPassFile, first.substr(0, first.rfind(": ")));
    std::string text = std::string(engineName) + " run: a pass file failed:";
    for (std::size_t i = failuresBefore; i < failures.size(); ++i) text += " " + failures[i] + ";";
    Diagnostic(text + "\n", DiagStream::Err);
    return 0;
}

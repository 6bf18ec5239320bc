// Runs a scenario on the event loop, a step or more on every poll of timer
// 26, and ends the program with the outcome: 0 when every step passed, 1 when
// a step failed, 42 when the scenario or a click timed out, 2 when the
// scenario or a reference picture cannot be used.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automation/Clock.h"
#include "automation/Conditions.h"
#include "automation/RunOutcome.h"
#include "automation/Scenario.h"
#include "platform/ExitStatus.h"

class PanelAutomation;

class ScenarioRunner {
public:
    // How long the display must stay unchanged before a missing reference
    // picture is recorded: the host has then finished drawing.
    static constexpr Milliseconds recordingQuietMs = 500;

    // Told the outcome when the run ends, before the panel closes.
    using OutcomeListener = std::function<void(const ScenarioOutcome&)>;

    struct Options {
        // A missing reference picture is recorded from the LCD; off, it is a
        // failure (a run in CI has nobody to look at the new picture).
        bool recordMissingReferences = true;
        // Told of the outcome instead of ending the program.
        std::function<void(const ScenarioOutcome&)> finished;
    };

    ScenarioRunner(PanelAutomation& panel, std::filesystem::path file, Clock clock);
    ScenarioRunner(PanelAutomation& panel, std::filesystem::path file, Clock clock,
                   Options options);
    void setOutcomeListener(OutcomeListener listener) { outcomeListener = std::move(listener); }
    ~ScenarioRunner();
    ScenarioRunner(const ScenarioRunner&) = delete;
    ScenarioRunner& operator=(const ScenarioRunner&) = delete;

    // Timer 26: reads the scenario on the first call, then runs the steps
    // until one has to wait.
    void poll();

    // The -host program has ended, for `reason`: the run fails at once,
    // unless the scenario says the host may end. Told before the scenario
    // has been read, the run fails as soon as it starts.
    void hostEnded(const std::string& reason);

    // The run so far, for a report when the program ends in the middle of
    // it: the steps done, the running one Interrupted, the rest NotRun.
    // Nothing before the scenario has been read or after it has ended.
    std::optional<ScenarioOutcome> outcomeSoFar() const;

private:
    void start();
    void runSteps();
    void startStep(const StepAction& action);
    void await(std::unique_ptr<Condition> condition, Milliseconds timeoutMs,
               std::function<void()> onHeld, std::function<void(const Condition&)> onExpired);
    void stepPassed();

    void press(int keys, bool down);
    void click(const ClickStep& step);
    void delay(Milliseconds durationMs);
    void waitLcd(const WaitLcdStep& step);
    void recordReference(const WaitLcdStep& step);
    void compareWithReference(const WaitLcdStep& step, LcdReference reference);
    void expectLed(const ExpectLedStep& step);
    void takeScreenshot(const TakeScreenshotStep& step);
    void fault(const FaultStep& step);
    void expectKeyPackage(const ExpectKeyPackageStep& step);
    void expectLint(const ExpectLintStep& step);
    void expectNoLint();

    void fail(int status, const std::string& verdict, const std::string& expected,
              const std::string& seen, const std::string& pictures);
    std::string saveActualLcd(const std::filesystem::path& file);
    void failIfHostEnded();
    void noteFailure(const std::string& message);
    // The steps from the running one on, with the running one as `running`.
    void completeSteps(ScenarioOutcome& into, StepOutcome::Status running,
                       const std::string& message) const;
    void finish(int status);
    const ScenarioStep& currentStep() const { return scenario->steps[current]; }

    PanelAutomation& panel;
    std::filesystem::path file;
    Clock clock;
    Waits waits;
    SentKeyWords sentKeyWords;
    std::size_t nextKeyWord = 0; // the first sent keyboard package not yet expected

    std::optional<Scenario> scenario;
    bool started = false;
    bool finished = false;
    bool stepWaiting = false;
    std::size_t current = 0;
    Milliseconds startTime = 0;
    // The checker's counts when the scenario began: rules fired before
    // belong to an earlier scenario. Errors and warnings from the last
    // expect-lint step on.
    std::size_t seriousLintBefore = 0;
    Options options;
    ScenarioOutcome outcome;
    std::vector<std::pair<std::string, std::size_t>> lintBefore;
    Milliseconds stepStart = 0;
    std::optional<std::string> hostEndReason;
    // The reference of a picture comparison that failed just now, for its step.
    std::optional<LcdReference> failedComparison;
    OutcomeListener outcomeListener;
    void noteStep(StepOutcome::Status status, std::string message);
};

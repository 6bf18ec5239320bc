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
#include "automation/Scenario.h"

class PanelAutomation;

// How one scenario ended, for the report of a run of several.
struct ScenarioOutcome {
    std::filesystem::path file;
    int status = 0;                              // as the runner's exit statuses
    double seconds = 0;                          // from its start to its end
    std::size_t steps = 0;                       // in the scenario
    std::optional<std::size_t> failedStep;       // from 1
    int line = 0;                                // of the failed step in the file
    std::string description;                     // of the failed step, as written
    std::string message;                         // why it failed: expected and seen
    std::vector<std::filesystem::path> pictures; // saved for the failure
};

class ScenarioRunner {
public:
    static constexpr int passedStatus = 0;
    static constexpr int failedStatus = 1;
    static constexpr int unusableStatus = 2;
    static constexpr int timedOutStatus = 42;

    // How long the display must stay unchanged before a missing reference
    // picture is recorded: the host has then finished drawing.
    static constexpr Milliseconds recordingQuietMs = 500;

    // What became of one step, for a report of the run.
    struct StepOutcome {
        enum class Status { Passed, Failed, NotRun };
        std::string description;
        Status status = Status::NotRun;
        Milliseconds startMs = 0; // since the start of the run
        Milliseconds durationMs = 0;
        std::string message;
        std::filesystem::path reference, actual, difference; // a failed picture comparison
    };
    struct Outcome {
        int status = passedStatus;
        std::filesystem::path file;
        Milliseconds totalMs = 0;
        std::vector<StepOutcome> steps;
    };
    // Told the outcome when the run ends, before the panel closes.
    using OutcomeListener = std::function<void(const Outcome&)>;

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

private:
    void start();
    void runSteps();
    void startStep(const StepAction& action);
    void await(std::unique_ptr<Condition> condition, Milliseconds timeoutMs,
               std::function<void()> onHeld, std::function<void(const Condition&)> onExpired);
    void stepPassed();

    void press(int keys, bool down);
    void click(const ClickStep& step);
    void delay(const DelayStep& step);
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
    void noteFailure(const std::string& message);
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
    std::vector<StepOutcome> outcomes;
    OutcomeListener outcomeListener;
    void noteStep(StepOutcome::Status status, std::string message);
};

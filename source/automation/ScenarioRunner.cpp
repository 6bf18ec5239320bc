#include "automation/ScenarioRunner.h"

#include <algorithm>
#include <cstdio>

#include "automation/KeyClick.h"
#include "automation/Names.h"
#include "automation/PanelAutomation.h"
#include "render/ImageFiles.h"

namespace {

// menu.png -> menu.actual.png beside it.
std::filesystem::path besideWithSuffix(const std::filesystem::path& file, const std::string& suffix)
{
    std::filesystem::path result = file;
    result.replace_filename(file.stem().string() + suffix + ".png");
    return result;
}

std::string withinText(Milliseconds timeoutMs)
{
    return timeoutMs == 0 ? "" : " within " + std::to_string(timeoutMs) + " ms";
}

} // namespace

ScenarioRunner::ScenarioRunner(PanelAutomation& panel, std::filesystem::path file, Clock clock)
    : ScenarioRunner(panel, std::move(file), std::move(clock), Options{})
{
}

ScenarioRunner::ScenarioRunner(PanelAutomation& panel, std::filesystem::path file, Clock clock,
                               Options options)
    : panel(panel), file(std::move(file)), clock(clock), waits(panel.wire(), clock),
      options(std::move(options))
{
    outcome.file = this->file;
    panel.wire().addObserver(&sentKeyWords);
}

ScenarioRunner::~ScenarioRunner()
{
    panel.wire().removeObserver(&sentKeyWords);
}

void ScenarioRunner::poll()
{
    if (finished) return;
    if (!started) {
        start();
        failIfHostEnded();
    }
    if (finished) return;
    waits.poll();
    if (!finished && stepWaiting && scenario->timeoutMs &&
        clock() - startTime >= *scenario->timeoutMs) {
        std::fprintf(stderr, "Scenario timed out after %lld ms in step %zu (line %d): %s\n",
                     static_cast<long long>(*scenario->timeoutMs), current + 1, currentStep().line,
                     currentStep().description.c_str());
        noteFailure("the scenario timed out after " + std::to_string(*scenario->timeoutMs) + " ms");
        noteStep(StepOutcome::Status::Failed, "the scenario timed out");
        finish(TimedOutExitStatus);
    }
    runSteps();
}

void ScenarioRunner::start()
{
    started = true;
    startTime = clock();
    outcome.startedAtMs = startTime;
    std::string problem;
    scenario = loadScenario(file, problem);
    if (!scenario) {
        std::fprintf(stderr, "Scenario %s\n", problem.c_str());
        outcome.message = problem;
        finish(UsageExitStatus);
        return;
    }
    seriousLintBefore = panel.lintSeriousCount();
    for (const ScenarioStep& step : scenario->steps)
        if (const auto* lint = std::get_if<ExpectLintStep>(&step.action))
            lintBefore.emplace_back(lint->rule, panel.lintCount(lint->rule));
    std::printf("Scenario %s: %zu steps\n", file.string().c_str(), scenario->steps.size());
}

// Steps that need no waiting run one after another in the same poll.
void ScenarioRunner::runSteps()
{
    while (!finished && !stepWaiting && current < scenario->steps.size()) {
        stepStart = clock();
        startStep(currentStep().action);
    }
    if (!finished && current == scenario->steps.size()) {
        std::printf("Scenario passed: %zu steps\n", scenario->steps.size());
        finish(SuccessExitStatus);
    }
}

void ScenarioRunner::startStep(const StepAction& action)
{
    struct Starter {
        ScenarioRunner& runner;
        void operator()(const PressStep& step) { runner.press(step.keys, true); }
        void operator()(const ReleaseStep& step) { runner.press(step.keys, false); }
        void operator()(const ClickStep& step) { runner.click(step); }
        void operator()(const DelayStep& step) { runner.delay(step.durationMs); }
        void operator()(const AdvanceStep& step)
        {
            runner.panel.advanceClock(step.durationMs);
            runner.delay(step.durationMs);
        }
        void operator()(const WaitLcdStep& step) { runner.waitLcd(step); }
        void operator()(const ExpectLedStep& step) { runner.expectLed(step); }
        void operator()(const TakeScreenshotStep& step) { runner.takeScreenshot(step); }
        void operator()(const ExpectKeyPackageStep& step) { runner.expectKeyPackage(step); }
        void operator()(const ResetStep&)
        {
            runner.panel.resetPanel();
            runner.stepPassed();
        }
        void operator()(const FaultStep& step) { runner.fault(step); }
        void operator()(const ExpectLintStep& step) { runner.expectLint(step); }
        void operator()(const ExpectNoLintStep&) { runner.expectNoLint(); }
    };
    std::visit(Starter{*this}, action);
}

// A condition that holds already passes at once, and one without time to
// wait fails at once; otherwise the poll timer ends the wait.
void ScenarioRunner::await(std::unique_ptr<Condition> condition, Milliseconds timeoutMs,
                           std::function<void()> onHeld,
                           std::function<void(const Condition&)> onExpired)
{
    if (condition->check()) {
        onHeld();
        return;
    }
    if (timeoutMs == 0) {
        onExpired(*condition);
        return;
    }
    stepWaiting = true;
    waits.add(std::move(condition), timeoutMs,
              [this, onHeld, onExpired](WaitEnd end, const Condition& ended) {
                  stepWaiting = false;
                  if (end == WaitEnd::Held)
                      onHeld();
                  else
                      onExpired(ended);
              });
}

void ScenarioRunner::stepPassed()
{
    std::printf("Scenario step %zu passed: %s\n", current + 1, currentStep().description.c_str());
    noteStep(StepOutcome::Status::Passed, "");
    ++current;
}

void ScenarioRunner::press(int keys, bool down)
{
    panel.setKeys(keys, down);
    stepPassed();
}

// A click waits until the press has gone to the host: a host that does not
// take its turn stalls the test, which is a timeout, not a failed step.
void ScenarioRunner::click(const ClickStep& step)
{
    const KeyClick click(panel, step.keys);
    const auto release = [click] { click.release(); };
    await(
        click.press(), step.timeoutMs,
        [this, release] {
            release();
            stepPassed();
        },
        [this, release, step](const Condition& ended) {
            release();
            fail(TimedOutExitStatus, "timed out", ended.expected() + withinText(step.timeoutMs),
                 ended.seen(), saveActualLcd(besideWithSuffix(file, ".actual")));
        });
}

void ScenarioRunner::delay(Milliseconds durationMs)
{
    await(
        std::make_unique<TimeReached>(clock, clock() + durationMs), durationMs,
        [this] { stepPassed(); }, [this](const Condition&) { stepPassed(); });
}

void ScenarioRunner::waitLcd(const WaitLcdStep& step)
{
    std::error_code ignored;
    if (!std::filesystem::exists(step.reference, ignored)) {
        if (options.recordMissingReferences) {
            recordReference(step);
            return;
        }
        fail(FailureExitStatus, "failed", "the reference picture " + step.reference.string(),
             "it is missing, and missing pictures are not recorded (-no-record or CI)",
             saveActualLcd(besideWithSuffix(step.reference, ".actual")));
        return;
    }
    std::string problem;
    std::optional<LcdReference> reference = loadLcdReference(step.reference, step.region, problem);
    if (!reference) {
        std::fprintf(stderr, "Scenario step %zu (line %d): %s: %s\n", current + 1,
                     currentStep().line, currentStep().description.c_str(), problem.c_str());
        noteFailure(problem);
        noteStep(StepOutcome::Status::Failed, problem);
        finish(UsageExitStatus);
        return;
    }
    compareWithReference(step, std::move(*reference));
}

// Records once the host has stopped drawing, so that the picture is the
// screen the test is waiting for and not the one before it.
void ScenarioRunner::recordReference(const WaitLcdStep& step)
{
    const auto record = [this, step] {
        std::string problem;
        if (!writePng(step.reference, panel.view().lcdSurface(), problem)) {
            fail(FailureExitStatus, "failed", "a reference picture recorded", problem, "");
            return;
        }
        std::printf("Scenario step %zu: the reference %s was missing; recorded it from the LCD\n",
                    current + 1, step.reference.string().c_str());
        stepPassed();
    };
    await(std::make_unique<LcdSettled>(clock, recordingQuietMs), step.timeoutMs, record,
          [record](const Condition&) { record(); });
}

void ScenarioRunner::compareWithReference(const WaitLcdStep& step, LcdReference reference)
{
    const std::filesystem::path actualFile = besideWithSuffix(step.reference, ".actual");
    const std::filesystem::path differenceFile = besideWithSuffix(step.reference, ".diff");
    auto condition = std::make_unique<LcdMatches>(panel.view(), reference);
    await(
        std::move(condition), step.timeoutMs, [this] { stepPassed(); },
        [this, step, reference, actualFile, differenceFile](const Condition& ended) {
            std::string pictures = saveActualLcd(actualFile);
            std::string problem;
            if (writePng(differenceFile, differenceImage(panel.view().lcdSurface(), reference),
                         problem))
                pictures += "\n  differences: " + differenceFile.string();
            failedComparison = reference;
            fail(FailureExitStatus, "failed", ended.expected() + withinText(step.timeoutMs),
                 ended.seen(), pictures);
        });
}

void ScenarioRunner::expectLed(const ExpectLedStep& step)
{
    await(
        std::make_unique<LedIs>(panel.view(), step.led, step.state), step.timeoutMs,
        [this] { stepPassed(); },
        [this, step](const Condition& ended) {
            fail(FailureExitStatus, "failed", ended.expected() + withinText(step.timeoutMs),
                 ended.seen(), saveActualLcd(besideWithSuffix(file, ".actual")));
        });
}

void ScenarioRunner::takeScreenshot(const TakeScreenshotStep& step)
{
    const Canvas* picture = &panel.view().lcdSurface();
    if (step.of == PictureOf::panel) {
        picture = &panel.paintedPanel();
    }
    std::string problem;
    if (!saveImage(step.file, *picture, problem)) {
        fail(FailureExitStatus, "failed", "a screenshot saved", problem, "");
        return;
    }
    stepPassed();
}

void ScenarioRunner::fault(const FaultStep& step)
{
    if (const auto problem = panel.injectFault(step.spec)) {
        fail(FailureExitStatus, "failed", "the fault " + step.spec + " set", *problem, "");
        return;
    }
    stepPassed();
}

void ScenarioRunner::expectKeyPackage(const ExpectKeyPackageStep& step)
{
    await(
        std::make_unique<KeyPackageSent>(sentKeyWords, nextKeyWord, step.keys), step.timeoutMs,
        [this] { stepPassed(); },
        [this, step](const Condition& ended) {
            fail(FailureExitStatus, "failed", ended.expected() + withinText(step.timeoutMs),
                 ended.seen(), saveActualLcd(besideWithSuffix(file, ".actual")));
        });
}

namespace {

// The protocol checker's rule has fired (more often than `before` times).
class LintFired : public Condition {
public:
    LintFired(const PanelAutomation& panel, std::string rule, std::size_t before)
        : panel(panel), rule(std::move(rule)), before(before)
    {
    }
    bool check() override { return panel.lintCount(rule) > before; }
    std::string expected() const override { return "the protocol checker reports " + rule; }
    std::string seen() const override
    {
        if (!panel.lintAttached()) return "the protocol checker is off (-lint off)";
        const std::vector<std::string> lines = panel.lintFindings();
        if (lines.empty()) return "no findings";
        std::string text = std::to_string(lines.size()) + " findings, the last: " + lines.back();
        return text;
    }

private:
    const PanelAutomation& panel;
    std::string rule;
    std::size_t before;
};

} // namespace

void ScenarioRunner::expectLint(const ExpectLintStep& step)
{
    std::size_t before = 0;
    for (const auto& [rule, count] : lintBefore)
        if (rule == step.rule) before = count;
    await(
        std::make_unique<LintFired>(panel, step.rule, before), step.timeoutMs,
        [this] {
            seriousLintBefore = panel.lintSeriousCount();
            stepPassed();
        },
        [this, step](const Condition& ended) {
            fail(FailureExitStatus, "failed", ended.expected() + withinText(step.timeoutMs),
                 ended.seen(), "");
        });
}

void ScenarioRunner::expectNoLint()
{
    if (!panel.lintAttached()) {
        fail(FailureExitStatus, "failed", "no protocol checker error or warning",
             "the protocol checker is off (-lint off)", "");
        return;
    }
    const std::size_t serious = panel.lintSeriousCount();
    if (serious == seriousLintBefore) {
        stepPassed();
        return;
    }
    const std::vector<std::string> lines = panel.lintFindings();
    std::string seen = std::to_string(serious - seriousLintBefore) + " errors or warnings";
    for (const std::string& line : lines)
        if (!line.starts_with("info ")) seen += "; " + line;
    fail(FailureExitStatus, "failed", "no protocol checker error or warning", seen, "");
}

void ScenarioRunner::hostEnded(const std::string& reason)
{
    hostEndReason = reason;
    failIfHostEnded();
}

// Without its host the step waiting now can only time out, with a message
// that hides the cause: the host's end is the step's failure.
void ScenarioRunner::failIfHostEnded()
{
    if (!hostEndReason || !started || finished || !scenario || scenario->hostMayEnd) return;
    if (current >= scenario->steps.size()) return;
    std::fprintf(stderr, "Scenario step %zu failed (line %d): %s\n  %s\n", current + 1,
                 currentStep().line, currentStep().description.c_str(), hostEndReason->c_str());
    stepWaiting = false;
    noteFailure(*hostEndReason);
    noteStep(StepOutcome::Status::Failed, *hostEndReason);
    finish(FailureExitStatus);
}

void ScenarioRunner::noteFailure(const std::string& message)
{
    outcome.message = message;
}

void ScenarioRunner::fail(int status, const std::string& verdict, const std::string& expected,
                          const std::string& seen, const std::string& pictures)
{
    std::fprintf(stderr, "Scenario step %zu %s (line %d): %s\n  expected: %s\n  seen: %s\n",
                 current + 1, verdict.c_str(), currentStep().line,
                 currentStep().description.c_str(), expected.c_str(), seen.c_str());
    if (!pictures.empty()) std::fprintf(stderr, "%s\n", pictures.c_str());
    noteFailure("expected: " + expected + "\nseen: " + seen);
    noteStep(StepOutcome::Status::Failed, verdict + ": expected " + expected + ", seen " + seen);
    finish(status);
}

// "  actual LCD: FILE" when the picture could be written.
std::string ScenarioRunner::saveActualLcd(const std::filesystem::path& actualFile)
{
    std::string problem;
    if (!writePng(actualFile, panel.view().lcdSurface(), problem)) return "  " + problem;
    outcome.pictures.push_back(actualFile);
    return "  actual LCD: " + actualFile.string();
}

void ScenarioRunner::noteStep(StepOutcome::Status status, std::string message)
{
    StepOutcome step;
    step.description = currentStep().description;
    step.line = currentStep().line;
    step.status = status;
    step.startMs = stepStart - startTime;
    step.durationMs = clock() - stepStart;
    step.message = std::move(message);
    // A comparison's pictures go with the step when it saved what the LCD showed.
    if (const auto* wait = std::get_if<WaitLcdStep>(&currentStep().action);
        wait && status == StepOutcome::Status::Failed &&
        std::find(outcome.pictures.begin(), outcome.pictures.end(),
                  besideWithSuffix(wait->reference, ".actual")) != outcome.pictures.end()) {
        step.reference = wait->reference;
        step.actual = besideWithSuffix(wait->reference, ".actual");
        step.difference = besideWithSuffix(wait->reference, ".diff");
    }
    if (failedComparison && status == StepOutcome::Status::Failed) {
        step.differingPixels = differingLcdPixels(
            panel.view().lcdSurface(), failedComparison->picture, failedComparison->region);
        step.differenceSummary =
            describeDifference(differenceFromReference(panel.view(), *failedComparison));
        failedComparison.reset();
    }
    outcome.steps.push_back(std::move(step));
}

void ScenarioRunner::completeSteps(ScenarioOutcome& into, StepOutcome::Status running,
                                   const std::string& message) const
{
    const std::size_t total = scenario ? scenario->steps.size() : 0;
    if (running != StepOutcome::Status::NotRun && current < total && into.steps.size() == current) {
        StepOutcome step;
        step.description = scenario->steps[current].description;
        step.line = scenario->steps[current].line;
        step.status = running;
        step.startMs = stepStart - startTime;
        step.durationMs = clock() - stepStart;
        step.message = message;
        into.steps.push_back(std::move(step));
    }
    for (std::size_t index = into.steps.size(); index < total; ++index) {
        StepOutcome notRun;
        notRun.description = scenario->steps[index].description;
        notRun.line = scenario->steps[index].line;
        into.steps.push_back(std::move(notRun));
    }
}

std::optional<ScenarioOutcome> ScenarioRunner::outcomeSoFar() const
{
    if (!started || finished || !scenario) return std::nullopt;
    ScenarioOutcome soFar = outcome;
    soFar.totalMs = clock() - startTime;
    completeSteps(soFar, StepOutcome::Status::Interrupted,
                  "interrupted: the program ended during this step");
    return soFar;
}

// The window's destroy sequence saves the flash image; the scenario's
// outcome is the exit status unless only the save failed.
void ScenarioRunner::finish(int status)
{
    finished = true;
    outcome.status = status;
    outcome.totalMs = clock() - startTime;
    completeSteps(outcome, StepOutcome::Status::NotRun, "");
    if (outcomeListener) outcomeListener(outcome);
    if (options.finished) {
        options.finished(outcome);
        return;
    }
    const int saveStatus = panel.closePanel();
    panel.endProcess(status != SuccessExitStatus ? status : saveStatus);
}

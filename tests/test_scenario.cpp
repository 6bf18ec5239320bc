#include <cstdlib>
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "app/Automation.h"
#include "automation/Names.h"
#include "automation/Scenario.h"
#include "automation/ScenarioRunner.h"
#include "automation/ScenarioSuite.h"
#include "render/ImageFiles.h"
#include "support/FakeSocketWatcher.h"
#include "support/HostPackages.h"
#include "support/LinkTestSupport.h"
#include "support/SimulatorFixture.h"
#include "support/SimulatorProbe.h"

namespace {

// 65 bytes declaring a 30000 x 30000 picture: decoding it first would take
// gigabytes.
const unsigned char hugeDeclaredPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49,
    0x48, 0x44, 0x52, 0x00, 0x00, 0x75, 0x30, 0x00, 0x00, 0x75, 0x30, 0x08, 0x02,
    0x00, 0x00, 0x00, 0xe9, 0x45, 0x6f, 0xed, 0x00, 0x00, 0x00, 0x08, 0x49, 0x44,
    0x41, 0x54, 0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0x48, 0x06, 0x89,
    0xd2, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Files that are no pictures to read: a FIFO with no writer (reading it
// would wait for ever), a folder, and a PNG declaring a huge size.
void makeUnreadableInputs(const std::filesystem::path& folder)
{
    ASSERT_EQ(::mkfifo((folder / "fifo.png").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "folder.png");
    std::ofstream(folder / "huge.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(hugeDeclaredPng), sizeof hugeDeclaredPng);
}

constexpr u_int8 upColumn = 10;
constexpr u_int8 upBank = 5;

// Runs scenarios against a test host that takes its turn at once, draws a
// column and lights the warning LED on Up, and asks for the alarm on OK.
class ScenarioTest : public SimulatorFixture {
protected:
    std::filesystem::path scenarioFile() const { return scratch / "scenario.yaml"; }
    std::filesystem::path file(const std::string& name) const { return scratch / name; }

    Printed runScenario(const std::string& yaml)
    {
        std::ofstream(scenarioFile()) << yaml;
        // These cases are a person's run, which records missing references.
        ::unsetenv("CI");
        Settings settings;
        settings.scenarioFile = scenarioFile().string();
        rebuild(settings);
        if (!hostTakesTurns) probe(*sim).protocol().sendWatchDogPackage(0);
        link.packages.clear();
        answered = 0;
        return printedBy([this] {
            const auto session = startAutomation(*sim, watcher, [this] { return now; });
            drive();
        });
    }

    void drive()
    {
        for (int poll = 0; poll < 10000; ++poll) {
            now += ControlPollPeriodMs;
            if (now % TickPeriodMs == 0) {
                sim->handleTimer(TickTimerId);
                answerHost();
            }
            sim->handleTimer(ControlPollTimerId);
        }
        ADD_FAILURE() << "the scenario never ended";
    }

    void answerHost()
    {
        for (; answered < link.packages.size(); ++answered) {
            const std::vector<u_int8> package = link.packages[answered];
            if (package[3] == WatchdogPackageType && hostTakesTurns) receive(acknowledge());
            if (package[3] != KeyboardPackageType) continue;
            if (package[5] & (UpKeyboardBit >> 8)) {
                receive(quartetPackage(upColumn, upBank, upDrawing));
                receive(ledPackage(WarningLEDID, true));
            }
            if (package[4] & OKKeyboardBit) {
                // A faulty host hands its turn back before it is done.
                if (hostSendsOutOfTurn) receive(acknowledge());
                receive(ledPackage(AlarmLEDID, true));
            }
        }
    }

    Milliseconds now = 0;
    FakeSocketWatcher watcher;
    std::size_t answered = 0;
    bool hostTakesTurns = true;
    bool hostSendsOutOfTurn = false;
    u_int8 upDrawing = 0xFF;
};

const std::string recordedScenario = R"(steps:
  - click: Up
  - wait-lcd: up.png
  - expect-led: {led: Warning, state: on, timeout: 500}
  - expect-key-package: Up
  - expect-key-package: {keys: None, timeout: 500}
  - take-screenshot: shot.png
  - take-screenshot: {file: panel.bmp, of: panel}
)";

TEST_F(ScenarioTest, RecordsAMissingReferenceThenChecksAgainstIt)
{
    const Printed recording = runScenario(recordedScenario);
    EXPECT_EQ(recording.exitStatus, SuccessExitStatus) << recording.err;
    EXPECT_NE(recording.out.find("Scenario step 2: the reference " + file("up.png").string() +
                                 " was missing; recorded it from the LCD\n"),
              std::string::npos)
        << recording.out;
    EXPECT_NE(recording.out.find("Scenario passed: 7 steps\n"), std::string::npos);
    std::string problem;
    const auto reference = readPng(file("up.png"), problem);
    ASSERT_TRUE(reference) << problem;
    EXPECT_EQ(reference->pixel(2 * upColumn, 2 * 4 * upBank), rgb(0, 0, 0));
    EXPECT_EQ(readPng(file("shot.png"), problem), reference);
    EXPECT_TRUE(std::filesystem::exists(file("panel.bmp")));

    const Printed checking = runScenario(recordedScenario);
    EXPECT_EQ(checking.exitStatus, SuccessExitStatus) << checking.err;
    EXPECT_EQ(checking.out.find("recorded"), std::string::npos);

    upDrawing = 0x3F; // the lowest row stays background
    const Printed failing = runScenario(recordedScenario);
    EXPECT_EQ(failing.exitStatus, FailureExitStatus);
    EXPECT_EQ(failing.err, "Scenario step 2 failed (line 3): wait-lcd up.png\n"
                           "  expected: the LCD equal to " +
                               file("up.png").string() +
                               " within 5000 ms\n"
                               "  seen: 1 LCD pixel differs in column 10, row 23; the first "
                               "at column 10, row 23: expected grey level 3, seen 0\n"
                               "  actual LCD: " +
                               file("up.actual.png").string() +
                               "\n"
                               "  differences: " +
                               file("up.diff.png").string() + "\n");
    const auto difference = readPng(file("up.diff.png"), problem);
    ASSERT_TRUE(difference) << problem;
    EXPECT_EQ(difference->pixel(20, 46), rgb(255, 0, 0));
    EXPECT_NE(difference->pixel(20, 40), rgb(255, 0, 0));
    EXPECT_TRUE(std::filesystem::exists(file("up.actual.png")));
}

struct Outcome {
    const char* name;
    std::string yaml;
    int exitStatus;
    std::string message; // found in what the run printed on standard error
    bool hostTakesTurns = true;
    bool hostSendsOutOfTurn = false;
};

const Outcome outcomes[] = {
    {"AllStepsPass",
     "steps:\n  - press: OK\n  - expect-led: {led: Alarm, state: blinking, timeout: 500}\n"
     "  - release: OK\n  - expect-key-package: OKKeyboardBit\n  - delay: 100\n",
     SuccessExitStatus, ""},
    {"AnLedExpectationFails", "steps:\n  - expect-led: {led: Warning, state: on}\n",
     FailureExitStatus,
     "Scenario step 1 failed (line 2): expect-led {led: Warning, state: on}\n"
     "  expected: LED Warning on\n"
     "  seen: LED Warning off\n  actual LCD: "},
    {"AKeyPackageExpectationFails",
     "steps:\n  - click: Up\n  - expect-key-package: {keys: Down, timeout: 200}\n",
     FailureExitStatus,
     "  expected: a keyboard package with keys 0x0200 within 200 ms\n"
     "  seen: keyboard packages with keys 0x0100, 0x0000\n"},
    {"TheScenarioRunsOutOfTime", "timeout: 100\nsteps:\n  - delay: 1000\n", TimedOutExitStatus,
     "Scenario timed out after 100 ms in step 1 (line 3): delay 1000\n"},
    {"AHostThatNeverTakesItsTurnStallsAClick", "steps:\n  - click: {key: Up, timeout: 1000}\n",
     TimedOutExitStatus,
     "Scenario step 1 timed out (line 2): click {key: Up, timeout: 1000}\n"
     "  expected: the key queue sent to the host within 1000 ms\n",
     false},
    {"ALintStepSeesTheHostsFaultThenTheRunIsClean",
     "steps:\n  - press: OK\n  - expect-lint: token-host-sent-without-token\n  - release: OK\n"
     "  - delay: 200\n  - expect-no-lint:\n",
     SuccessExitStatus, "error token-host-sent-without-token: ", true, true},
    {"AnExpectNoLintStepFailsOnTheHostsFault",
     "steps:\n  - press: OK\n  - delay: 200\n  - expect-no-lint:\n", FailureExitStatus,
     "Scenario step 3 failed (line 4): expect-no-lint\n"
     "  expected: no protocol checker error or warning\n"
     "  seen: 2 errors or warnings; error token-host-sent-without-token: ",
     true, true},
    {"AnExpectLintStepWaitsForItsRule",
     "steps:\n  - expect-lint: {rule: led-invalid-id, timeout: 200}\n", FailureExitStatus,
     "  expected: the protocol checker reports led-invalid-id within 200 ms\n"
     "  seen: no findings\n"},
    {"AMalformedScenarioIsRefused", "steps:\n  - presss: Up\n", UsageExitStatus,
     "scenario.yaml:2: unknown step 'presss'\n"},
    {"AnUnreadableReferenceIsRefused", "steps:\n  - wait-lcd: garbage.png\n", UsageExitStatus,
     "Scenario step 1 (line 2): wait-lcd garbage.png: cannot read "},
    {"AFifoAsReferenceIsRefusedAtOnce", "steps:\n  - wait-lcd: fifo.png\n", UsageExitStatus,
     "fifo.png: not a regular file\n"},
    {"AFolderAsReferenceIsRefused", "steps:\n  - wait-lcd: folder.png\n", UsageExitStatus,
     "folder.png: not a regular file\n"},
    {"AHugeDeclaredReferenceIsRefusedUndecoded", "steps:\n  - wait-lcd: huge.png\n",
     UsageExitStatus, "huge.png is 30000x30000, expected 256x160\n"},
};

void PrintTo(const Outcome& outcome, std::ostream* out)
{
    *out << outcome.name;
}

class ScenarioOutcomeTest : public ScenarioTest, public ::testing::WithParamInterface<Outcome> {};

TEST_P(ScenarioOutcomeTest, EndsWithItsExitStatus)
{
    std::ofstream(file("garbage.png")) << "not a picture";
    makeUnreadableInputs(scratch);
    hostTakesTurns = GetParam().hostTakesTurns;
    hostSendsOutOfTurn = GetParam().hostSendsOutOfTurn;
    const Printed printed = runScenario(GetParam().yaml);
    EXPECT_EQ(printed.exitStatus, GetParam().exitStatus) << printed.err;
    EXPECT_NE(printed.err.find(GetParam().message), std::string::npos) << printed.err;
    if (GetParam().message.empty()) {
        EXPECT_EQ(printed.err, "");
    }
    EXPECT_TRUE(std::filesystem::exists(file("flash.bin")))
        << "the destroy sequence saves the flash";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioOutcomeTest, ::testing::ValuesIn(outcomes),
                         [](const auto& info) { return info.param.name; });

// A scenario is read only from a regular file, and nothing the YAML reader
// throws escapes: the run ends with the status for an unusable scenario.
TEST_F(ScenarioTest, OnlyARegularFileIsReadAsAScenario)
{
    makeUnreadableInputs(scratch);
    const std::pair<std::string, std::string> cases[] = {
        {"fifo.png", "not a regular file"},
        {"folder.png", "not a regular file"},
        {"absent.yaml", "No such file or directory"},
    };
    for (const auto& [name, why] : cases) {
        std::string error;
        EXPECT_FALSE(loadScenario(file(name), error)) << name;
        EXPECT_EQ(error, "cannot read " + file(name).string() + ": " + why);
    }

    Settings settings;
    settings.scenarioFile = file("fifo.png").string();
    rebuild(settings);
    const Printed printed = printedBy([this] {
        const auto session = startAutomation(*sim, watcher, [this] { return now; });
        drive();
    });
    EXPECT_EQ(printed.exitStatus, UsageExitStatus);
    EXPECT_NE(printed.err.find("fifo.png: not a regular file"), std::string::npos) << printed.err;
}

// In a folder of scenarios, a scenario's name that is no regular file is
// refused as it is on its own, rather than passed over.
TEST_F(ScenarioTest, AFolderWithAScenarioThatIsNoRegularFileIsRefused)
{
    const std::filesystem::path folder = file("suite");
    std::filesystem::create_directory(folder);
    std::ofstream(folder / "a.yaml") << "steps:\n  - delay: 1\n";
    std::string error;
    ASSERT_EQ(scenarioFiles({folder}, error),
              std::vector<std::filesystem::path>{folder / "a.yaml"});
    for (const char* name : {"b.yaml", "c.yml"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::mkfifo((folder / name).c_str(), 0600), 0);
        EXPECT_FALSE(scenarioFiles({folder}, error));
        EXPECT_EQ(error, "cannot read " + (folder / name).string() + ": not a regular file");
        std::filesystem::remove(folder / name);
    }
}

// A reset in the middle of a scenario: the host's LED is dark at once, and
// the step stands alone or with an empty value.
TEST_F(ScenarioTest, ResetStepRestartsThePanel)
{
    const Printed run = runScenario("steps:\n"
                                    "  - click: Up\n"
                                    "  - expect-led: {led: Warning, state: on, timeout: 500}\n"
                                    "  - reset\n"
                                    "  - expect-led: {led: Warning, state: off, timeout: 0}\n"
                                    "  - click: Up\n"
                                    "  - expect-led: {led: Warning, state: on, timeout: 500}\n"
                                    "  - reset: {}\n"
                                    "  - expect-led: {led: Warning, state: off, timeout: 0}\n");
    EXPECT_EQ(run.exitStatus, SuccessExitStatus) << run.out << run.err;
    EXPECT_NE(run.out.find("Scenario passed: 8 steps\n"), std::string::npos) << run.out;

    std::ofstream(scenarioFile()) << "steps:\n  - reset: now\n";
    std::string error;
    EXPECT_FALSE(loadScenario(scenarioFile(), error));
    EXPECT_EQ(error,
              scenarioFile().string() + ":2: reset takes no value: write 'reset' or 'reset: {}'");
}

TEST_F(ScenarioTest, StepsReadWithTheirDefaultsAndFilesBesideTheScenario)
{
    std::ofstream(scenarioFile())
        << "timeout: 9000\nsteps:\n"
           "  - wait-lcd: {reference: menu.png, region: [0, 8, 128, 16]}\n"
           "  - click: quick&extended\n";
    std::string error;
    const auto scenario = loadScenario(scenarioFile(), error);
    ASSERT_TRUE(scenario) << error;
    EXPECT_EQ(scenario->timeoutMs, 9000);
    ASSERT_EQ(scenario->steps.size(), 2u);
    const auto& waitLcd = std::get<WaitLcdStep>(scenario->steps[0].action);
    EXPECT_EQ(waitLcd.reference, file("menu.png"));
    EXPECT_EQ(waitLcd.region, (Rect{0, 8, 128, 24}));
    EXPECT_EQ(waitLcd.timeoutMs, defaultStepTimeoutMs);
    const auto& click = std::get<ClickStep>(scenario->steps[1].action);
    EXPECT_EQ(click.keys, QuickMenuKeyboardBit | ExtendedMenuKeyboardBit);
    EXPECT_EQ(scenario->steps[1].line, 4);
    EXPECT_EQ(scenario->steps[1].description, "click quick&extended");
}

} // namespace

// The one outcome record of a run: every step with its status and times, the
// failed one carrying its line, a timed-out step counted as failed; and the
// run so far when the program ends in the middle of a step.
// A host program that ends fails the step waiting for it at once, with the
// host's end as the reason, however long the step would wait; a scenario
// that says the host may end waits on. Told before the scenario was read,
// the end fails the first step.
TEST_F(ScenarioTest, TheHostsEndFailsTheRunAtOnceUnlessTheScenarioAllowsIt)
{
    const std::string reason = "Host program ./host ended by signal 11";
    const struct {
        const char* name;
        const char* settings;
        bool endedBeforeStart;
        std::optional<int> status; // none: still running
        std::size_t failedStep;
    } cases[] = {
        {"during a step", "", false, FailureExitStatus, 2},
        {"before the start", "", true, FailureExitStatus, 1},
        {"allowed", "host-may-end: true\n", false, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(scenarioFile())
            << c.settings
            << "steps:\n  - press: Up\n"
               "  - expect-led: {led: HandOn, state: on, timeout: 60000}\n";
        std::optional<ScenarioOutcome> ended;
        ScenarioRunner::Options options;
        options.finished = [&ended](const ScenarioOutcome& outcome) { ended = outcome; };
        ScenarioRunner runner(
            *sim, scenarioFile(), [this] { return now; }, options);
        now = 1000;
        if (c.endedBeforeStart) runner.hostEnded(reason);
        Printed printed = printedBy([&runner] { runner.poll(); });
        now = 1010;
        if (!c.endedBeforeStart) printed = printedBy([&] { runner.hostEnded(reason); });
        if (!c.status) {
            EXPECT_FALSE(ended);
            EXPECT_TRUE(runner.outcomeSoFar());
            continue;
        }
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->status, *c.status);
        EXPECT_EQ(ended->message, reason);
        EXPECT_EQ(ended->failedStep(), c.failedStep);
        EXPECT_EQ(ended->failed()->message, reason);
        EXPECT_NE(printed.err.find(reason), std::string::npos) << printed.err;
    }
}

TEST_F(ScenarioTest, OutcomeHoldsEveryStepAndTheRunSoFarMarksTheRunningStepInterrupted)
{
    std::ofstream(scenarioFile()) << "timeout: 300\nsteps:\n  - press: Up\n"
                                     "  - expect-led: {led: HandOn, state: on, timeout: 10000}\n"
                                     "  - release: Up\n";
    std::optional<ScenarioOutcome> ended;
    ScenarioRunner::Options options;
    options.finished = [&ended](const ScenarioOutcome& outcome) { ended = outcome; };
    ScenarioRunner runner(
        *sim, scenarioFile(), [this] { return now; }, options);
    EXPECT_FALSE(runner.outcomeSoFar()) << "not read yet";

    now = 1000;
    printedBy([&runner] { runner.poll(); });
    now = 1100;
    const std::optional<ScenarioOutcome> soFar = runner.outcomeSoFar();
    ASSERT_TRUE(soFar);
    using Status = StepOutcome::Status;
    ASSERT_EQ(soFar->steps.size(), 3u);
    EXPECT_EQ(soFar->steps[0].status, Status::Passed);
    EXPECT_EQ(soFar->steps[1].status, Status::Interrupted);
    EXPECT_EQ(soFar->steps[1].line, 4);
    EXPECT_EQ(soFar->steps[1].durationMs, 100);
    EXPECT_EQ(soFar->steps[2].status, Status::NotRun);
    EXPECT_EQ(soFar->steps[2].description, "release Up");
    EXPECT_EQ(soFar->totalMs, 100);
    EXPECT_FALSE(soFar->failedStep()) << "an interruption is no failure";

    now = 1300;
    const Printed printed = printedBy([&runner] { runner.poll(); });
    ASSERT_TRUE(ended) << printed.err;
    EXPECT_FALSE(runner.outcomeSoFar()) << "ended";
    EXPECT_EQ(ended->status, TimedOutExitStatus);
    EXPECT_EQ(ended->seconds(), 0.3);
    ASSERT_EQ(ended->steps.size(), 3u);
    EXPECT_EQ(ended->steps[1].status, Status::Failed);
    EXPECT_EQ(ended->steps[1].message, "the scenario timed out");
    EXPECT_EQ(ended->steps[2].status, Status::NotRun);
    EXPECT_EQ(ended->failedStep(), 2u);
    EXPECT_EQ(ended->message, "the scenario timed out after 300 ms");
}

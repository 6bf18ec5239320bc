#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <tuple>

#include <sys/stat.h>

#include "automation/ControlCommands.h"
#include "automation/Names.h"
#include "render/ImageFiles.h"
#include "support/HostPackages.h"
#include "support/SimulatorFixture.h"
#include "support/SimulatorProbe.h"

namespace {

class ControlCommandsTest : public SimulatorFixture {
protected:
    // The reply, or "(none yet)" while the command waits.
    std::string run(const std::string& line)
    {
        const std::size_t before = lateReplies.size();
        commands.execute(line, [this](const std::string& text) { lateReplies.push_back(text); });
        if (lateReplies.size() == before) return "(none yet)";
        const std::string reply = lateReplies.back();
        lateReplies.pop_back();
        return reply;
    }

    // Starts a command that has to wait; its reply lands in lateReplies.
    void startWaiting(const std::string& line) { EXPECT_EQ(run(line), "(none yet)") << line; }

    void pollAt(Milliseconds time)
    {
        now = time;
        commands.poll();
    }

    std::string path(const std::string& name) const { return (scratch / name).string(); }

    Milliseconds now = 0;
    ControlCommands commands{*sim, [this] { return now; }};
    std::vector<std::string> lateReplies;
};

struct Exchange {
    std::vector<std::string> before; // run first, each answered "ok"
    std::string command;
    std::string reply;
};

// Keys by the names printed on the panel, the log files' names other than
// "Cancel" and "Help", bit names and numbers; the PC-key and pointer paths;
// and bad input.
const Exchange exchanges[] = {
    {{"press Up", "press ok"}, "key-state", "ok 0x0140\n"},
    {{"press Quick&Extended", "release Quick"}, "key-state", "ok 0x0004\n"},
    {{"press Cancel"}, "key-state", "ok 0x0080\n"},
    {{"press Info"}, "key-state", "ok 0x0020\n"},
    {{"press Main Menu", "press hand on"}, "key-state", "ok 0x1004\n"},
    {{"press Main Menu", "release mainmenu"}, "key-state", "ok 0x0000\n"},
    {{}, "press Main  Menu", "error usage: press KEY\n"},
    {{"press CancelKeyboardBit"}, "key-state", "ok 0x0080\n"},
    {{"press 0x8001"}, "key-state", "ok 0x8001\n"},
    {{"pc-key 38 down"}, "key-state", "ok 0x0100\n"},
    {{"pc-key 38 down", "pc-key 38 up"}, "key-state", "ok 0x0000\n"},
    {{"pointer-down 160 440"}, "key-state", "ok 0x0040\n"},
    {{"pointer-down 160 440", "pointer-up 160 440 ctrl"}, "key-state", "ok 0x0040\n"},
    {{"pointer-down 160 440", "pointer-up 160 440"}, "key-state", "ok 0x0000\n"},
    {{}, "jump", "error unknown command 'jump' (help lists the commands)\n"},
    {{}, "   ", "error empty command\n"},
    {{}, "press", "error usage: press KEY\n"},
    {{}, "key-state now", "error usage: key-state\n"},
    {{}, "press Sideways", "error " + unknownKeyText("Sideways") + "\n"},
    {{}, "press 0x10000", "error " + unknownKeyText("0x10000") + "\n"},
    {{}, "click Up soon", "error bad timeout 'soon'\n"},
    {{}, "pc-key 38 sideways", "error usage: pc-key VIRTUAL_KEY_CODE down|up\n"},
    // Positions outside the window's 322 x 615 client area are refused.
    {{}, "pointer-down 1 y", "error bad position: X is 0 to 321, Y is 0 to 614\n"},
    {{}, "pointer-down 322 0", "error bad position: X is 0 to 321, Y is 0 to 614\n"},
    {{}, "pointer-down 0 615", "error bad position: X is 0 to 321, Y is 0 to 614\n"},
    {{}, "pointer-down -1 440", "error bad position: X is 0 to 321, Y is 0 to 614\n"},
    {{}, "pointer-down 100000 100000", "error bad position: X is 0 to 321, Y is 0 to 614\n"},
    {{}, "pointer-down 2147483648 0", "error bad position: X is 0 to 321, Y is 0 to 614\n"},
    {{},
     "pointer-up -99999999999999999999 0",
     "error bad position: X is 0 to 321, Y is 0 to 614\n"},
    {{"pointer-down 321 614"}, "pointer-up 0 0", "ok\n"},
    {{}, "pointer-up 1 2 shift", "error usage: pointer-up X Y [ctrl]\n"},
    {{}, "wait soon keys-sent", "error bad timeout 'soon'\n"},
    {{}, "wait 100 led Beacon on", "error unknown LED 'Beacon'\n"},
    {{}, "wait 100 led Warning dim", "error an LED is on, off or blinking, not 'dim'\n"},
    {{}, "wait 100 package Bogus", "error unknown package type 'Bogus'\n"},
    {{}, "wait 100 lcd-region 0 0 wide 8 x.png", "error bad region\n"},
    {{},
     "wait 100 eventually",
     "error usage: wait TIMEOUT_MS lcd FILE.png | lcd-region X Y W "
     "H FILE.png | led LED on|off|blinking | keys-sent | package TYPE\n"},
    {{}, "save-lcd shot.gif", "error cannot save shot.gif: the name must end in .png or .bmp\n"},
};

class ControlExchangeTest : public ControlCommandsTest,
                            public ::testing::WithParamInterface<Exchange> {};

TEST_P(ControlExchangeTest, AnswersAtOnce)
{
    for (const std::string& line : GetParam().before)
        ASSERT_EQ(run(line), "ok\n") << line;
    EXPECT_EQ(run(GetParam().command), GetParam().reply);
}

// Names from the table's order and the command's text, the same in every build.
std::string exchangeName(const ::testing::TestParamInfo<Exchange>& info)
{
    std::string name = "n" + std::to_string(info.index) + "_";
    std::string text;
    for (const std::string& line : info.param.before)
        text += line + " ";
    for (const char c : text + info.param.command)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Commands, ControlExchangeTest, ::testing::ValuesIn(exchanges),
                         exchangeName);

TEST_F(ControlCommandsTest, ReadsTheLcdStoreAsDigits)
{
    receive(quartetPackage(0, 1, 0xE4)); // rows 4 to 7 of column 0: levels 0, 1, 2, 3
    const std::string reply = run("lcd");
    ASSERT_EQ(reply.size(), 3 + 80 * 129 + 1);
    EXPECT_EQ(reply.substr(0, 3), "ok\n");
    const auto row = [&reply](int index) { return reply.substr(3 + index * 129, 129); };
    EXPECT_EQ(row(0), std::string(128, '0') + "\n");
    EXPECT_EQ(row(5), "1" + std::string(127, '0') + "\n");
    EXPECT_EQ(row(7), "3" + std::string(127, '0') + "\n");
    EXPECT_EQ(reply.back(), '\n');
    EXPECT_EQ(reply[reply.size() - 2], '\n');
}

TEST_F(ControlCommandsTest, ReadsTheLedsAndTheAlarmsBlinking)
{
    receive(joined({ledPackage(WarningLEDID, true), ledPackage(AutoOnButtonLEDID, true),
                    ledPackage(AlarmLEDID, true)}));
    for (int tick = 0; tick < 8; ++tick)
        sim->handleTimer(TickTimerId); // the eighth tick blinks
    EXPECT_EQ(run("leds"), "ok\n"
                           "Status off\nQuickMenu off\nExtendedMenu off\nAlarmLog off\n"
                           "HandOn off\nOff off\nAutoOn on\nWarning on\nAlarm on\n"
                           "AlarmBlinkRequest on\nAlarmBlinkPhase on\n\n");
}

TEST_F(ControlCommandsTest, WaitsEndOnThePollAfterTheirConditionHeld)
{
    startWaiting("wait 1000 led Warning on");
    startWaiting("wait 1000 package Display");
    receive(ledPackage(WarningLEDID, true));
    EXPECT_TRUE(lateReplies.empty()) << "never inside the handling of a package";
    pollAt(10);
    ASSERT_EQ(lateReplies, std::vector<std::string>{"ok\n"});
    receive(clearPackage());
    pollAt(20);
    EXPECT_EQ(lateReplies.back(), "ok\n");
    EXPECT_EQ(lateReplies.size(), 2u);
}

TEST_F(ControlCommandsTest, AWaitThatHoldsAlreadyAnswersAtOnce)
{
    EXPECT_EQ(run("wait 1000 led Warning off"), "ok\n");
    EXPECT_EQ(run("wait 0 keys-sent"), "ok\n");
}

TEST_F(ControlCommandsTest, AWaitTimesOutWithWhatWasSeen)
{
    startWaiting("wait 100 led Warning on");
    pollAt(99);
    EXPECT_TRUE(lateReplies.empty());
    pollAt(100);
    EXPECT_EQ(lateReplies, std::vector<std::string>{
                               "error timeout after 100 ms: expected LED Warning on, seen LED "
                               "Warning off\n"});
}

TEST_F(ControlCommandsTest, BlinkingIsTheAlarmRequestOrAnLedSwitchedOnAndOffAgain)
{
    startWaiting("wait 1000 led Alarm blinking");
    startWaiting("wait 1000 led Warning blinking");
    receive(joined({ledPackage(AlarmLEDID, true), ledPackage(WarningLEDID, true)}));
    pollAt(10);
    EXPECT_EQ(lateReplies.size(), 1u);
    receive(joined({ledPackage(WarningLEDID, false), acknowledge()}));
    pollAt(20);
    EXPECT_EQ(lateReplies.size(), 2u);
}

TEST_F(ControlCommandsTest, ClickPressesWaitsUntilTheKeyIsSentAndReleases)
{
    startWaiting("click Up");
    EXPECT_EQ(sim->view().keyStatusWord(), UpKeyboardBit);
    sim->handleTimer(TickTimerId); // sends the press and a watchdog
    pollAt(50);
    EXPECT_EQ(lateReplies, std::vector<std::string>{"ok\n"});
    EXPECT_EQ(sim->view().keyStatusWord(), 0);
    EXPECT_EQ(sim->view().queuedKeyChanges(), 1); // the release, for the next turn
}

TEST_F(ControlCommandsTest, AClickTheHostNeverTakesTimesOutAndStillReleases)
{
    probe(*sim).protocol().sendWatchDogPackage(0); // hands the turn to the host
    ASSERT_FALSE(probe(*sim).protocol().isAllowedToSend());
    startWaiting("click OK 200");
    pollAt(200);
    EXPECT_EQ(lateReplies, std::vector<std::string>{
                               "error timeout after 200 ms: expected the key queue sent to the "
                               "host, seen 1 key changes still queued\n"});
    EXPECT_EQ(sim->view().keyStatusWord(), 0);
}

TEST_F(ControlCommandsTest, WaitLcdComparesWithAReferencePictureOrARegionOfIt)
{
    receive(quartetPackage(3, 2, 0xFF));
    ASSERT_EQ(run("save-lcd " + path("reference.png")), "ok\n");
    receive(clearPackage());
    receive(quartetPackage(127, 19, 0x03)); // outside the region below
    startWaiting("wait 1000 lcd " + path("reference.png"));
    startWaiting("wait 1000 lcd-region 0 0 128 40 " + path("reference.png"));

    receive(quartetPackage(3, 2, 0xFF));
    pollAt(10);
    ASSERT_EQ(lateReplies, std::vector<std::string>{"ok\n"});
    pollAt(1000);
    EXPECT_EQ(lateReplies.back(),
              "error timeout after 1000 ms: expected the LCD equal to " + path("reference.png") +
                  ", seen 1 LCD pixel differs in column 127, row 76; the first at column 127, "
                  "row 76: expected grey level 0, seen 3\n");
}

TEST_F(ControlCommandsTest, WaitLcdSeesAPictureThatLastsOnlyUntilTheNextPackage)
{
    receive(quartetPackage(3, 2, 0xFF));
    ASSERT_EQ(run("save-lcd " + path("reference.png")), "ok\n");
    receive(clearPackage());
    startWaiting("wait 1000 lcd " + path("reference.png"));
    receive(joined({quartetPackage(3, 2, 0xFF), clearPackage(), acknowledge()}));
    pollAt(10);
    EXPECT_EQ(lateReplies, std::vector<std::string>{"ok\n"});
}

TEST_F(ControlCommandsTest, UnreadableReferencesAreRefusedWithTheReason)
{
    std::ofstream(path("garbage.png")) << "not a picture";
    Canvas small(16, 16);
    std::string ignored;
    ASSERT_TRUE(writePng(path("small.png"), small, ignored));
    ASSERT_EQ(run("save-lcd " + path("whole.png")), "ok\n");

    EXPECT_EQ(run("wait 10 lcd " + path("missing.png")).rfind("error cannot read ", 0), 0u);
    EXPECT_EQ(run("wait 10 lcd " + path("garbage.png")).rfind("error cannot read ", 0), 0u);
    // Neither a FIFO nor a folder is opened for reading, and a picture of
    // the wrong size is refused from its header.
    ASSERT_EQ(::mkfifo(path("fifo.png").c_str(), 0600), 0);
    std::filesystem::create_directory(path("folder.png"));
    EXPECT_EQ(run("wait 10 lcd " + path("fifo.png")),
              "error cannot read " + path("fifo.png") + ": not a regular file\n");
    EXPECT_EQ(run("wait 10 lcd-region 0 0 8 8 " + path("folder.png")),
              "error cannot read " + path("folder.png") + ": not a regular file\n");
    EXPECT_EQ(run("wait 10 lcd " + path("small.png")),
              "error " + path("small.png") + " is 16x16, expected 256x160\n");
    EXPECT_EQ(run("wait 10 lcd-region 200 0 100 10 " + path("whole.png")),
              "error the region does not lie inside the LCD's 256x160 pixels\n");
}

TEST_F(ControlCommandsTest, SavesTheLcdAndThePanelAsPngAndBmp)
{
    receive(quartetPackage(0, 0, 0xE4));
    for (const char* name : {"lcd.png", "lcd.BMP"})
        EXPECT_EQ(run(std::string("save-lcd ") + path(name)), "ok\n");
    for (const char* name : {"panel.png", "panel.bmp"})
        EXPECT_EQ(run(std::string("save-panel ") + path(name)), "ok\n");

    std::string problem;
    EXPECT_EQ(readPng(path("lcd.png"), problem), sim->view().lcdSurface());
    EXPECT_EQ(readPng(path("panel.png"), problem), sim->window().canvas());
    for (const char* name : {"lcd.BMP", "panel.bmp"}) {
        std::ifstream bmp(path(name), std::ios::binary);
        std::string magic(2, '\0');
        bmp.read(magic.data(), 2);
        EXPECT_EQ(magic, "BM") << name;
    }
    EXPECT_EQ(run("save-lcd /no/such/folder/lcd.png").rfind("error cannot write ", 0), 0u);
}

// With a report asked for, the commands that act or check are its steps,
// judged by their replies; queries are not steps, and a wait that has no
// reply yet when the report is taken was interrupted.
TEST_F(ControlCommandsTest, KeptStepsAreTheActingAndCheckingCommandsWithTheirOutcome)
{
    EXPECT_FALSE(commands.sessionOutcome()) << "nothing kept unless asked";
    run("press Up"); // before keeping: not a step
    now = 5;
    commands.keepSteps(scratch);
    receive(quartetPackage(3, 2, 0xFF));
    ASSERT_EQ(run("save-lcd " + path("reference.png")), "ok\n");
    receive(clearPackage());
    now = 10;
    run("  release Up ");
    run("key-state");
    run("leds");
    run("press Sideways");
    startWaiting("wait 100 lcd " + path("reference.png"));
    pollAt(110);
    startWaiting("wait 1000 led Warning on");
    now = 300;

    const auto outcome = commands.sessionOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->totalMs, 295);
    using Status = StepOutcome::Status;
    const std::vector<std::tuple<std::string, Status, Milliseconds, Milliseconds>> expected = {
        {"save-lcd " + path("reference.png"), Status::Passed, 0, 0},
        {"release Up", Status::Passed, 5, 0},
        {"press Sideways", Status::Failed, 5, 0},
        {"wait 100 lcd " + path("reference.png"), Status::Failed, 5, 100},
        {"wait 1000 led Warning on", Status::Interrupted, 105, 190},
    };
    ASSERT_EQ(outcome->steps.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const StepOutcome& step = outcome->steps[i];
        EXPECT_EQ(std::tie(step.description, step.status, step.startMs, step.durationMs),
                  expected[i])
            << i;
    }
    EXPECT_EQ(outcome->steps[2].message, unknownKeyText("Sideways"));
    EXPECT_EQ(outcome->steps[4].message, "interrupted: the program ended before the reply");
    EXPECT_EQ(*outcome->failedStep(), 3u);

    // The failed comparison left what the LCD showed and the difference.
    const StepOutcome& compared = outcome->steps[3];
    EXPECT_EQ(compared.reference, path("reference.png"));
    EXPECT_EQ(compared.actual, scratch / "command4-actual.png");
    EXPECT_EQ(compared.difference, scratch / "command4-difference.png");
    std::string problem;
    EXPECT_EQ(readPng(compared.actual, problem), sim->view().lcdSurface()) << problem;
    EXPECT_TRUE(std::filesystem::is_regular_file(compared.difference));
    EXPECT_TRUE(outcome->steps[0].actual.empty());
}

// A test's host that ends makes every wait and check fail at once with the
// cause; what shows the failure (pictures, quitting) still works. A test
// that allowed the host to end sees nothing of it.
TEST_F(ControlCommandsTest, AHostThatEndedFailsTheWaitsAndChecksAtOnceUnlessAllowed)
{
    const std::string reason = "Host program ./host ended with status 3";
    commands.keepSteps(scratch);
    startWaiting("wait 60000 led Warning on");
    now = 40;
    commands.hostEnded(reason);
    EXPECT_EQ(lateReplies, std::vector<std::string>{"error " + reason + "\n"});
    for (const char* check : {"lcd", "leds", "key-state", "press Up", "wait 100 keys-sent"})
        EXPECT_EQ(run(check), "error " + reason + "\n") << check;
    for (const char* stillWorks : {"title", "help"})
        EXPECT_TRUE(run(stillWorks).starts_with("ok")) << stillWorks;
    EXPECT_EQ(run("save-lcd " + path("at-the-end.png")), "ok\n");

    const auto outcome = commands.sessionOutcome();
    ASSERT_TRUE(outcome);
    ASSERT_GE(outcome->steps.size(), 2u);
    EXPECT_EQ(outcome->steps[0].message, reason) << "the wait it cut short";
    EXPECT_EQ(outcome->steps[1].description, "the host program runs");
    EXPECT_EQ(outcome->steps[1].status, StepOutcome::Status::Failed);
    EXPECT_EQ(outcome->steps[1].startMs, 40);

    ControlCommands allowing(*sim, [this] { return now; });
    std::string reply;
    allowing.execute("host-may-end", [&reply](const std::string& text) { reply = text; });
    EXPECT_EQ(reply, "ok\n");
    allowing.hostEnded(reason);
    allowing.execute("leds", [&reply](const std::string& text) { reply = text; });
    EXPECT_TRUE(reply.starts_with("ok\n")) << reply;
}

// A control session runs on after a failed step: the trace lines around the
// failure stay for the report, though the trace the run keeps has long moved
// past them.
TEST_F(ControlCommandsTest, TraceAroundAnEarlyFailureStaysInTheReport)
{
    SessionFiles files;
    files.report = scratch / "report";
    sim->startRecords(files);
    const auto oneMsLater = [this](const std::vector<u_int8>& package) {
        platform.clock += std::chrono::milliseconds(1);
        receive(package);
    };
    for (int i = 0; i < 30; ++i)
        oneMsLater(ledPackage(WarningLEDID, i % 2 == 0));
    StepOutcome failed;
    failed.description = "wait 0 led Alarm on";
    failed.status = StepOutcome::Status::Failed;
    failed.durationMs = 30;
    failed.message = "timeout";
    sim->sessionRecords().stepFailedNow(failed);
    for (int i = 0; i < 5; ++i)
        oneMsLater(quartetPackage(3, 2, 0xFF));
    for (int i = 0; i < 2000; ++i)
        oneMsLater(clearPackage());

    ScenarioOutcome outcome;
    outcome.totalMs = 2035;
    outcome.steps.push_back(failed);
    sim->sessionRecords().scenarioFinished(outcome);

    std::ifstream page(scratch / "report" / "index.html");
    const std::string html{std::istreambuf_iterator<char>(page), std::istreambuf_iterator<char>()};
    const std::size_t start = html.find("<pre class=\"trace\">");
    ASSERT_NE(start, std::string::npos) << html.substr(0, 2000);
    const std::string block = html.substr(start, html.find("</pre>", start) - start);
    EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 25) << block;
    const std::size_t marked = block.find("<span class=\"at\">30.0 ms");
    ASSERT_NE(marked, std::string::npos) << block;
    EXPECT_NE(block.find("LED", marked), std::string::npos) << block;
    EXPECT_EQ(block.find("\n31.0 ms"), block.find("</span>\n") + 7) << block;
    EXPECT_EQ(block.find("Clear"), std::string::npos) << block;
}

// A wrong picture is traced to the packages that drew it, however much
// traffic came after them; the difference is told in LCD columns, rows and
// grey levels.
TEST_F(ControlCommandsTest, AFailedComparisonNamesThePackagesThatDrewTheDifference)
{
    SessionFiles files;
    files.report = scratch / "report";
    sim->startRecords(files);
    commands.keepSteps(scratch,
                       [this](StepOutcome& step) { sim->sessionRecords().stepFailedNow(step); });
    ASSERT_EQ(run("save-lcd " + path("blank.png")), "ok\n");
    receive(quartetPackage(3, 2, 0xFF));   // the wrong pixels, rows 8 to 11
    receive(quartetPackage(90, 19, 0x00)); // a package that changes nothing shown
    for (int i = 0; i < 500; ++i)
        receive(ledPackage(WarningLEDID, i % 2 == 0));
    startWaiting("wait 10 lcd " + path("blank.png"));
    pollAt(10);

    const auto outcome = commands.sessionOutcome();
    ASSERT_TRUE(outcome);
    const StepOutcome& compared = outcome->steps.back();
    EXPECT_EQ(compared.differenceSummary,
              "4 LCD pixels differ in column 3, rows 8 to 11; the first at column 3, row 8: "
              "expected grey level 0, seen 3");
    ASSERT_EQ(compared.drawnBy.size(), 1u);
    EXPECT_NE(compared.drawnBy[0].second.find("DisplayPackageType ColorPixelOctetPackageType "
                                              "column 3 bank 2"),
              std::string::npos)
        << compared.drawnBy[0].second;
}

// The test runner's verdict is the session's: a test that failed on its own
// check fails the report, though every command passed.
TEST_F(ControlCommandsTest, TestResultGivesTheSessionTheTestsVerdict)
{
    commands.keepSteps(scratch);
    ASSERT_EQ(run("press Up"), "ok\n");
    const auto verdictFile = [this](const std::string& text) {
        std::ofstream(scratch / "verdict.txt") << text;
        return "test-result " + path("verdict.txt");
    };
    EXPECT_EQ(run(verdictFile("outcome: failed\ntest: t.py::test_menu\nmessage: assert 1 == 2\n"
                              "actual: /tmp/a.png\n\nTraceback:\n  line 3\n")),
              "ok\n");
    auto outcome = commands.sessionOutcome();
    ASSERT_TRUE(outcome && outcome->test);
    EXPECT_EQ(outcome->status, 1);
    EXPECT_EQ(outcome->test->name, "t.py::test_menu");
    EXPECT_EQ(outcome->test->message, "assert 1 == 2");
    EXPECT_EQ(outcome->test->actual, "/tmp/a.png");
    EXPECT_EQ(outcome->test->details, "Traceback:\n  line 3\n");

    ASSERT_EQ(run("press Sideways").substr(0, 5), "error");
    EXPECT_EQ(run(verdictFile("outcome: passed\n")), "ok\n");
    EXPECT_EQ(commands.sessionOutcome()->status, 0) << "the test expected the error";

    EXPECT_EQ(run(verdictFile("outcome: fine\n")),
              "error the outcome is passed, failed, error or skipped, not 'fine'\n");
    EXPECT_EQ(run(verdictFile("outcome: failed\ncolour: red\n")),
              "error line 2: not one of outcome, test, message, expected, actual, difference, "
              "panel, expected-lcd followed by \": \" and its value\n");
    EXPECT_EQ(run("test-result " + path("missing.txt")).substr(0, 6), "error ");

    // The LCD the test expected becomes a step compared with the LCD.
    std::string rows;
    for (int row = 0; row < 80; ++row)
        rows += std::string(128, row == 8 ? '3' : '0') + "\n";
    std::ofstream(scratch / "expected.txt") << rows;
    EXPECT_EQ(run(verdictFile("outcome: failed\nexpected-lcd: " + path("expected.txt") + "\n")),
              "ok\n");
    outcome = commands.sessionOutcome();
    const StepOutcome& compared = outcome->steps.back();
    EXPECT_EQ(compared.description, "the LCD the test expected");
    EXPECT_EQ(compared.status, StepOutcome::Status::Failed);
    EXPECT_EQ(compared.message, "128 LCD pixels differ in columns 0 to 127, row 8; the first at "
                                "column 0, row 8: expected grey level 3, seen 0");
    EXPECT_EQ(compared.reference, scratch / "test-expected.png");
    EXPECT_TRUE(std::filesystem::is_regular_file(compared.difference));

    std::ofstream(scratch / "expected.txt") << "0123\n";
    EXPECT_EQ(run(verdictFile("outcome: failed\nexpected-lcd: " + path("expected.txt") + "\n")),
              "error " + path("expected.txt") +
                  ": line 1 is not 128 digits 0 to 3 (the LCD has 80 such lines)\n");
}

TEST_F(ControlCommandsTest, QuitAnswersThenDestroysTheWindowAndSaysWhy)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run("quit"), "ok\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Shutting down - quit command received!\n");
    EXPECT_EQ(platform.destroyRequests, 1);
}

// The whole listing, word for word: clients and people read it to learn the
// commands, so a usage that drifts from what the command takes is a fault.
TEST_F(ControlCommandsTest, HelpListsEveryCommandWithItsUsage)
{
    EXPECT_EQ(run("help"), "ok\n"
                           "press KEY\n"
                           "release KEY\n"
                           "click KEY [TIMEOUT_MS]\n"
                           "pc-key VIRTUAL_KEY_CODE down|up\n"
                           "pointer-down X Y\n"
                           "pointer-up X Y [ctrl]\n"
                           "key-state\n"
                           "lcd\n"
                           "leds\n"
                           "lint\n"
                           "save-lcd FILE.png|FILE.bmp\n"
                           "save-panel FILE.png|FILE.bmp\n"
                           "wait TIMEOUT_MS lcd FILE.png | lcd-region X Y W H FILE.png | led LED "
                           "on|off|blinking | keys-sent | package TYPE\n"
                           "fault SPEC\n"
                           "line-stats\n"
                           "title\n"
                           "quit\n"
                           "reset\n"
                           "help\n"
                           "advance MS\n"
                           "time\n"
                           "host-may-end\n"
                           "test-result FILE\n"
                           "KEY: Status, Quick Menu, Main Menu, Alarm Log, Back, Info, OK, Cancel, "
                           "Up, Down, Left, Right, Hand On, Off, Auto On, Reset (any case, blank "
                           "optional), a bit name, None or a number\n"
                           "\n");
    EXPECT_EQ(run("help me"), "error usage: help\n");
}

} // namespace

namespace {

// Every way a key may be named, and the names that are refused: the log
// files' "Cancel" and "Help" name other keys than the panel's "Cancel", so
// only the log replay reads them.
TEST(KeyNames, PrintedNamesBitNamesLogNamesAndNumbers)
{
    const struct {
        const char* text;
        std::optional<int> bits;
    } cases[] = {
        {"Cancel", CancelKeyboardBit},
        {"CANCEL", CancelKeyboardBit},
        {"Info", InfoKeyboardBit},
        {"Quick Menu", QuickMenuKeyboardBit},
        {"quickmenu", QuickMenuKeyboardBit},
        {"Main Menu", ExtendedMenuKeyboardBit},
        {"MainMenu", ExtendedMenuKeyboardBit},
        {"main menu", ExtendedMenuKeyboardBit},
        {"Alarm Log", AlarmLogKeyboardBit},
        {"Hand On", HandOnKeyboardBit},
        {"AUTO ON", AutoOnKeyboardBit},
        {"OK", OKKeyboardBit},
        {"Up", UpKeyboardBit},
        {"Reset", ResetKeyboardBit},
        {"ExtendedMenu", ExtendedMenuKeyboardBit},
        {"CancelKeyboardBit", CancelKeyboardBit},
        {"infokeyboardbit", InfoKeyboardBit},
        {"Extended", ExtendedMenuKeyboardBit},
        {"Quick", QuickMenuKeyboardBit},
        {"Alarm", AlarmLogKeyboardBit},
        {"Quick&Extended", QuickMenuKeyboardBit | ExtendedMenuKeyboardBit},
        {"None", NoKeyPressed},
        {"0x0081", 0x0081},
        {"Help", std::nullopt},
        {"Main  Menu", std::nullopt},
        {"Main\tMenu", std::nullopt},
        {"Sideways", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyBitsFromText(c.text), c.bits) << '"' << c.text << '"';
    // A mistake says which names would do.
    EXPECT_EQ(unknownKeyText("Okay"),
              "unknown key 'Okay' (a key is one of: Status, Quick Menu, Main Menu, Alarm Log, "
              "Back, Info, OK, Cancel, Up, Down, Left, Right, Hand On, Off, Auto On, Reset (any "
              "case, blank optional), a bit name, None or a number)");
}

int powerUpsSent(const RecordingConnection& link)
{
    return static_cast<int>(std::ranges::count_if(link.packages, [](const auto& package) {
        return package.size() > 3 && package[3] == PowerUpPackageType;
    }));
}

// A reset is a power cycle of the panel that keeps the flash: the host sees
// the power-up package again although it has not answered the first one.
TEST_F(ControlCommandsTest, ResetRestartsThePanelAndKeepsTheFlash)
{
    std::vector<u_int8> pattern(FlashDriver::flashSize);
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<u_int8>(i * 7);
    std::ofstream(scratch / "flash.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(pattern.data()), std::ssize(pattern));
    probe(*sim).flash().initializeFlash();

    sim->hostLinkOpened(link);
    ASSERT_EQ(powerUpsSent(link), 1);
    receive(joined({acknowledge(), ledPackage(WarningLEDID, true), ledPackage(AlarmLEDID, true),
                    ledPackage(StatusButtonLEDID, true), quartetPackage(3, 2, 0xFF)}));
    for (int tick = 0; tick < 8; ++tick)
        sim->handleTimer(TickTimerId);
    ASSERT_EQ(run("press Up"), "ok\n");
    ASSERT_TRUE(sim->view().ledLit(WarningLEDID));
    const auto tickArmings = [this] {
        return std::ranges::count_if(platform.timerArmings, [](const auto& arming) {
            return arming.timerId == TickTimerId;
        });
    };
    const auto armedBefore = tickArmings();

    EXPECT_EQ(run("reset"), "ok\n");

    EXPECT_EQ(run("key-state"), "ok 0x0000\n");
    EXPECT_EQ(sim->view().queuedKeyChanges(), 0);
    EXPECT_EQ(run("leds"), "ok\n"
                           "Status off\nQuickMenu off\nExtendedMenu off\nAlarmLog off\n"
                           "HandOn off\nOff off\nAutoOn off\nWarning off\nAlarm off\n"
                           "AlarmBlinkRequest off\nAlarmBlinkPhase off\n\n");
    for (int row = 0; row < LCD::rows; ++row)
        for (int column = 0; column < LCD::columns; ++column)
            ASSERT_EQ(sim->view().lcdPixel(row, column), 0) << row << ", " << column;
    EXPECT_EQ(powerUpsSent(link), 2);
    EXPECT_EQ(tickArmings(), armedBefore + 1);
    EXPECT_EQ(probe(*sim).panelTick().tickCount(), 0);
    EXPECT_TRUE(std::ranges::equal(probe(*sim).flash().getBits(0), pattern));
}

// Before any host link there is no one to greet: the link's opening does it.
TEST_F(ControlCommandsTest, ResetWithoutALinkSendsNothing)
{
    EXPECT_EQ(run("reset"), "ok\n");
    EXPECT_EQ(powerUpsSent(link), 0);
    sim->hostLinkOpened(link);
    EXPECT_EQ(powerUpsSent(link), 1);
}

} // namespace

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "automation/KeyTables.h"
#include "support/SimulatorFixture.h"
#include "support/SimulatorProbe.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class AutomationTest : public SimulatorFixture {
protected:
    void pressKey(unsigned int key)
    {
        sim->handleKey(key, true);
        sim->handleKey(key, false);
    }
    void step() { sim->handleTimer(TestTimerId); }
    // Lets the tick send the key queue and, as a host would, hands the send
    // token back after the watchdog.
    void drainKeyQueue()
    {
        sim->handleTimer(TickTimerId);
        if (!probe(*sim).protocol().isAllowedToSend()) {
            receive({ZOPStartByte, AcknowledgePackageLength, 0, AcknowledgePackageType});
        }
    }
    void stepAndDrain()
    {
        step();
        drainKeyQueue();
    }
    std::vector<int> queuedWords() const
    {
        std::vector<int> words;
        for (int i = 0; i < sim->view().queuedKeyChanges(); ++i) {
            words.push_back(probe(*sim).keyboard().queuedWord(i));
        }
        return words;
    }
    int keyWord() const { return sim->view().keyStatusWord(); }
    int testsDone() const { return probe(*sim).monkeyTest().testsDoneCount(); }

    void runMonkeyUntilTestsDone(int count)
    {
        while (testsDone() < count)
            stepAndDrain();
    }

    // What `action` prints on standard output.
    template <class Action> static std::string outputOf(Action&& action)
    {
        ::testing::internal::CaptureStdout();
        action();
        return ::testing::internal::GetCapturedStdout();
    }
    // What `action` prints on standard error: why the program ends.
    template <class Action> static std::string errorsOf(Action&& action)
    {
        ::testing::internal::CaptureStderr();
        action();
        return ::testing::internal::GetCapturedStderr();
    }
};

// --- the program's own generator and the weighted choice

TEST(ChordRandom, FollowsItsWrappingSequence)
{
    ChordRandom my_rand;
    std::vector<int> values;
    for (int call = 0; call < 8; ++call)
        values.push_back(my_rand());
    EXPECT_THAT(std::vector(values.begin(), values.begin() + 5),
                ElementsAre(44209, 47085, 65110, 27120, 60321));
    EXPECT_EQ(values[7], 63371);
    EXPECT_EQ(my_rand.s1, -924487892);
    EXPECT_EQ(my_rand.s2, 125208671);
}

TEST(WeightedChoice, DrawsMapToRowsByTheirWeights)
{
    const struct {
        int draw;
        int row;
    } cases[] = {{0, rowOfKey(StatusKeyboardBit)},        {9, rowOfKey(StatusKeyboardBit)},
                 {10, rowOfKey(QuickMenuKeyboardBit)},    {69, rowOfKey(QuickMenuKeyboardBit)},
                 {70, rowOfKey(ExtendedMenuKeyboardBit)}, {309, rowOfKey(HandOnKeyboardBit)},
                 {310, rowOfKey(AutoOnKeyboardBit)},      {319, rowOfKey(AutoOnKeyboardBit)},
                 {320, rowOfKey(ResetKeyboardBit)},       {329, rowOfKey(ResetKeyboardBit)}};
    for (const auto& c : cases)
        EXPECT_EQ(weightedRow(c.draw), c.row) << c.draw;

    for (int draw = 0; draw < 330; ++draw) {
        EXPECT_NE(weightedRow(draw), rowOfKey(OffKeyboardBit));
        EXPECT_NE(weightedRow(draw), quickAndExtendedRow);
    }
}

// --- the key tables

// One row of the key tables as the monkey test, the log replay and the session
// recorder must see it, written out: bits pressed, most repeats, weight, name.
// The printed names differ from the bit names for two rows: "Cancel" presses
// 0x0020 and "Help" 0x0080.
const KeyRow expectedRows[17] = {
    {0x0001, 2, 10, "Status"},
    {0x0002, 5, 60, "Quick"},
    {0x0004, 5, 20, "Extended"},
    {0x0008, 8, 40, "Alarm"},
    {0x0010, 5, 20, "Back"},
    {0x0020, 8, 40, "Cancel"},
    {0x0040, 1, 10, "Ok"},
    {0x0080, 2, 10, "Help"},
    {0x0100, 1, 30, "Up"},
    {0x0200, 1, 20, "Down"},
    {0x0400, 1, 10, "Left"},
    {0x0800, 1, 10, "Right"},
    {0x1000, 1, 30, "HandOn"},
    {0x2000, 1, 0, "Off"},
    {0x4000, 3, 10, "AutoOn"},
    {0x8000, 1, 10, "Reset"},
    {0x0006, 0, 0, "Quick&Extended"},
};

TEST(KeyTables, EveryRowHasItsBitsRepeatsWeightAndName)
{
    ASSERT_EQ(keyRowCount, 17);
    for (int row = 0; row < 17; ++row) {
        const KeyRow& expected = expectedRows[row];
        SCOPED_TRACE(expected.logName);
        EXPECT_EQ(keyRows[row].bits, expected.bits);
        EXPECT_EQ(keyRows[row].maxRepeats, expected.maxRepeats);
        EXPECT_EQ(keyRows[row].weight, expected.weight);
        EXPECT_STREQ(keyRows[row].logName, expected.logName);
    }
}

// --- monkey test

TEST_F(AutomationTest, MonkeyOpensWithQuickAndExtendedThenStatus)
{
    EXPECT_EQ(outputOf([&] { pressKey(panel::PcKey::F4); }), "Starting Monkey Test\n");
    EXPECT_EQ(platform.timers[TestTimerId], 1000);

    EXPECT_EQ(outputOf([&] { step(); }),
              "\n\n####MonkeyTest(0): Pressing: Quick&Extended, repeat: 0 ");
    EXPECT_EQ(keyWord(), QuickMenuKeyboardBit | ExtendedMenuKeyboardBit);
    EXPECT_EQ(platform.timers[TestTimerId], 110);
    drainKeyQueue();

    step();
    EXPECT_EQ(keyWord(), 0);
    EXPECT_EQ(testsDone(), 1);
    EXPECT_EQ(platform.timers[TestTimerId], 110);
    drainKeyQueue();

    EXPECT_EQ(outputOf([&] { step(); }), "\n\n####MonkeyTest(1): Pressing: Status, repeat: 0 ");
    EXPECT_EQ(keyWord(), StatusKeyboardBit);
}

TEST_F(AutomationTest, FirstChordHoldsOffTogetherWithUp)
{
    pressKey(panel::PcKey::F4);
    runMonkeyUntilTestsDone(12);
    EXPECT_EQ(keyWord(), 0);

    EXPECT_EQ(outputOf([&] { step(); }), "\n\n####MonkeyTest(12): Pressing: Up, repeat: 0 ");
    EXPECT_THAT(queuedWords(), ElementsAre(OffKeyboardBit, OffKeyboardBit | UpKeyboardBit));
}

TEST_F(AutomationTest, ChordReleasesKeysAPersonHolds)
{
    pressKey(panel::PcKey::F4);
    runMonkeyUntilTestsDone(12);
    sim->handleKey('R', true);
    drainKeyQueue();
    step();
    EXPECT_EQ(keyWord() & ResetKeyboardBit, 0);
}

// A key the monkey chose, as its output shows it: the press line and the
// countdown printed at its repeats.
struct ChosenKey {
    int testsDone = 0;
    std::string name;
    int repeat = 0;
    std::string countdown;
};

std::vector<ChosenKey> chosenKeys(const std::string& output)
{
    const std::string marker = "\n\n####MonkeyTest(";
    std::vector<ChosenKey> keysChosen;
    for (auto at = output.find(marker); at != std::string::npos;) {
        const auto next = output.find(marker, at + marker.size());
        const std::string entry = output.substr(at + marker.size(), next - at - marker.size());
        ChosenKey key;
        char name[32] = {};
        int consumed = 0;
        std::sscanf(entry.c_str(), "%d): Pressing: %31[^,], repeat: %d %n", &key.testsDone, name,
                    &key.repeat, &consumed);
        key.name = name;
        key.countdown = entry.substr(consumed);
        keysChosen.push_back(key);
        at = next;
    }
    return keysChosen;
}

TEST_F(AutomationTest, RandomKeysRepeatAsOftenAsTheirPressLineSays)
{
    pressKey(panel::PcKey::F4);
    runMonkeyUntilTestsDone(173);
    const std::string output = outputOf([&] { runMonkeyUntilTestsDone(173 + 300); });

    const std::vector<ChosenKey> chosen = chosenKeys(output);
    ASSERT_GT(chosen.size(), 20u);
    EXPECT_EQ(chosen.front().testsDone, 173);
    for (std::size_t i = 0; i + 1 < chosen.size(); ++i) { // the last may still repeat
        const ChosenKey& key = chosen[i];
        SCOPED_TRACE(key.name);
        const auto row = std::find_if(std::begin(expectedRows), std::end(expectedRows),
                                      [&](const KeyRow& r) { return key.name == r.logName; });
        ASSERT_NE(row, std::end(expectedRows));
        ASSERT_GT(row->weight, 0);
        if (row->maxRepeats == 1) {
            EXPECT_EQ(key.repeat, 1);
        } else {
            EXPECT_GE(key.repeat, 1);
            EXPECT_LE(key.repeat, row->maxRepeats);
        }
        std::string countdown;
        for (int left = key.repeat - 1; left >= 0; --left)
            countdown += std::to_string(left) + " ";
        EXPECT_EQ(key.countdown, countdown);
        EXPECT_EQ(chosen[i + 1].testsDone, key.testsDone + key.repeat + 1);
    }
}

// A firing that finds keys still waiting in the queue must leave the test as
// it was, random generators included, so the host's pace does not change
// which keys are pressed.
TEST_F(AutomationTest, WaitingForTheQueueChangesNothing)
{
    const auto run = [&](bool withWaits) {
        rebuild();
        link.packages.clear();
        int waitsArmed = 0;
        const std::string output = outputOf([&] {
            pressKey(panel::PcKey::F4);
            for (int firing = 0; firing < 2 * 190; ++firing) {
                step();
                if (withWaits) {
                    step();
                    waitsArmed += platform.timers[TestTimerId] == 20;
                }
                drainKeyQueue();
            }
        });
        EXPECT_EQ(waitsArmed, withWaits ? 2 * 190 : 0);
        return std::make_pair(output, link.packages);
    };
    const auto plain = run(false);
    const auto waited = run(true);
    EXPECT_EQ(waited.first, plain.first);
    EXPECT_EQ(waited.second, plain.second);
}

TEST_F(AutomationTest, SecondF4ResumesWhereTheTestWas)
{
    pressKey(panel::PcKey::F4);
    runMonkeyUntilTestsDone(5);
    pressKey(panel::PcKey::F4);
    EXPECT_EQ(platform.timers[TestTimerId], 1000);
    EXPECT_EQ(outputOf([&] { step(); }), "\n\n####MonkeyTest(5): Pressing: Down, repeat: 0 ");
}

TEST_F(AutomationTest, TestTimerWithoutATestReportsAnError)
{
    EXPECT_EQ(outputOf([&] { step(); }), "TestModeError!\n");
}

// --- log sequence replay

class LogReplayTest : public AutomationTest {
protected:
    std::filesystem::path writeScript(const std::string& content,
                                      const std::string& name = "session.log")
    {
        const auto path = scratch / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    void useScript(const std::filesystem::path& path)
    {
        Settings settings;
        settings.scriptName = path.string();
        rebuild(settings);
    }
    // Replays to the end; the key words pressed, in order, or nothing if
    // the replay does not end.
    std::optional<std::vector<int>> replayToEnd()
    {
        const int destroyRequestsBefore = platform.destroyRequests;
        std::vector<int> pressed;
        for (int firing = 0; firing < 1000 && platform.destroyRequests == destroyRequestsBefore;
             ++firing) {
            step();
            if (keyWord() != 0) pressed.push_back(keyWord());
            drainKeyQueue();
        }
        if (platform.destroyRequests != destroyRequestsBefore + 1) return std::nullopt;
        return pressed;
    }

    static std::string keyTableListing()
    {
        std::string listing;
        for (int row = 0; row < 17; ++row) {
            listing += "keys[" + std::to_string(row) +
                       "] = " + std::to_string(expectedRows[row].bits) + "\n";
        }
        return listing;
    }
};

TEST_F(LogReplayTest, ReplaysEachKeyWithHalfSecondPressAndPause)
{
    useScript(writeScript("Up Pressed\nDown Pressed\n"));
    EXPECT_EQ(outputOf([&] { pressKey(panel::PcKey::F5); }),
              "Starting Log Sequence Test\n" + keyTableListing() +
                  "ScriptLength:2\n"
                  "found key:Up in line:Up Pressed\n\n"
                  "found key:Down in line:Down Pressed\n\n");
    EXPECT_EQ(platform.timers[TestTimerId], 1000);

    const struct {
        int keyWord;
        std::string output;
    } steps[] = {
        {UpKeyboardBit, "script[0] = 8 => pressing key:256\n"},
        {0, ""},
        {DownKeyboardBit, "script[1] = 9 => pressing key:512\n"},
        {0, ""},
    };
    for (const auto& expected : steps) {
        EXPECT_EQ(outputOf([&] { step(); }), expected.output);
        EXPECT_EQ(keyWord(), expected.keyWord);
        EXPECT_EQ(platform.timers[TestTimerId], 500);
        drainKeyQueue();
    }
    EXPECT_EQ(platform.destroyRequests, 0);
    EXPECT_EQ(errorsOf([&] { step(); }), "Shutting down - Log Sequence Test ended!\n");
    EXPECT_EQ(platform.destroyRequests, 1);
}

TEST_F(LogReplayTest, WaitsWhileKeysAreQueued)
{
    useScript(writeScript("Up Pressed\n"));
    pressKey(panel::PcKey::F5);
    pressKey(panel::PcKey::Left);
    step();
    EXPECT_EQ(platform.timers[TestTimerId], 100);
    EXPECT_EQ(keyWord(), 0);
    drainKeyQueue();
    step();
    EXPECT_EQ(keyWord(), UpKeyboardBit);
}

TEST_F(LogReplayTest, RecognisesKeyLinesByPrefixInPiecesOf127Characters)
{
    const std::string x117(117, 'x');
    const std::string x127(127, 'x');
    const struct {
        std::string content;
        int scriptLength;
        std::vector<int> pressed;
        std::string report; // expected report of an unrecognised line; "" for none
    } cases[] = {
        {"", 0, {}, ""},
        {"Up Pressed at noon\n", 1, {UpKeyboardBit}, ""},
        {"Up Pressed", 1, {UpKeyboardBit}, ""},
        {"up Pressed\n", 1, {}, "Unrecognized key in zopScript line:0 up Pressed\n\n"},
        {" Up Pressed\n", 1, {}, "line:0  Up Pressed\n"},
        {"Up\n", 1, {}, "line:0 Up\n"},
        {"Quick&Extended Pressed\n", 1, {QuickMenuKeyboardBit | ExtendedMenuKeyboardBit}, ""},
        {"Cancel Pressed\nHelp Pressed\nOff Pressed\n",
         3,
         {InfoKeyboardBit, CancelKeyboardBit, OffKeyboardBit},
         ""},
        {"LOG: Up Pressed\nLOG:\n", 2, {}, ""},
        {"Up Pressed\nhello\n", 2, {UpKeyboardBit}, "line:1 hello\n"},
        {"Up Pressed\n\n", 2, {UpKeyboardBit}, "line:1 \n\n"},
        // 200 characters: a key piece and the rest, 72 characters and the line end.
        {"Up Pressed" + x117 + std::string(72, 'x') + "\n",
         2,
         {UpKeyboardBit},
         "line:1 " + std::string(72, 'x') + "\n\n"},
        // A line of exactly 127 characters leaves a piece of its line end alone.
        {"Up Pressed" + x117 + "\n", 2, {UpKeyboardBit}, "line:1 \n\n"},
        // A key name that starts a piece is found even in the middle of a line.
        {x127 + "Down Pressed\n", 2, {DownKeyboardBit}, "line:0 " + x127 + "\n"},
        // A Windows line end is a line end: its carriage return is no part of
        // the line and takes no room in the piece.
        {"Up Pressed\r\nDown Pressed\r\n", 2, {UpKeyboardBit, DownKeyboardBit}, ""},
        {"Up Pressed" + std::string(116, 'x') + "\r\n", 1, {UpKeyboardBit}, ""},
        {"hello\r\nUp Pressed\r\n", 2, {UpKeyboardBit}, "line:0 hello\n"},
        {"Up Pressed\r", 1, {UpKeyboardBit}, ""},
        // A carriage return inside a line stays part of it.
        {"Up\rDown Pressed\n", 1, {}, "line:0 Up\rDown Pressed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        useScript(writeScript(c.content));
        std::optional<std::vector<int>> pressed;
        const std::string output = outputOf([&] {
            pressKey(panel::PcKey::F5);
            pressed = replayToEnd();
        });
        EXPECT_EQ(pressed, std::optional(c.pressed));
        EXPECT_THAT(output, HasSubstr("ScriptLength:" + std::to_string(c.scriptLength) + "\n"));
        EXPECT_THAT(output, Not(HasSubstr("\r\n")));
        if (c.report.empty()) {
            EXPECT_THAT(output, Not(HasSubstr("Unrecognized")));
        } else {
            EXPECT_THAT(output, HasSubstr(c.report));
        }
    }
}

TEST_F(LogReplayTest, MissingScriptEndsTheProgramWithAFailure)
{
    const auto missing = scratch / "missing.log";
    // A folder opens for reading, but it is no script file.
    const auto folder = scratch / "folder.log";
    std::filesystem::create_directory(folder);
    const struct {
        std::optional<std::string> scriptName;
        std::string shownName;
    } cases[] = {{missing.string(), missing.string()},
                 {std::nullopt, "(none)"},
                 {folder.string(), folder.string()}};
    for (const auto& c : cases) {
        Settings settings;
        settings.scriptName = c.scriptName;
        rebuild(settings);
        std::filesystem::remove(scratch / "flash.bin");
        std::optional<int> exitStatus;
        std::string errors;
        const std::string output = outputOf([&] {
            errors = errorsOf([&] {
                try {
                    pressKey(panel::PcKey::F5);
                } catch (const ProcessEnded& end) {
                    exitStatus = end.exitStatus;
                }
            });
        });
        EXPECT_EQ(exitStatus, FailureExitStatus);
        EXPECT_TRUE(std::filesystem::exists(scratch / "flash.bin")); // saved before the end
        EXPECT_THAT(output, HasSubstr(keyTableListing()));
        EXPECT_EQ(errors, "Unable to open script file: " + c.shownName + "\n");
    }
}

TEST_F(LogReplayTest, ScriptNameMayEndInBlanks)
{
    useScript(writeScript("Down Pressed\n", "my session.log  "));
    std::optional<std::vector<int>> pressed;
    outputOf([&] {
        pressKey(panel::PcKey::F5);
        pressed = replayToEnd();
    });
    EXPECT_EQ(pressed, std::optional(std::vector<int>{DownKeyboardBit}));
}

TEST_F(LogReplayTest, ReplaysARecordedSession)
{
    const auto recording = scratch / "recorded.log";
    Settings settings;
    settings.recordFile = recording.string();
    rebuild(settings);
    pressKey(panel::PcKey::Up);
    pressKey('C');
    sim->handleKey('H', true);
    sim->handleKey('A', true); // a chord is recorded key by key
    sim->handleKey('H', false);
    sim->handleKey('A', false);
    pressKey(panel::PcKey::F4);
    stepAndDrain(); // the monkey's presses are not recorded
    pressKey(panel::PcKey::Return);

    useScript(recording);
    pressKey(panel::PcKey::F5);
    EXPECT_THAT(replayToEnd(),
                ::testing::Optional(ElementsAre(UpKeyboardBit, CancelKeyboardBit, HandOnKeyboardBit,
                                                AutoOnKeyboardBit, OKKeyboardBit)));
}

} // namespace

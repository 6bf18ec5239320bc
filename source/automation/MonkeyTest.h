// Test automation: the monkey test (opening script, weighted random keys,
// random chords) and the replay of key presses from a log file, both paced
// by the test timer and pressing keys only through the key state word.
#pragma once

#include <optional>
#include <string>
#include <vector>

class PanelAutomation;
class Platform;
class ProgramEnd;

// The generator behind the chords. It is our own, not the C library's, so
// the chords are the same on every platform; its products wrap in 32 bits
// and its shifts keep the sign, and both are part of the sequence.
struct ChordRandom {
    int s1 = 14195;
    int s2 = 30001;

    // The next value, 0 ... 65535.
    int operator()();
};

class MonkeyTest {
public:
    MonkeyTest(PanelAutomation& panel, Platform& platform, ProgramEnd& programEnd,
               std::optional<std::string> scriptName);

    // A firing of the test timer (24): one step of the running test.
    void triggerTest();
    // F4: starts (or resumes) the monkey test.
    void startTest();
    // F5: reads the script file and starts the replay.
    void startLogSequence();

    int testsDoneCount() const { return testsDone; }

private:
    void triggerMonkeyTest();
    void pressChord();
    void chooseKey();
    int selectKey();

    void triggerLogSequenceTest();
    // Reads the script file into logSequenceScript; false if it cannot be opened.
    bool readLogSequenceScript();
    void addScriptLine(const std::string& line);

    void armTestTimer(int periodMs);

    PanelAutomation& panel;
    Platform& platform;
    ProgramEnd& programEnd;
    std::optional<std::string> scriptName;

    bool buttonIsDown = false;
    int keyCode = 0;
    int keyTimes = 0;
    int testsDone = 0;
    enum class TestMode { none, monkeyTest, logSequenceTest };
    TestMode testMode = TestMode::none;
    int sumOfFreqs = 0;
    std::vector<int> logSequenceScript;
    ChordRandom my_rand;
};

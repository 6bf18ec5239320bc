// Test automation: the monkey test (opening script, weighted random keys,
// random chords) and the replay of key presses from a log file, both paced
// by the test timer and pressing keys only through the key state word.
#pragma once

#include <optional>
#include <string>
#include <vector>

class Keyboard;
class Platform;
class ProgramEnd;

class MonkeyTest {
public:
    MonkeyTest(Keyboard& keyboard, Platform& platform, ProgramEnd& programEnd,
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
    void triggerLogSequenceTest();
    int selectKey();
    int my_rand();

    Keyboard& keyboard;
    Platform& platform;
    ProgramEnd& programEnd;
    std::optional<std::string> scriptName;

    bool buttonIsDown = false;
    int keyCode = 0;
    int keyTimes = 0;
    int testsDone = 0;
    int testMode = 0;
    int sumOfFreqs = 0;
    std::vector<int> logSequenceScript;
    int logScriptLength = 0;
    int s1 = 14195;  // state of my_rand
    int s2 = 30001;
};

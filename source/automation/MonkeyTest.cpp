#include "automation/MonkeyTest.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "automation/KeyTables.h"
#include "automation/PanelAutomation.h"
#include "platform/Platform.h"

namespace {

constexpr int monkeyStartDelay = 1000;
constexpr int pauseBetweenKeyPress = 110;
constexpr int keyReleaseTime = 110;
constexpr int monkeyQueueWait = 20;
constexpr int platformRandomSeed = 19;
// Chords are mixed in from the thirteenth press on.
constexpr int lastTestWithoutChords = 11;

constexpr int logSequenceStartDelay = 1000;
constexpr int logSequenceKeyTime = 500;
constexpr int logSequenceQueueWait = 100;
// Script lines are read in pieces of at most 127 characters.
constexpr std::size_t longestScriptPiece = 127;

// The opening of every monkey test: a walk through the host's menus that
// reaches deep screens quickly before the random phase.
constexpr int scriptLength = 173;
constexpr int script[scriptLength] = {
    16, 0,  0,  1,  9,  9,  9,  9,  9,  8,  8,  8,  8,  8,  9,  9,  6,  11, 9,  9,  //
    9,  6,  11, 10, 8,  9,  5,  4,  4,  2,  6,  6,  6,  8,  8,  8,  8,  6,  6,  8,  //
    8,  6,  5,  6,  8,  8,  8,  6,  8,  9,  11, 10, 4,  11, 11, 11, 11, 11, 11, 10, //
    10, 10, 10, 10, 10, 11, 11, 8,  8,  8,  8,  8,  6,  9,  9,  6,  10, 10, 10, 8,  //
    9,  9,  11, 8,  8,  10, 8,  11, 8,  9,  9,  9,  9,  5,  11, 6,  9,  10, 8,  11, //
    6,  9,  8,  10, 8,  10, 8,  8,  8,  9,  10, 6,  8,  9,  11, 11, 10, 8,  8,  8,  //
    8,  9,  8,  10, 8,  9,  11, 9,  9,  9,  11, 9,  9,  9,  9,  9,  9,  9,  9,  9,  //
    9,  9,  6,  8,  8,  11, 10, 4,  11, 11, 11, 8,  9,  2,  9,  9,  6,  4,  2,  5,  //
    0,  11, 5,  1,  4,  1,  6,  6,  8,  8,  6,  0,  10,
};

} // namespace

int ChordRandom::operator()()
{
    s1 = static_cast<int>(static_cast<std::uint32_t>(s1) * 13u + 52u);
    s2 = static_cast<int>(static_cast<std::uint32_t>(s2) * 23u + 242u);
    s1 >>= 1;
    s2 >>= 1;
    return (s1 + s2) & 0xFFFF;
}

MonkeyTest::MonkeyTest(PanelAutomation& panel, Platform& platform, ProgramEnd& programEnd,
                       std::optional<std::string> scriptName)
    : panel(panel), platform(platform), programEnd(programEnd), scriptName(std::move(scriptName))
{
}

void MonkeyTest::armTestTimer(int periodMs)
{
    platform.setTimer(TestTimerId, periodMs);
}

void MonkeyTest::triggerTest()
{
    switch (testMode) {
    case TestMode::monkeyTest:
        triggerMonkeyTest();
        break;
    case TestMode::logSequenceTest:
        triggerLogSequenceTest();
        break;
    case TestMode::none:
        std::printf("TestModeError!\n");
        break;
    }
}

// Starting again while the test runs resumes it where it was: only the
// platform generator is seeded anew.
void MonkeyTest::startTest()
{
    testMode = TestMode::monkeyTest;
    armTestTimer(monkeyStartDelay);
    std::srand(platformRandomSeed);
    sumOfFreqs = 0;
    for (const KeyRow& row : keyRows)
        sumOfFreqs += row.weight;
}

void MonkeyTest::triggerMonkeyTest()
{
    // Go no faster than the host takes the keys: wait until the queue is sent.
    if (panel.view().queuedKeyChanges() != 0) {
        armTestTimer(monkeyQueueWait);
        return;
    }
    if (testsDone > lastTestWithoutChords) pressChord();

    if (buttonIsDown) {
        panel.setKeys(keyCode, false);
        armTestTimer(pauseBetweenKeyPress);
        buttonIsDown = false;
        ++testsDone;
    } else {
        chooseKey();
        panel.setKeys(keyCode, true);
        armTestTimer(keyReleaseTime);
        buttonIsDown = true;
    }
}

// Releases every key, also those a person holds, and presses a random
// chord: each bit is set in about one chord in 32.
void MonkeyTest::pressChord()
{
    int chord = my_rand();
    for (int draw = 1; draw < 5; ++draw)
        chord &= my_rand();
    panel.replaceKeys(chord);
    armTestTimer(pauseBetweenKeyPress);
}

void MonkeyTest::chooseKey()
{
    if (keyTimes != 0) {
        --keyTimes;
        std::printf("%d ", keyTimes);
        std::fflush(stdout);
        return;
    }
    int row;
    if (testsDone < scriptLength) {
        row = script[testsDone];
        keyCode = keyRows[row].bits;
        keyTimes = 0;
    } else {
        row = selectKey();
        keyCode = keyRows[row].bits;
        keyTimes = keyRows[row].maxRepeats;
        if (keyTimes > 1) keyTimes = std::rand() % keyTimes + 1;
    }
    std::printf("\n\n####MonkeyTest(%d): Pressing: %s, repeat: %d ", testsDone,
                keyRows[row].logName, keyTimes);
    std::fflush(stdout);
}

int MonkeyTest::selectKey()
{
    return weightedRow(std::rand() % sumOfFreqs);
}

namespace {
// The script's lines in pieces of at most 127 characters, the line end
// included; every piece counts as a line of its own. A carriage return before
// the line end (or at the end of the file) is part of a Windows line end, not
// of the line, and takes no room in the piece.
std::vector<std::string> readScriptPieces(std::FILE* file)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
        if (c == '\r') {
            const int next = std::getc(file);
            if (next == EOF) break;
            if (next == '\n')
                c = next;
            else
                std::ungetc(next, file);
        }
        piece += static_cast<char>(c);
        if (c == '\n' || piece.size() == longestScriptPiece)
            pieces.push_back(std::exchange(piece, {}));
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}
} // namespace

void MonkeyTest::startLogSequence()
{
    testMode = TestMode::logSequenceTest;
    for (int row = 0; row < keyRowCount; ++row)
        std::printf("keys[%d] = %d\n", row, keyRows[row].bits);
    if (!readLogSequenceScript()) {
        std::fprintf(stderr, "Unable to open script file: %s\n",
                     scriptName ? scriptName->c_str() : "(none)");
        programEnd.fatalError();
        return;
    }
    armTestTimer(logSequenceStartDelay);
}

bool MonkeyTest::readLogSequenceScript()
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        scriptName ? std::fopen(scriptName->c_str(), "r") : nullptr, &std::fclose);
    if (!file) return false;
    // A folder opens for reading but holds no lines: it is no script file.
    struct stat status {};
    if (::fstat(::fileno(file.get()), &status) != 0 || S_ISDIR(status.st_mode)) return false;

    const std::vector<std::string> lines = readScriptPieces(file.get());
    std::printf("ScriptLength:%d\n", static_cast<int>(lines.size()));

    logSequenceScript.clear();
    for (const std::string& line : lines)
        addScriptLine(line);
    return true;
}

// A key line starts with "<name> Pressed" of a row, the first in table
// order wins; "LOG:" lines are comments.
void MonkeyTest::addScriptLine(const std::string& line)
{
    for (int row = 0; row < keyRowCount; ++row) {
        if (line.starts_with(std::string(keyRows[row].logName) + " Pressed")) {
            logSequenceScript.push_back(row);
            std::printf("found key:%s in line:%s\n", keyRows[row].logName, line.c_str());
            return;
        }
    }
    if (line.starts_with("LOG:")) return;
    std::printf("Unrecognized key in zopScript line:%d %s\n",
                static_cast<int>(logSequenceScript.size()), line.c_str());
}

void MonkeyTest::triggerLogSequenceTest()
{
    if (panel.view().queuedKeyChanges() != 0) {
        armTestTimer(logSequenceQueueWait);
        return;
    }
    const int logScriptLength = static_cast<int>(logSequenceScript.size());
    if (testsDone >= logScriptLength) {
        std::fprintf(stderr, "Shutting down - Log Sequence Test ended!\n");
        platform.destroyWindow();
        return;
    }
    if (buttonIsDown) {
        panel.setKeys(keyCode, false);
        armTestTimer(logSequenceKeyTime);
        buttonIsDown = false;
        ++testsDone;
    } else {
        const int row = logSequenceScript[testsDone];
        keyCode = keyRows[row].bits;
        std::printf("script[%d] = %d => pressing key:%d\n", testsDone, row, keyCode);
        panel.setKeys(keyCode, true);
        armTestTimer(logSequenceKeyTime);
        buttonIsDown = true;
    }
}

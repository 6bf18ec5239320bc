// STUB: replaced by the real implementation.
#include "automation/MonkeyTest.h"
MonkeyTest::MonkeyTest(Keyboard& keyboard, Platform& platform, ProgramEnd& programEnd, std::optional<std::string> scriptName)
    : keyboard(keyboard), platform(platform), programEnd(programEnd), scriptName(std::move(scriptName)) {}
void MonkeyTest::triggerTest() {}
void MonkeyTest::startTest() {}
void MonkeyTest::startLogSequence() {}
void MonkeyTest::triggerMonkeyTest() {}
void MonkeyTest::triggerLogSequenceTest() {}
int MonkeyTest::selectKey() { return 0; }
int MonkeyTest::my_rand() { return 0; }

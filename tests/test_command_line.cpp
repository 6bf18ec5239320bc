#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "panel/CommandLine.h"

// Readable failure output: the fields that differ from the defaults.
void PrintTo(const Settings& s, std::ostream* os)
{
    *os << "{rs232=" << s.useRS232 << " com=" << s.comNumber
        << " script=" << s.scriptName.value_or("<none>") << " port=" << s.tcpPort
        << " listen=" << s.listenAddress << " device=" << s.devicePath.value_or("<none>")
        << " record=" << s.recordFile.value_or("<none>")
        << " host=" << s.hostProgram.value_or("<none>")
        << " trace=" << s.traceFile.value_or("<none>") << " pty=" << s.usePty
        << " ptyPath=" << s.ptyLinkPath.value_or("<none>") << " zoom=" << s.zoom
        << " headless=" << s.headless << " control=" << s.controlPort.value_or(-1)
        << " scenario=" << s.scenarioFile.value_or("<none>") << "}";
}

namespace {

struct CommandLineCase {
    const char* arguments;
    std::function<void(Settings&)> expectChanges;  // applied to the defaults
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << '"' << c.arguments << '"'; }

const CommandLineCase commandLineCases[] = {
    {"", [](Settings&) {}},
    {"   ", [](Settings&) {}},
    {"-rs232", [](Settings& s) { s.useRS232 = true; }},
    {"-rs232 3", [](Settings& s) { s.useRS232 = true; s.comNumber = 3; }},
    {"-rs232 12x", [](Settings& s) { s.useRS232 = true; s.comNumber = 12; }},
    {"-rs232 0", [](Settings& s) { s.useRS232 = true; s.comNumber = 0; }},
    {"-rs232 x3", [](Settings& s) { s.useRS232 = true; }},
    {"-rs232 -script log.txt",
     [](Settings& s) { s.useRS232 = true; s.scriptName = "log.txt"; }},
    {"-script -rs232", [](Settings& s) { s.scriptName = "-rs232"; }},
    {"-script", [](Settings&) {}},
    {"-RS232 3", [](Settings&) {}},
    {"-rs232\t3", [](Settings&) {}},
    {"-script\tlog.txt", [](Settings&) {}},
    {"-rs232 3 -rs232 5", [](Settings& s) { s.useRS232 = true; s.comNumber = 5; }},
    {"-script a.log -script b.log", [](Settings& s) { s.scriptName = "b.log"; }},
    {"  -rs232    7   ", [](Settings& s) { s.useRS232 = true; s.comNumber = 7; }},
    {"-script \"my log.txt\"", [](Settings& s) { s.scriptName = "\"my"; }},
    {"stray -rs232 words 4", [](Settings& s) { s.useRS232 = true; }},

    {"-port 9100", [](Settings& s) { s.tcpPort = 9100; }},
    {"-port", [](Settings&) {}},
    {"-port abc -rs232", [](Settings& s) { s.useRS232 = true; }},
    {"-port 70000", [](Settings&) {}},
    {"-port 12x", [](Settings&) {}},
    {"-listen 0.0.0.0", [](Settings& s) { s.listenAddress = "0.0.0.0"; }},
    {"-listen", [](Settings&) {}},
    {"-device /dev/ttyUSB0",
     [](Settings& s) { s.useRS232 = true; s.devicePath = "/dev/ttyUSB0"; }},
    {"-device", [](Settings&) {}},
    {"-record wire.log", [](Settings& s) { s.recordFile = "wire.log"; }},
    {"-host ./testhost", [](Settings& s) { s.hostProgram = "./testhost"; }},
    {"-trace -", [](Settings& s) { s.traceFile = "-"; }},
    {"-pty", [](Settings& s) { s.usePty = true; }},
    {"-pty /tmp/panel", [](Settings& s) { s.usePty = true; s.ptyLinkPath = "/tmp/panel"; }},
    {"-pty -headless", [](Settings& s) { s.usePty = true; s.headless = true; }},
    {"-zoom 3", [](Settings& s) { s.zoom = 3; }},
    {"-zoom 0", [](Settings&) {}},
    {"-zoom 5", [](Settings&) {}},
    {"-zoom 2 -zoom 9", [](Settings& s) { s.zoom = 2; }},
    {"-headless", [](Settings& s) { s.headless = true; }},
    {"-control 7000", [](Settings& s) { s.controlPort = 7000; }},
    {"-control x", [](Settings&) {}},
    {"-scenario keys.txt", [](Settings& s) { s.scenarioFile = "keys.txt"; }},
    {"-scenario", [](Settings&) {}},
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, ParsesArgumentText)
{
    Settings expected;
    GetParam().expectChanges(expected);
    EXPECT_EQ(parseCommandLine(GetParam().arguments), expected);
}

INSTANTIATE_TEST_SUITE_P(Options, CommandLineTest, ::testing::ValuesIn(commandLineCases));

TEST(CommandLineArgv, JoinsArgumentsWithSpacesWithoutProgramName)
{
    // The program name is never an option, even when it looks like one.
    const char* argv[] = {"-rs232", "-rs232", "4", "-script", "my log"};
    Settings expected;
    expected.useRS232 = true;
    expected.comNumber = 4;
    expected.scriptName = "my";
    EXPECT_EQ(parseCommandLine(5, argv), expected);
    EXPECT_EQ(parseCommandLine(1, argv), Settings{});
}

}  // namespace

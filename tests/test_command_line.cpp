#include <gtest/gtest.h>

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
        << " controlSocket=" << s.controlSocket.value_or("<none>")
        << " scenario=" << s.scenarioFile.value_or("<none>")
        << " snapshot=" << s.snapshotFile.value_or("<none>") << "}";
}

namespace {

struct CommandLineCase {
    const char* arguments;
    Settings expected;
};

void PrintTo(const CommandLineCase& c, std::ostream* os)
{
    *os << '"' << c.arguments << '"';
}

const CommandLineCase commandLineCases[] = {
    {"", {}},
    {"   ", {}},
    {"-rs232", {.useRS232 = true}},
    {"-rs232 3", {.useRS232 = true, .comNumber = 3}},
    {"-rs232 12x", {.useRS232 = true, .comNumber = 12}},
    {"-rs232 0", {.useRS232 = true, .comNumber = 0}},
    {"-rs232 x3", {.useRS232 = true}},
    {"-rs232 -script log.txt", {.useRS232 = true, .scriptName = "log.txt"}},
    {"-script -rs232", {.scriptName = "-rs232"}},
    {"-script", {}},
    {"-RS232 3", {}},
    {"-rs232\t3", {}},
    {"-script\tlog.txt", {}},
    {"-rs232 3 -rs232 5", {.useRS232 = true, .comNumber = 5}},
    {"-script a.log -script b.log", {.scriptName = "b.log"}},
    {"  -rs232    7   ", {.useRS232 = true, .comNumber = 7}},
    {"-script \"my log.txt\"", {.scriptName = "\"my"}},
    {"stray -rs232 words 4", {.useRS232 = true}},

    {"-port 9100", {.tcpPort = 9100}},
    {"-port", {}},
    {"-port abc -rs232", {.useRS232 = true}},
    {"-port 70000", {}},
    {"-port 12x", {}},
    {"-listen 0.0.0.0", {.listenAddress = "0.0.0.0"}},
    {"-listen", {}},
    {"-device /dev/ttyUSB0", {.useRS232 = true, .devicePath = "/dev/ttyUSB0"}},
    {"-device", {}},
    {"-record wire.log", {.recordFile = "wire.log"}},
    {"-host ./testhost", {.hostProgram = "./testhost"}},
    {"-trace -", {.traceFile = "-"}},
    {"-pty", {.usePty = true}},
    {"-pty /tmp/panel", {.usePty = true, .ptyLinkPath = "/tmp/panel"}},
    {"-pty -headless", {.usePty = true, .headless = true}},
    {"-zoom 3", {.zoom = 3}},
    {"-zoom 0", {}},
    {"-zoom 5", {}},
    {"-zoom 2 -zoom 9", {.zoom = 2}},
    {"-headless", {.headless = true}},
    {"-control 7000", {.controlPort = 7000}},
    {"-control x", {}},
    {"-control unix:/run/user/1/zop.sock", {.controlSocket = "/run/user/1/zop.sock"}},
    {"-control unix:", {}},
    {"-scenario keys.txt", {.scenarioFile = "keys.txt"}},
    {"-scenario", {}},
    {"-headless -snapshot panel.png", {.headless = true, .snapshotFile = "panel.png"}},
    {"-snapshot", {}},
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, ParsesArgumentText)
{
    EXPECT_EQ(parseCommandLine(GetParam().arguments), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Options, CommandLineTest, ::testing::ValuesIn(commandLineCases));

TEST(CommandLineArgv, JoinsArgumentsWithSpacesWithoutProgramName)
{
    // The program name is never an option, even when it looks like one.
    const char* argv[] = {"-rs232", "-rs232", "4", "-script", "my log"};
    const Settings expected = {.useRS232 = true, .comNumber = 4, .scriptName = "my"};
    EXPECT_EQ(parseCommandLine(5, argv), expected);
    EXPECT_EQ(parseCommandLine(1, argv), Settings{});
}

} // namespace

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "app/CommandLine.h"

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
        << " snapshot=" << s.snapshotFile.value_or("<none>") << " flash=" << s.flashFile << "}";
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
    {"-port 0 -control 0 -ready-file ready.json",
     {.tcpPort = 0, .controlPort = 0, .readyFile = "ready.json"}},
    {"-control unix:/run/user/1/zop.sock", {.controlSocket = "/run/user/1/zop.sock"}},
    {"-control unix:", {}},
    {"-scenario keys.txt", {.scenarioFile = "keys.txt"}},
    {"-scenario", {}},
    {"-headless -snapshot panel.png", {.headless = true, .snapshotFile = "panel.png"}},
    {"-snapshot", {}},
    {"-pcap link.pcapng -record-lcd lcd.png -record-panel panel.png -report out",
     {.pcapFile = "link.pcapng",
      .recordLcdFile = "lcd.png",
      .recordPanelFile = "panel.png",
      .reportDirectory = "out"}},
    {"-pcap -record-lcd", {.pcapFile = "-record-lcd"}},
    {"-flash left.bin", {.flashFile = "left.bin"}},
    {"-flash", {}},
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, ParsesArgumentText)
{
    EXPECT_EQ(parseCommandLine(GetParam().arguments), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Options, CommandLineTest, ::testing::ValuesIn(commandLineCases));

// The program's arguments are taken as they come: a path may hold blanks,
// and an argument is never split or joined with the next.
TEST(CommandLineArgv, TakesEachArgumentAsOneToken)
{
    const struct {
        const char* name;
        std::vector<const char*> argv; // after the program name
        Settings expected;
    } cases[] = {
        {"nothing", {}, {}},
        {"numbers",
         {"-rs232", "4", "-port", "9100"},
         {.useRS232 = true, .comNumber = 4, .tcpPort = 9100}},
        {"script with a space", {"-script", "my log.txt"}, {.scriptName = "my log.txt"}},
        {"trailing blank", {"-script", "log.txt "}, {.scriptName = "log.txt "}},
        {"paths with spaces",
         {"-host", "./my host", "-trace", "wire trace.txt", "-record", "my keys.log", "-snapshot",
          "my panel.png", "-flash", "my flash.bin"},
         {.recordFile = "my keys.log",
          .hostProgram = "./my host",
          .traceFile = "wire trace.txt",
          .snapshotFile = "my panel.png",
          .flashFile = "my flash.bin"}},
        {"an argument with spaces is no option list", {"-rs232 4"}, {}},
        {"empty argument is no pty path", {"-pty", ""}, {.usePty = true}},
        {"empty value", {"-script", ""}, {.scriptName = ""}},
    };
    for (const auto& c : cases) {
        // The program name is never an option, even when it looks like one.
        std::vector<const char*> argv = {"-rs232"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        EXPECT_EQ(parseCommandLine(static_cast<int>(argv.size()), argv.data()), c.expected)
            << c.name;
    }
}

} // namespace

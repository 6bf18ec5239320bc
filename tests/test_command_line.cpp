#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "app/CommandLine.h"

// Readable failure output: the fields that differ from the defaults.
void PrintTo(const Settings& s, std::ostream* os)
{
    *os << "{rs232=" << s.useRS232 << " com=" << s.comNumber
        << " script=" << s.scriptName.value_or("<none>") << " port=" << s.tcpPort
        << " listen=" << s.listenAddress << " hostAnyUser=" << s.hostAnyUser
        << " device=" << s.devicePath.value_or("<none>")
        << " record=" << s.recordFile.value_or("<none>")
        << " host=" << s.hostProgram.value_or("<none>")
        << " trace=" << s.traceFile.value_or("<none>") << " pty=" << s.usePty
        << " ptyPath=" << s.ptyLinkPath.value_or("<none>") << " zoom=" << s.zoom
        << " headless=" << s.headless << " control=" << s.controlPort.value_or(-1)
        << " controlSocket=" << s.controlSocket.value_or("<none>")
        << " scenario=" << s.scenarioFile.value_or("<none>")
        << " snapshot=" << s.snapshotFile.value_or("<none>") << " flash=" << s.flashFile
        << " quiet=" << s.quiet << " verbose=" << s.verbose
        << " hostArguments=" << s.hostArguments.size()
        << " moreScenarios=" << s.moreScenarios.size()
        << " junit=" << s.junitFile.value_or("<none>") << " noRecord=" << s.noRecord
        << " lint=" << s.lintMode << " lintReport=" << s.lintReport.value_or("<none>") << "}";
}

void PrintTo(const CommandLine& c, std::ostream* os)
{
    *os << "action=" << static_cast<int>(c.action) << " error=\"" << c.error << "\" ";
    PrintTo(c.settings, os);
}

namespace {

CommandLine run(Settings settings)
{
    return {.action = CommandLine::Action::Run, .settings = std::move(settings)};
}

CommandLine fails(const char* message)
{
    return {.action = CommandLine::Action::Error, .error = message};
}

struct CommandLineCase {
    const char* arguments;
    CommandLine expected;
};

void PrintTo(const CommandLineCase& c, std::ostream* os)
{
    *os << '"' << c.arguments << '"';
}

// A bad value or an unknown word used to leave the setting as it was; now
// each is an error that starts nothing.
const CommandLineCase commandLineCases[] = {
    {"", run({})},
    {"   ", run({})},
    {"-rs232", run({.useRS232 = true})},
    {"-rs232 3", run({.useRS232 = true, .comNumber = 3})},
    {"-rs232 12x", run({.useRS232 = true, .comNumber = 12})},
    {"-rs232 0", run({.useRS232 = true, .comNumber = 0})},
    {"-rs232 x3", fails("unexpected argument x3 (see --help)")},
    {"-rs232 99999999999", fails("-rs232 needs a COM number, not 99999999999")},
    {"-rs232 -script log.txt", run({.useRS232 = true, .scriptName = "log.txt"})},
    {"-script -rs232", run({.scriptName = "-rs232"})},
    {"-script", fails("-script needs a FILE")},
    {"-RS232 3", fails("unknown option -RS232 (see --help)")},
    {"-rs232\t3", fails("unknown option -rs232\t3 (see --help)")},
    {"-rs232 3 -rs232 5", run({.useRS232 = true, .comNumber = 5})},
    {"-script a.log -script b.log", run({.scriptName = "b.log"})},
    {"  -rs232    7   ", run({.useRS232 = true, .comNumber = 7})},
    {"-script \"my log.txt\"", fails("unexpected argument log.txt\" (see --help)")},
    {"stray -rs232 words 4", fails("unexpected argument stray (see --help)")},

    {"-port 9100", run({.tcpPort = 9100})},
    {"-port 65535", run({.tcpPort = 65535})},
    {"-port 65536", fails("-port needs a number from 0 to 65535, not 65536")},
    {"-port", fails("-port needs a number from 0 to 65535")},
    {"-port abc -rs232", fails("-port needs a number from 0 to 65535, not abc")},
    {"-port 70000", fails("-port needs a number from 0 to 65535, not 70000")},
    {"-port 99999", fails("-port needs a number from 0 to 65535, not 99999")},
    {"-port -1", fails("-port needs a number from 0 to 65535, not -1")},
    {"-port 12x", fails("-port needs a number from 0 to 65535, not 12x")},
    {"-prot 9100", fails("unknown option -prot (see --help)")},
    {"-listen 0.0.0.0", run({.listenAddress = "0.0.0.0"})},
    {"-host-any-user", run({.hostAnyUser = true})},
    {"-host-any-user x", fails("unexpected argument x (see --help)")},
    {"-listen", fails("-listen needs an ADDRESS")},
    {"-device /dev/ttyUSB0", run({.useRS232 = true, .devicePath = "/dev/ttyUSB0"})},
    {"-device", fails("-device needs a PATH")},
    {"-record wire.log", run({.recordFile = "wire.log"})},
    {"-host ./testhost", run({.hostProgram = "./testhost"})},
    {"-host", fails("-host needs a PROGRAM")},
    {"-trace -", run({.traceFile = "-"})},
    {"-pty", run({.usePty = true})},
    {"-pty /tmp/panel", run({.usePty = true, .ptyLinkPath = "/tmp/panel"})},
    {"-pty -headless", run({.usePty = true, .headless = true})},
    {"-zoom 3", run({.zoom = 3})},
    {"-zoom 1", run({.zoom = 1})},
    {"-zoom 4", run({.zoom = 4})},
    {"-zoom 5", fails("-zoom needs a number from 1 to 4, not 5")},
    {"-zoom 0", fails("-zoom needs a number from 1 to 4, not 0")},
    {"-zoom 9", fails("-zoom needs a number from 1 to 4, not 9")},
    {"-zoom 2 -zoom 9", fails("-zoom needs a number from 1 to 4, not 9")},
    {"-headless", run({.headless = true})},
    {"-control 7000", run({.controlPort = 7000})},
    {"-control 65535", run({.controlPort = 65535})},
    {"-control 65536", fails("-control needs a port from 0 to 65535 or unix:PATH, not 65536")},
    {"-control x", fails("-control needs a port from 0 to 65535 or unix:PATH, not x")},
    {"-control", fails("-control needs a PORT or unix:PATH")},
    {"-port 0 -control 0 -ready-file ready.json",
     run({.tcpPort = 0, .controlPort = 0, .readyFile = "ready.json"})},
    {"-control unix:/run/user/1/zop.sock", run({.controlSocket = "/run/user/1/zop.sock"})},
    {"-control unix:", fails("-control needs a port from 0 to 65535 or unix:PATH, not unix:")},
    {"-scenario keys.txt", run({.scenarioFile = "keys.txt"})},
    {"-scenario", fails("-scenario needs a FILE")},
    {"-headless -snapshot panel.png", run({.headless = true, .snapshotFile = "panel.png"})},
    {"-snapshot", fails("-snapshot needs a FILE")},
    {"-pcap link.pcapng -record-lcd lcd.png -record-panel panel.png -report out",
     run({.pcapFile = "link.pcapng",
          .recordLcdFile = "lcd.png",
          .recordPanelFile = "panel.png",
          .reportDirectory = "out"})},
    {"-pcap", fails("-pcap needs a FILE")},
    {"-flash left.bin", run({.flashFile = "left.bin"})},
    {"-flash", fails("-flash needs a FILE")},
    {"-ready-file", fails("-ready-file needs a FILE")},
    {"-quiet", run({.quiet = true})},
    {"-verbose", run({.verbose = true})},
    {"-verbose -quiet", run({.quiet = true})},

    {"-scenario a.yaml b.yml suite -port 1",
     run({.tcpPort = 1, .scenarioFile = "a.yaml", .moreScenarios = {"b.yml", "suite"}})},
    {"-junit out.xml -no-record", run({.junitFile = "out.xml", .noRecord = true})},
    {"-lint strict -lint-report lint.json", run({.lintMode = "strict", .lintReport = "lint.json"})},
    {"-lint loud", fails("-lint takes off, on or strict, not 'loud'")},
    {"-lint", fails("-lint needs off, on or strict")},
    // Help and version win over what follows, not over an error before them.
    {"--help", {.action = CommandLine::Action::Help}},
    {"-h -prot", {.action = CommandLine::Action::Help}},
    {"-headless --version",
     {.action = CommandLine::Action::Version, .settings = {.headless = true}}},
    {"-prot --help", fails("unknown option -prot (see --help)")},
    {"-help", fails("unknown option -help (see --help)")},

    // "--" ends the options: the rest is the host's.
    {"-host ./h -- --verbose -port x",
     run({.hostProgram = "./h", .hostArguments = {"--verbose", "-port", "x"}})},
    {"-host ./h --", run({.hostProgram = "./h"})},
    {"-- -- a", run({.hostArguments = {"--", "a"}})},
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
        CommandLine expected;
    } cases[] = {
        {"nothing", {}, run({})},
        {"numbers",
         {"-rs232", "4", "-port", "9100"},
         run({.useRS232 = true, .comNumber = 4, .tcpPort = 9100})},
        {"script with a space", {"-script", "my log.txt"}, run({.scriptName = "my log.txt"})},
        {"trailing blank", {"-script", "log.txt "}, run({.scriptName = "log.txt "})},
        {"paths with spaces",
         {"-host", "./my host", "-trace", "wire trace.txt", "-record", "my keys.log", "-snapshot",
          "my panel.png", "-flash", "my flash.bin"},
         run({.recordFile = "my keys.log",
              .hostProgram = "./my host",
              .traceFile = "wire trace.txt",
              .snapshotFile = "my panel.png",
              .flashFile = "my flash.bin"})},
        {"an argument with spaces is no option list",
         {"-rs232 4"},
         fails("unknown option -rs232 4 (see --help)")},
        {"empty argument is no pty path", {"-pty", ""}, fails("unexpected argument  (see --help)")},
        {"empty value", {"-script", ""}, run({.scriptName = ""})},
        {"host argument with a space",
         {"-host", "h", "--", "a b"},
         run({.hostProgram = "h", .hostArguments = {"a b"}})},
    };
    for (const auto& c : cases) {
        // The program name is never an option, even when it looks like one.
        std::vector<const char*> argv = {"-rs232"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        EXPECT_EQ(parseCommandLine(static_cast<int>(argv.size()), argv.data()), c.expected)
            << c.name;
    }
}

// The usage names every option the parser takes.
TEST(CommandLineHelp, ListsEveryOption)
{
    const std::string usage = usageText();
    for (const char* option :
         {"-rs232",    "-script",   "-port",     "-listen", "-host-any-user", "-device",
          "-record",   "-host",     "-trace",    "-pty",    "-zoom",          "-headless",
          "-control",  "-scenario", "-snapshot", "-flash",  "-ready-file",    "-quiet",
          "-verbose",  "-line",     "-latency",  "-fault",  "-seed",          "--help",
          "--version", "--"})
        EXPECT_NE(usage.find(std::string("  ") + option), std::string::npos) << option;
    EXPECT_TRUE(versionText().starts_with("ZOPSimulator ")) << versionText();
}

// The simulated line's options: good values set the line; a bad one is an
// error that names the option and the accepted forms, and the first error
// is the one reported.
TEST(CommandLineLine, LineOptionsAndTheirErrors)
{
    const CommandLine plain = parseCommandLine("-port 9000");
    EXPECT_FALSE(plain.settings.lineSimulated());

    const CommandLine parsed =
        parseCommandLine("-line panel -latency 20 -fault flip:rate=1e-4,dir=host "
                         "-fault power-cycle:package=3 -seed 42");
    ASSERT_EQ(parsed.action, CommandLine::Action::Run) << parsed.error;
    const Settings& line = parsed.settings;
    EXPECT_TRUE(line.lineSimulated());
    EXPECT_EQ(line.lineBaud, 38400u);
    EXPECT_EQ(line.lineLatencyMs, 20);
    EXPECT_EQ(line.faults.size(), 2u);
    EXPECT_EQ(line.seed, 42u);
    EXPECT_TRUE(parseCommandLine("-latency 0").settings.lineSimulated());

    const struct {
        const char* text;
        const char* expected;
    } errors[] = {
        {"-line fast", "-line: "}, {"-line 10", "38400"},
        {"-line", "-line needs"},  {"-latency 60001", "60000"},
        {"-fault zap", "flip"},    {"-fault flip:rate=2", "-fault: "},
        {"-seed x", "-seed: "},    {"-seed 1 -line x -latency y", "-line: "},
    };
    for (const auto& error : errors) {
        const CommandLine parsed = parseCommandLine(error.text);
        ASSERT_EQ(parsed.action, CommandLine::Action::Error) << error.text;
        EXPECT_NE(parsed.error.find(error.expected), std::string::npos)
            << error.text << ": " << parsed.error;
    }
}

} // namespace

// The command line: the program's arguments (or a text split at spaces).
// Every option is one row of the option table in CommandLine.cpp; the last
// occurrence of an option wins. An option that takes a value consumes the
// next token whatever it is ("-script -rs232" names the file "-rs232").
// An unknown option, a stray word, a missing value or a value out of range is
// an error: the program says so in one line and starts nothing. "-rs232"
// takes a COM number only when the next token starts with a digit (read as
// atoi does, "12x" is 12), "-pty" a path only when the next token does not
// start with '-'. "--" ends the options: what follows goes to the host
// program, after its link argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ExitStatus.h"
#include "platform/PanelClock.h"

struct Settings {
    bool useRS232 = false;
    int comNumber = 1;
    std::optional<std::string> scriptName = std::nullopt;

    // Extensions.
    int tcpPort = 9034;                                    // -port N (0 to 65535)
    std::string listenAddress = "127.0.0.1";               // -listen ADDRESS
    bool hostAnyUser = false;                              // -host-any-user
    std::optional<std::string> devicePath = std::nullopt;  // -device PATH (serial link)
    std::optional<std::string> recordFile = std::nullopt;  // -record FILE
    std::optional<std::string> hostProgram = std::nullopt; // -host PROGRAM (instead of "mox.exe")
    std::optional<std::string> traceFile = std::nullopt;   // -trace FILE ("-" = standard error)
    bool usePty = false;                                   // -pty [PATH]
    std::optional<std::string> ptyLinkPath = std::nullopt;
    int zoom = 1;                                            // -zoom N (1 to 4)
    bool headless = false;                                   // -headless
    std::optional<int> controlPort = std::nullopt;           // -control PORT (0 to 65535)
    std::optional<std::string> controlSocket = std::nullopt; // -control unix:PATH
    std::optional<std::string> scenarioFile = std::nullopt;  // -scenario FILE
    std::optional<std::string> snapshotFile = std::nullopt;  // -snapshot FILE (PNG of the panel)
    std::string flashFile = "flash.bin";                     // -flash FILE (the flash image)
    std::optional<std::string> readyFile = std::nullopt; // -ready-file FILE (JSON, once listening)
    bool quiet = false;                                  // -quiet: errors only
    bool verbose = false;                                // -verbose: every package on stderr
    std::vector<std::string> hostArguments = {};         // after "--": the host's own arguments

    // The simulated line (none unless one of -line, -latency, -fault is given).
    std::uint32_t lineBaud = 0;           // -line BAUD|panel
    int lineLatencyMs = 0;                // -latency MS
    std::vector<std::string> faults = {}; // -fault SPEC (repeatable)
    std::uint64_t seed = 1;               // -seed N
    bool lineLatencyGiven = false;
    bool lineSimulated() const { return lineBaud != 0 || lineLatencyGiven || !faults.empty(); }
    // -scenario FILE|FOLDER ... : the tokens after the first, up to the next option.
    std::vector<std::string> moreScenarios = {};
    std::optional<std::string> junitFile = std::nullopt; // -junit FILE (scenario outcomes)
    bool noRecord = false;             // -no-record: a missing reference picture fails
    std::string lintMode = "on";       // -lint off|on|strict
    ClockMode clock = ClockMode::Real; // -clock real|fast|stepped
    std::optional<std::string> lintReport = std::nullopt;      // -lint-report FILE (JSON at exit)
    std::optional<std::string> pcapFile = std::nullopt;        // -pcap FILE (the link's traffic)
    std::optional<std::string> recordLcdFile = std::nullopt;   // -record-lcd FILE (APNG)
    std::optional<std::string> recordPanelFile = std::nullopt; // -record-panel FILE (APNG)
    std::optional<std::string> reportDirectory = std::nullopt; // -report DIR (scenario runs)
    std::optional<int> liveViewPort = std::nullopt; // -live-view PORT (the panel in a browser)
    bool liveViewReadOnly = false;                  // -live-view-readonly: watch only

    bool operator==(const Settings&) const = default;
};

struct CommandLine {
    enum class Action {
        Run,     // start the simulator with `settings`
        Help,    // --help, -h: print usageText()
        Version, // --version: print versionText()
        Error,   // print `error` on standard error, exit with UsageExitStatus
    };
    Action action = Action::Run;
    Settings settings = {};
    std::string error = {}; // one line, without the program's name

    bool operator==(const CommandLine&) const = default;
};

// The accepted values of -lint, for the message about any other.
constexpr const char* lintModeForms = "off, on or strict";

// Parses the argument text (the command line without the program name).
CommandLine parseCommandLine(std::string_view argumentText);

// Parses the program's arguments, each one token as it is (a path may hold
// blanks).
CommandLine parseCommandLine(int argc, const char* const* argv);

// The usage listing every option, for --help.
std::string usageText();

// "ZOPSimulator 1.1.0", for --version.
std::string versionText();

// What both programs do with a command line that asks for no run: prints the
// usage, the version or the error, and gives the exit status. Nothing for a
// command line that runs the simulator.
std::optional<int> answerWithoutRunning(const CommandLine& commandLine);

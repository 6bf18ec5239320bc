// The command line: the program's arguments (or a text split at spaces),
// "-rs232 [N]", "-script FILE" and the extension options; unknown tokens are ignored and the last
// occurrence of an option wins. An option that takes a value consumes the next token whatever it
// is; a missing value, or a number that is not a whole number in range, leaves the setting as it
// was. "-pty" takes a path only when the next token does not start with '-'.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Settings {
    bool useRS232 = false;
    int comNumber = 1;
    std::optional<std::string> scriptName = std::nullopt;

    // Extensions.
    int tcpPort = 9034;                                    // -port N (0 to 65535)
    std::string listenAddress = "127.0.0.1";               // -listen ADDRESS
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
    // -scenario FILE|FOLDER ... : the tokens after the first, up to the next option.
    std::vector<std::string> moreScenarios = {};
    std::optional<std::string> junitFile = std::nullopt; // -junit FILE (scenario outcomes)
    bool noRecord = false;       // -no-record: a missing reference picture fails
    std::string lintMode = "on"; // -lint off|on|strict
    std::optional<std::string> lintReport = std::nullopt; // -lint-report FILE (JSON at exit)

    bool operator==(const Settings&) const = default;
};

// The accepted values of -lint, for the message about any other.
constexpr const char* lintModeForms = "off, on or strict";

// Parses the argument text (the command line without the program name).
Settings parseCommandLine(std::string_view argumentText);

// Parses the program's arguments, each one token as it is (a path may hold
// blanks).
Settings parseCommandLine(int argc, const char* const* argv);

// The command line: the program's arguments (or a text split at spaces),
// "-rs232 [N]", "-script FILE" and the extension options; unknown tokens are ignored and the last
// occurrence of an option wins. An option that takes a value consumes the next token whatever it
// is; a missing value, or a number that is not a whole number in range, leaves the setting as it
// was. "-pty" takes a path only when the next token does not start with '-'.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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
    std::optional<std::string> pcapFile = std::nullopt;  // -pcap FILE (the link's traffic)
    std::optional<std::string> recordLcdFile = std::nullopt;   // -record-lcd FILE (APNG)
    std::optional<std::string> recordPanelFile = std::nullopt; // -record-panel FILE (APNG)
    std::optional<std::string> reportDirectory = std::nullopt; // -report DIR (scenario runs)

    bool operator==(const Settings&) const = default;
};

// Parses the argument text (the command line without the program name).
Settings parseCommandLine(std::string_view argumentText);

// Parses the program's arguments, each one token as it is (a path may hold
// blanks).
Settings parseCommandLine(int argc, const char* const* argv);

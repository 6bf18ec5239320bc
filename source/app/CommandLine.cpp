#include "app/CommandLine.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "line/FaultSpec.h"
#include "line/LinePacer.h"

#ifndef ZOP_VERSION
#define ZOP_VERSION "0.0.0"
#endif

namespace {

// Only the space separates tokens: a tab belongs to the token, and there is
// no quoting, so a quoted argument with a space in it becomes two tokens.
std::vector<std::string_view> splitAtSpaces(std::string_view text)
{
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    while (start < text.size()) {
        if (text[start] == ' ') {
            ++start;
            continue;
        }
        const std::size_t end = std::min(text.find(' ', start), text.size());
        tokens.push_back(text.substr(start, end - start));
        start = end;
    }
    return tokens;
}

// The value of the token's leading decimal digits, as atoi reads them ("3x"
// gives 3); nothing when the number does not fit an int.
std::optional<int> leadingNumber(std::string_view token)
{
    int value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc{}) return std::nullopt;
    return value;
}

// The token as a whole decimal number within [low, high], or nothing.
std::optional<int> wholeNumber(std::string_view token, int low, int high)
{
    int value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc{} || end != token.data() + token.size()) return std::nullopt;
    if (value < low || value > high) return std::nullopt;
    return value;
}

constexpr int lowestPort = 0; // 0 lets the system choose
constexpr int highestPort = 65535;
constexpr int smallestZoom = 1;
constexpr int largestZoom = 4;

// What an option's handler reads its value with. A failure keeps the first
// message; the parser stops at it.
class OptionReader {
public:
    OptionReader(std::string_view option, const std::vector<std::string_view>& tokens,
                 std::size_t& position, std::string& error)
        : option(option), tokens(tokens), position(position), error(error)
    {
    }

    // The next token, whatever it looks like; a failure when the option is last.
    std::optional<std::string_view> value(std::string_view what)
    {
        if (position >= tokens.size()) {
            fail(std::string(option) + " needs " + std::string(what));
            return std::nullopt;
        }
        return tokens[position++];
    }

    void text(std::optional<std::string>& target, std::string_view what)
    {
        if (auto token = value(what)) target = std::string(*token);
    }

    void text(std::string& target, std::string_view what)
    {
        if (auto token = value(what)) target = std::string(*token);
    }

    std::optional<int> number(int low, int high)
    {
        const std::string what =
            "a number from " + std::to_string(low) + " to " + std::to_string(high);
        const auto token = value(what);
        if (!token) return std::nullopt;
        const auto found = wholeNumber(*token, low, high);
        if (!found) fail(std::string(option) + " needs " + what + ", not " + std::string(*token));
        return found;
    }

    // The next token, left in place; nothing at the end.
    std::optional<std::string_view> peek() const
    {
        if (position >= tokens.size()) return std::nullopt;
        return tokens[position];
    }
    void skip() { ++position; }

    void fail(std::string message)
    {
        if (error.empty()) error = std::move(message);
    }

private:
    std::string_view option;
    const std::vector<std::string_view>& tokens;
    std::size_t& position;
    std::string& error;
};

struct Option {
    std::string_view name;
    std::string_view value; // shown in the usage: "" for none, "[N]" when optional
    std::string_view help;
    void (*take)(OptionReader& reader, Settings& settings);
};

// Every option: adding one is one row here (and its field in Settings).
// clang-format off
const Option options[] = {
    {"-rs232", "[N]", "use the serial line COM N (default 1) instead of TCP",
     [](OptionReader& r, Settings& s) {
         s.useRS232 = true;
         const auto next = r.peek();
         if (!next || next->empty() || (*next)[0] < '0' || (*next)[0] > '9') return;
         r.skip();
         if (const auto number = leadingNumber(*next)) s.comNumber = *number;
         else r.fail("-rs232 needs a COM number, not " + std::string(*next));
     }},
    {"-script", "FILE", "the key log that F5 replays",
     [](OptionReader& r, Settings& s) { r.text(s.scriptName, "a FILE"); }},
    {"-port", "N", "the TCP port the host connects to (default 9034; 0: any)",
     [](OptionReader& r, Settings& s) {
         if (const auto n = r.number(lowestPort, highestPort)) s.tcpPort = *n;
     }},
    {"-listen", "ADDRESS", "the address the TCP port listens on (default 127.0.0.1)",
     [](OptionReader& r, Settings& s) { r.text(s.listenAddress, "an ADDRESS"); }},
    {"-host-any-user", "", "on the loopback address, let hosts of every local user connect",
     [](OptionReader&, Settings& s) { s.hostAnyUser = true; }},
    {"-device", "PATH", "use the serial device PATH",
     [](OptionReader& r, Settings& s) {
         r.text(s.devicePath, "a PATH");
         s.useRS232 = true;
     }},
    {"-record", "FILE", "log the keys pressed by hand to FILE",
     [](OptionReader& r, Settings& s) { r.text(s.recordFile, "a FILE"); }},
    {"-host", "PROGRAM", "start PROGRAM as the host, with the link as its argument",
     [](OptionReader& r, Settings& s) { r.text(s.hostProgram, "a PROGRAM"); }},
    {"-trace", "FILE", "write every package in and out to FILE (- : standard error)",
     [](OptionReader& r, Settings& s) { r.text(s.traceFile, "a FILE"); }},
    {"-pty", "[PATH]", "offer the link on a pseudo-terminal (a link to it at PATH)",
     [](OptionReader& r, Settings& s) {
         s.usePty = true;
         const auto next = r.peek();
         if (!next || next->empty() || next->starts_with('-')) return;
         s.ptyLinkPath = std::string(*next);
         r.skip();
     }},
    {"-zoom", "N", "draw the panel N times as large (1 to 4)",
     [](OptionReader& r, Settings& s) {
         if (const auto n = r.number(smallestZoom, largestZoom)) s.zoom = *n;
     }},
    {"-headless", "", "run without a window",
     [](OptionReader&, Settings& s) { s.headless = true; }},
    {"-control", "PORT|unix:PATH", "accept control commands on a TCP port or a Unix socket",
     [](OptionReader& r, Settings& s) {
         constexpr std::string_view unixPrefix = "unix:";
         const auto token = r.value("a PORT or unix:PATH");
         if (!token) return;
         if (token->starts_with(unixPrefix) && token->size() > unixPrefix.size()) {
             s.controlSocket = std::string(token->substr(unixPrefix.size()));
         } else if (const auto port = wholeNumber(*token, lowestPort, highestPort)) {
             s.controlPort = *port;
         } else {
             r.fail("-control needs a port from 0 to 65535 or unix:PATH, not " +
                    std::string(*token));
         }
     }},
    {"-live-view", "PORT", "show the panel in a browser at http://127.0.0.1:PORT/ (0: any port)",
     [](OptionReader& r, Settings& s) {
         if (const auto n = r.number(lowestPort, highestPort)) s.liveViewPort = *n;
     }},
    {"-live-view-readonly", "", "the live view only watches: clicks and keys are ignored",
     [](OptionReader&, Settings& s) { s.liveViewReadOnly = true; }},
    {"-scenario", "FILE|FOLDER ...", "run the scenarios, one after the other",
     [](OptionReader& r, Settings& s) {
         r.text(s.scenarioFile, "a FILE");
         s.moreScenarios.clear();
         for (auto next = r.peek(); next && !next->starts_with('-'); next = r.peek()) {
             s.moreScenarios.emplace_back(*next);
             r.skip();
         }
     }},
    {"-junit", "FILE", "write the scenarios' outcomes to FILE as JUnit XML",
     [](OptionReader& r, Settings& s) { r.text(s.junitFile, "a FILE"); }},
    {"-no-record", "", "a missing reference picture fails (as when CI is set)",
     [](OptionReader&, Settings& s) { s.noRecord = true; }},
    {"-lint", "off|on|strict", "the protocol checker: silent, on (default), or ending the run at the first error",
     [](OptionReader& r, Settings& s) {
         const auto value = r.value("off, on or strict");
         if (!value) return;
         if (*value != "off" && *value != "on" && *value != "strict")
             return r.fail(std::string("-lint takes ") + lintModeForms + ", not '" + std::string(*value) + "'");
         s.lintMode = std::string(*value);
     }},
    {"-clock", "real|fast|stepped",
     "panel time: the wall's (default), jumping over the panel's idle waits, or moved only by 'advance'",
     [](OptionReader& r, Settings& s) {
         const auto value = r.value("real, fast or stepped");
         if (!value) return;
         const auto mode = parseClockMode(*value);
         if (!mode) return r.fail("-clock takes real, fast or stepped, not '" + std::string(*value) + "'");
         s.clock = *mode;
     }},
    {"-lint-report", "FILE", "write the checker's findings and the protocol coverage to FILE (JSON) at the end",
     [](OptionReader& r, Settings& s) { r.text(s.lintReport, "a FILE"); }},
    {"-snapshot", "FILE", "keep a PNG picture of the panel in FILE",
     [](OptionReader& r, Settings& s) { r.text(s.snapshotFile, "a FILE"); }},
    {"-flash", "FILE", "the flash image (default flash.bin)",
     [](OptionReader& r, Settings& s) { r.text(s.flashFile, "a FILE"); }},
    {"-ready-file", "FILE", "write the ports in use to FILE (JSON) once listening",
     [](OptionReader& r, Settings& s) { r.text(s.readyFile, "a FILE"); }},
    {"-quiet", "", "print errors only",
     [](OptionReader&, Settings& s) {
         s.quiet = true;
         s.verbose = false;
     }},
    {"-verbose", "", "also trace every package in and out on standard error",
     [](OptionReader&, Settings& s) {
         s.verbose = true;
         s.quiet = false;
     }},
    // Records of the session for people.
    {"-pcap", "FILE", "write the link's traffic to FILE as pcapng",
     [](OptionReader& r, Settings& s) { r.text(s.pcapFile, "a FILE"); }},
    {"-record-lcd", "FILE", "record the LCD as an animated PNG",
     [](OptionReader& r, Settings& s) { r.text(s.recordLcdFile, "a FILE"); }},
    {"-record-panel", "FILE", "record the whole panel as an animated PNG",
     [](OptionReader& r, Settings& s) { r.text(s.recordPanelFile, "a FILE"); }},
    {"-report", "DIR", "write an HTML report of the scenario run or the control session into DIR",
     [](OptionReader& r, Settings& s) { r.text(s.reportDirectory, "a DIR"); }},
    // The simulated line. Bad values name the forms that are accepted.
    {"-line", "BAUD|panel", "pace both directions at BAUD, 10 bits a byte (panel: 38400)",
     [](OptionReader& r, Settings& s) {
         const auto value = r.value("BAUD or panel");
         if (!value) return;
         const auto rate = zop::line::parseLineRate(std::string(*value));
         if (rate) s.lineBaud = *rate.value;
         else r.fail("-line: " + rate.error);
     }},
    {"-latency", "MS", "add MS milliseconds of delay in each direction",
     [](OptionReader& r, Settings& s) {
         const auto value = r.value("MS");
         if (!value) return;
         const auto latency = zop::line::parseLatency(std::string(*value));
         if (!latency) return r.fail("-latency: " + latency.error);
         s.lineLatencyMs = static_cast<int>(
             std::chrono::duration_cast<std::chrono::milliseconds>(*latency.value).count());
         s.lineLatencyGiven = true;
     }},
    {"-fault", "SPEC", "inject a fault on the line (repeatable)",
     [](OptionReader& r, Settings& s) {
         const auto value = r.value("a SPEC");
         if (!value) return;
         const auto spec = zop::line::parseFaultSpec(std::string(*value));
         if (spec) s.faults.push_back(spec.spec->text());
         else r.fail("-fault: " + spec.error);
     }},
    {"-seed", "N", "the seed of the injected faults (default 1)",
     [](OptionReader& r, Settings& s) {
         const auto value = r.value("N");
         if (!value) return;
         std::uint64_t seed = 0;
         const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), seed);
         if (value->empty() || error != std::errc{} || end != value->data() + value->size())
             return r.fail("-seed: \"" + std::string(*value) +
                           "\" is not a seed; accepted: a whole number from 0 to " +
                           std::to_string(UINT64_MAX));
         s.seed = seed;
     }},
};
// clang-format on

const Option* findOption(std::string_view name)
{
    for (const Option& option : options) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

CommandLine parseTokens(const std::vector<std::string_view>& tokens)
{
    CommandLine result;
    std::size_t position = 0;
    while (position < tokens.size()) {
        const std::string_view token = tokens[position++];
        if (token == "--help" || token == "-h") {
            result.action = CommandLine::Action::Help;
            return result;
        }
        if (token == "--version") {
            result.action = CommandLine::Action::Version;
            return result;
        }
        if (token == "--") {
            result.settings.hostArguments.assign(tokens.begin() + static_cast<long>(position),
                                                 tokens.end());
            break;
        }
        const Option* option = findOption(token);
        if (option == nullptr) {
            result = {.action = CommandLine::Action::Error};
            result.error = (token.starts_with('-') ? "unknown option " : "unexpected argument ") +
                           std::string(token) + " (see --help)";
            return result;
        }
        OptionReader reader(option->name, tokens, position, result.error);
        option->take(reader, result.settings);
        if (!result.error.empty()) {
            // Nothing of a command line with a mistake is used.
            return {.action = CommandLine::Action::Error, .error = std::move(result.error)};
        }
    }
    return result;
}

} // namespace

CommandLine parseCommandLine(std::string_view argumentText)
{
    return parseTokens(splitAtSpaces(argumentText));
}

CommandLine parseCommandLine(int argc, const char* const* argv)
{
    // Each argument is one token as it comes, blanks and all.
    std::vector<std::string_view> tokens;
    for (int i = 1; i < argc; ++i)
        tokens.emplace_back(argv[i]);
    return parseTokens(tokens);
}

std::string usageText()
{
    std::string text = "Usage: ZOPSimulator [OPTION]... [-- HOST-ARGUMENT...]\n"
                       "The operator panel simulator; the host connects over TCP (default),\n"
                       "a serial line or a pseudo-terminal.\n\n";
    std::size_t width = 0;
    for (const Option& option : options)
        width = std::max(width, option.name.size() + 1 + option.value.size());
    const auto row = [&text, width](std::string_view left, std::string_view help) {
        text += "  ";
        text += left;
        text.append(width + 2 - std::min(width, left.size()), ' ');
        text += help;
        text += '\n';
    };
    for (const Option& option : options) {
        std::string left(option.name);
        if (!option.value.empty()) left += " " + std::string(option.value);
        row(left, option.help);
    }
    row("--help, -h", "print this help and exit");
    row("--version", "print the version and exit");
    row("--", "pass the remaining arguments to the -host program");
    return text;
}

std::string versionText()
{
    return std::string("ZOPSimulator ") + ZOP_VERSION;
}

std::optional<int> answerWithoutRunning(const CommandLine& commandLine)
{
    switch (commandLine.action) {
    case CommandLine::Action::Help:
        std::fputs(usageText().c_str(), stdout);
        return EXIT_SUCCESS;
    case CommandLine::Action::Version:
        std::printf("%s\n", versionText().c_str());
        return EXIT_SUCCESS;
    case CommandLine::Action::Error:
        std::fprintf(stderr, "ZOPSimulator: %s\n", commandLine.error.c_str());
        return UsageExitStatus;
    case CommandLine::Action::Run:
        break;
    }
    return std::nullopt;
}

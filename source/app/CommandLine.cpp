#include "app/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <vector>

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

bool startsWithDigit(std::string_view token)
{
    return !token.empty() && token[0] >= '0' && token[0] <= '9';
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

class Parser {
public:
    explicit Parser(std::vector<std::string_view> tokens) : tokens(std::move(tokens)) {}

    Settings parse()
    {
        while (position < tokens.size())
            parseOption(tokens[position++]);
        return settings;
    }

private:
    void parseOption(std::string_view option)
    {
        if (option == "-rs232") {
            settings.useRS232 = true;
            if (nextStartsWithDigit()) {
                if (auto number = leadingNumber(tokens[position])) settings.comNumber = *number;
                ++position;
            }
        } else if (option == "-script") {
            takeText(settings.scriptName);
        } else if (option == "-port") {
            takeNumber(settings.tcpPort, lowestPort, highestPort);
        } else if (option == "-listen") {
            if (auto address = takeValue()) settings.listenAddress = std::string(*address);
        } else if (option == "-device") {
            if (auto path = takeValue()) {
                settings.devicePath = std::string(*path);
                settings.useRS232 = true;
            }
        } else if (option == "-record") {
            takeText(settings.recordFile);
        } else if (option == "-host") {
            takeText(settings.hostProgram);
        } else if (option == "-trace") {
            takeText(settings.traceFile);
        } else if (option == "-pty") {
            settings.usePty = true;
            if (position < tokens.size() && !tokens[position].empty() &&
                !tokens[position].starts_with('-'))
                settings.ptyLinkPath = std::string(tokens[position++]);
        } else if (option == "-zoom") {
            takeNumber(settings.zoom, smallestZoom, largestZoom);
        } else if (option == "-headless") {
            settings.headless = true;
        } else if (option == "-control") {
            constexpr std::string_view unixPrefix = "unix:";
            if (position < tokens.size() && tokens[position].starts_with(unixPrefix) &&
                tokens[position].size() > unixPrefix.size()) {
                settings.controlSocket = std::string(tokens[position++].substr(unixPrefix.size()));
                return;
            }
            int port = 0;
            if (takeNumber(port, lowestPort, highestPort)) settings.controlPort = port;
        } else if (option == "-scenario") {
            takeText(settings.scenarioFile);
        } else if (option == "-snapshot") {
            takeText(settings.snapshotFile);
        } else if (option == "-flash") {
            if (auto path = takeValue()) settings.flashFile = std::string(*path);
        } else if (option == "-ready-file") {
            takeText(settings.readyFile);
        } else if (option == "-pcap") {
            takeText(settings.pcapFile);
        } else if (option == "-record-lcd") {
            takeText(settings.recordLcdFile);
        } else if (option == "-record-panel") {
            takeText(settings.recordPanelFile);
        } else if (option == "-report") {
            takeText(settings.reportDirectory);
        }
        // Any other token is not an option and is ignored.
    }

    bool nextStartsWithDigit() const
    {
        return position < tokens.size() && startsWithDigit(tokens[position]);
    }

    // The next token, whatever it looks like; nothing when the option is last.
    std::optional<std::string_view> takeValue()
    {
        if (position >= tokens.size()) return std::nullopt;
        return tokens[position++];
    }

    void takeText(std::optional<std::string>& target)
    {
        if (auto value = takeValue()) target = std::string(*value);
    }

    // Consumes the value token; a value that is no number in range changes nothing.
    bool takeNumber(int& target, int low, int high)
    {
        const auto value = takeValue();
        if (!value) return false;
        const auto number = wholeNumber(*value, low, high);
        if (!number) return false;
        target = *number;
        return true;
    }

    std::vector<std::string_view> tokens;
    std::size_t position = 0;
    Settings settings;
};

} // namespace

Settings parseCommandLine(std::string_view argumentText)
{
    return Parser(splitAtSpaces(argumentText)).parse();
}

Settings parseCommandLine(int argc, const char* const* argv)
{
    // Each argument is one token as it comes, blanks and all.
    std::vector<std::string_view> tokens;
    for (int i = 1; i < argc; ++i)
        tokens.emplace_back(argv[i]);
    return Parser(std::move(tokens)).parse();
}

#include "automation/TestVerdict.h"

#include <iterator>
#include <sstream>

namespace {

bool knownOutcome(const std::string& outcome)
{
    return outcome == "passed" || outcome == "failed" || outcome == "error" || outcome == "skipped";
}

// The field of the verdict a header line names; null for an unknown name.
std::string* textField(TestVerdict& verdict, const std::string& name)
{
    if (name == "outcome") return &verdict.outcome;
    if (name == "test") return &verdict.name;
    if (name == "message") return &verdict.message;
    return nullptr;
}

std::filesystem::path* pictureField(TestVerdict& verdict, const std::string& name)
{
    if (name == "expected") return &verdict.expected;
    if (name == "actual") return &verdict.actual;
    if (name == "difference") return &verdict.difference;
    if (name == "panel") return &verdict.panel;
    if (name == "expected-lcd") return &verdict.expectedLcd;
    return nullptr;
}

} // namespace

std::optional<TestVerdict> parseTestVerdict(const std::string& text, std::string& error)
{
    TestVerdict verdict;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line) && !line.empty()) {
        ++number;
        const std::size_t colon = line.find(": ");
        const std::string name = line.substr(0, colon);
        const std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
        if (std::string* field = textField(verdict, name); field && colon != std::string::npos) {
            *field = value;
        } else if (std::filesystem::path* picture = pictureField(verdict, name);
                   picture && colon != std::string::npos) {
            *picture = value;
        } else {
            error = "line " + std::to_string(number) +
                    ": not one of outcome, test, message, expected, actual, difference, panel, "
                    "expected-lcd followed by \": \" and its value";
            return std::nullopt;
        }
    }
    if (!knownOutcome(verdict.outcome)) {
        error = "the outcome is passed, failed, error or skipped, not '" + verdict.outcome + "'";
        return std::nullopt;
    }
    verdict.details.assign(std::istreambuf_iterator<char>(lines), {});
    return verdict;
}

#include "automation/JUnitReport.h"

#include <cstdio>
#include <string_view>

namespace {

std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string attribute(const char* name, const std::string& value)
{
    return std::string(" ") + name + "=\"" + xmlEscaped(value) + "\"";
}

// The length of the UTF-8 sequence of a character XML can hold at the start
// of `bytes`, or 0 where the bytes are no such sequence (a file name on a
// system whose names are bytes, a host's message in another encoding).
std::size_t xmlCharacterLength(std::string_view bytes)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const auto continues = [&](std::size_t i, unsigned char low, unsigned char high) {
        return i < bytes.size() && byte(i) >= low && byte(i) <= high;
    };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return continues(1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // No overlong forms, no surrogates.
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        if (!continues(1, low, high) || !continues(2, 0x80, 0xBF)) return 0;
        // U+FFFE and U+FFFF are no XML characters.
        const bool nonCharacter = lead == 0xEF && byte(1) == 0xBF && byte(2) >= 0xBE;
        return nonCharacter ? 0 : 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return continues(1, low, high) && continues(2, 0x80, 0xBF) && continues(3, 0x80, 0xBF) ? 4
                                                                                               : 0;
    }
    return 0;
}

bool isFailure(int status)
{
    return status == ScenarioRunner::failedStatus || status == ScenarioRunner::timedOutStatus;
}

std::string failureText(const ScenarioOutcome& outcome)
{
    std::string text;
    if (const StepOutcome* step = outcome.failed())
        text = "step " + std::to_string(*outcome.failedStep()) + " (line " +
               std::to_string(step->line) + "): " + step->description + "\n";
    return text + outcome.message;
}

} // namespace

std::string xmlEscaped(const std::string& text)
{
    constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const std::size_t length = xmlCharacterLength(std::string_view(text).substr(at));
        if (length == 0) {
            out += replacementCharacter;
            ++at;
            continue;
        }
        if (length > 1) {
            out.append(text, at, length);
            at += length;
            continue;
        }
        ++at;
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += '?';
            else
                out += c;
        }
    }
    return out;
}

std::string junitXml(const std::string& suiteName, const std::vector<ScenarioOutcome>& outcomes)
{
    std::size_t failures = 0;
    std::size_t errors = 0;
    double total = 0;
    for (const ScenarioOutcome& outcome : outcomes) {
        if (isFailure(outcome.status)) ++failures;
        if (outcome.status == ScenarioRunner::unusableStatus) ++errors;
        total += outcome.seconds();
    }
    const std::string counts = attribute("tests", std::to_string(outcomes.size())) +
                               attribute("failures", std::to_string(failures)) +
                               attribute("errors", std::to_string(errors)) +
                               attribute("time", seconds(total));
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites" + attribute("name", suiteName) + counts + ">\n";
    xml += "  <testsuite" + attribute("name", suiteName) + counts + ">\n";
    for (const ScenarioOutcome& outcome : outcomes) {
        xml += "    <testcase" + attribute("name", outcome.file.filename().string()) +
               attribute("classname", suiteName) + attribute("file", outcome.file.string()) +
               attribute("time", seconds(outcome.seconds()));
        const bool failed = isFailure(outcome.status);
        const bool unusable = outcome.status == ScenarioRunner::unusableStatus;
        if (!failed && !unusable && outcome.pictures.empty()) {
            xml += "/>\n";
            continue;
        }
        xml += ">\n";
        if (failed || unusable) {
            const char* element = failed ? "failure" : "error";
            const std::string type = outcome.status == ScenarioRunner::timedOutStatus ? "timed out"
                                     : failed                                         ? "failed"
                                                                                      : "unusable";
            std::string message = outcome.message.substr(0, outcome.message.find('\n'));
            if (const StepOutcome* step = outcome.failed())
                message = "step " + std::to_string(*outcome.failedStep()) + " (line " +
                          std::to_string(step->line) + "): " + message;
            xml += std::string("      <") + element + attribute("type", type) +
                   attribute("message", message) + ">" + xmlEscaped(failureText(outcome)) + "</" +
                   element + ">\n";
        }
        if (!outcome.pictures.empty()) {
            xml += "      <system-out>";
            for (const auto& picture : outcome.pictures)
                xml += xmlEscaped("[[ATTACHMENT|" + picture.string() + "]]") + "\n";
            xml += "</system-out>\n";
        }
        xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

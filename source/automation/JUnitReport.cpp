#include "automation/JUnitReport.h"

#include <cstdio>

#include "text/MarkupText.h"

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

bool isFailure(int status)
{
    return status == FailureExitStatus || status == TimedOutExitStatus;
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
    return markupEscaped(text, Markup::Xml);
}

std::string junitXml(const std::string& suiteName, const std::vector<ScenarioOutcome>& outcomes)
{
    std::size_t failures = 0;
    std::size_t errors = 0;
    double total = 0;
    for (const ScenarioOutcome& outcome : outcomes) {
        if (isFailure(outcome.status)) ++failures;
        if (outcome.status == UsageExitStatus) ++errors;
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
        const bool unusable = outcome.status == UsageExitStatus;
        if (!failed && !unusable && outcome.pictures.empty()) {
            xml += "/>\n";
            continue;
        }
        xml += ">\n";
        if (failed || unusable) {
            const char* element = failed ? "failure" : "error";
            const std::string type = outcome.status == TimedOutExitStatus ? "timed out"
                                     : failed                             ? "failed"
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

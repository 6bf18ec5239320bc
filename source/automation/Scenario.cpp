#include "automation/Scenario.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "automation/Names.h"
#include "checker/CheckerRules.h"
#include "files/SafeFile.h"

namespace {

constexpr Milliseconds maximumDurationMs = 24LL * 60 * 60 * 1000;
constexpr std::size_t maximumScenarioBytes = 4u << 20;

// A mistake in the scenario, at a line of the file.
struct ScenarioMistake {
    int line;
    std::string message;
};

int lineOf(const YAML::Node& node)
{
    return node.Mark().line + 1;
}

[[noreturn]] void mistake(const YAML::Node& node, const std::string& message)
{
    throw ScenarioMistake{lineOf(node), message};
}

std::string scalarText(const YAML::Node& node, const std::string& what)
{
    if (!node.IsScalar()) mistake(node, what + " must be a single value");
    return node.Scalar();
}

Milliseconds duration(const YAML::Node& node, const std::string& what)
{
    const auto value = numberFromText(scalarText(node, what), 0, maximumDurationMs);
    if (!value)
        mistake(node, what + " must be a number of milliseconds, not '" + node.Scalar() + "'");
    return *value;
}

bool yesOrNo(const YAML::Node& node, const std::string& what)
{
    const std::string text = scalarText(node, what);
    if (text == "true" || text == "yes") return true;
    if (text == "false" || text == "no") return false;
    mistake(node, what + " is true or false, not '" + text + "'");
}

int keysOf(const YAML::Node& node)
{
    const std::string text = scalarText(node, "a key");
    const auto keys = keyBitsFromText(text);
    if (!keys) mistake(node, unknownKeyText(text));
    return *keys;
}

// The YAML reader keeps both of two equal keys and answers with the first:
// a name given twice is a mistake, not a choice.
void refuseNamesGivenTwice(const YAML::Node& map)
{
    std::map<std::string, int> firstLine;
    for (const auto& entry : map) {
        const std::string name = entry.first.Scalar();
        const auto [first, isNew] = firstLine.emplace(name, lineOf(entry.first));
        if (!isNew)
            mistake(entry.first, "'" + name + "' given twice (first at line " +
                                     std::to_string(first->second) + ")");
    }
}

// The fields of a step given as a map; refuses names it does not know, so
// that a misspelt field is not silently ignored.
class Fields {
public:
    Fields(const YAML::Node& node, const std::string& step, std::set<std::string> known)
        : node(node), step(step)
    {
        if (!node.IsMap()) mistake(node, step + " needs a value or a map of fields");
        refuseNamesGivenTwice(node);
        for (const auto& field : node) {
            const std::string name = field.first.Scalar();
            if (!known.contains(name)) mistake(field.first, step + " has no field '" + name + "'");
        }
    }

    YAML::Node required(const std::string& name) const
    {
        const YAML::Node value = node[name];
        if (!value) mistake(node, step + " needs the field '" + name + "'");
        return value;
    }

    YAML::Node optional(const std::string& name) const { return node[name]; }

    Milliseconds timeout(Milliseconds fallback) const
    {
        const YAML::Node value = node["timeout"];
        return value ? duration(value, "timeout") : fallback;
    }

private:
    YAML::Node node;
    std::string step;
};

Rect regionOf(const YAML::Node& node)
{
    if (!node.IsSequence() || node.size() != 4) mistake(node, "a region is [x, y, width, height]");
    int values[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const auto value = numberFromText(scalarText(node[i], "a region's number"), 0, 100000);
        if (!value) mistake(node[i], "a region's numbers are whole pixels");
        values[i] = static_cast<int>(*value);
    }
    return Rect{values[0], values[1], values[0] + values[2], values[1] + values[3]};
}

LedExpectation ledStateOf(const YAML::Node& node)
{
    const std::string text = scalarText(node, "an LED state");
    if (text == "on") return LedExpectation::on;
    if (text == "off") return LedExpectation::off;
    if (text == "blinking") return LedExpectation::blinking;
    mistake(node, "an LED is on, off or blinking, not '" + text + "'");
}

LEDIDTypes ledOf(const YAML::Node& node)
{
    const std::string text = scalarText(node, "an LED");
    const auto led = ledFromText(text);
    if (!led) mistake(node, "unknown LED '" + text + "'");
    return *led;
}

// A step's value on one line, for reports: "OK", "{led: Warning, state: on}".
std::string flowText(const YAML::Node& value)
{
    YAML::Emitter text;
    text << YAML::Flow << value;
    return text.c_str();
}

class StepReader {
public:
    explicit StepReader(std::filesystem::path folder) : folder(std::move(folder)) {}

    ScenarioStep read(const YAML::Node& node) const
    {
        // The one step without a value may stand alone.
        if (node.IsScalar() && node.Scalar() == "reset")
            return ScenarioStep{ResetStep{}, lineOf(node), "reset"};
        if (!node.IsMap() || node.size() != 1)
            mistake(
                node,
                "a step is one of: press, release, click, delay, advance, wait-lcd, expect-led, "
                "take-screenshot, expect-key-package, reset, fault, expect-lint, "
                "expect-no-lint, followed by a colon and its value");
        const auto entry = node.begin();
        const std::string kind = entry->first.Scalar();
        const YAML::Node value = entry->second;
        // A step without a value ("expect-no-lint:") is told by its name alone.
        return ScenarioStep{action(kind, entry->first, value), lineOf(node),
                            value.IsNull() ? kind : kind + " " + flowText(value)};
    }

private:
    StepAction action(const std::string& kind, const YAML::Node& keyNode,
                      const YAML::Node& value) const
    {
        if (kind == "press") return PressStep{keysOf(value)};
        if (kind == "release") return ReleaseStep{keysOf(value)};
        if (kind == "delay") return DelayStep{duration(value, "delay")};
        if (kind == "advance") return AdvanceStep{duration(value, "advance")};
        if (kind == "click") return click(value);
        if (kind == "wait-lcd") return waitLcd(value);
        if (kind == "expect-led") return expectLed(value);
        if (kind == "take-screenshot") return takeScreenshot(value);
        if (kind == "expect-key-package") return expectKeyPackage(value);
        if (kind == "reset") {
            if (!value.IsNull() && !(value.IsMap() && value.size() == 0))
                mistake(value, "reset takes no value: write 'reset' or 'reset: {}'");
            return ResetStep{};
        }
        if (kind == "fault") {
            if (!value.IsScalar())
                mistake(value, "fault needs a fault, e.g. fault: flip:rate=0.001");
            return FaultStep{value.Scalar()};
        }
        if (kind == "expect-lint") return expectLint(value);
        if (kind == "expect-no-lint") {
            if (!value.IsNull() && !(value.IsScalar() && value.Scalar().empty()))
                mistake(value, "expect-no-lint takes no value");
            return ExpectNoLintStep{};
        }
        mistake(keyNode, "unknown step '" + kind + "'");
    }

    StepAction expectLint(const YAML::Node& value) const
    {
        const auto ruleOf = [](const YAML::Node& node) {
            if (!node.IsScalar() || node.Scalar().empty())
                mistake(node, "expect-lint names a rule of the protocol checker");
            const std::string& id = node.Scalar();
            if (std::ranges::none_of(allRules(),
                                     [&](const RuleInfo& rule) { return rule.id == id; }))
                mistake(node, "unknown rule '" + id + "' of the protocol checker");
            return id;
        };
        if (value.IsScalar()) return ExpectLintStep{ruleOf(value), defaultStepTimeoutMs};
        const Fields fields(value, "expect-lint", {"rule", "timeout"});
        return ExpectLintStep{ruleOf(fields.required("rule")),
                              fields.timeout(defaultStepTimeoutMs)};
    }

    StepAction click(const YAML::Node& value) const
    {
        if (value.IsScalar()) return ClickStep{keysOf(value), defaultStepTimeoutMs};
        const Fields fields(value, "click", {"key", "timeout"});
        return ClickStep{keysOf(fields.required("key")), fields.timeout(defaultStepTimeoutMs)};
    }

    StepAction waitLcd(const YAML::Node& value) const
    {
        if (value.IsScalar()) return WaitLcdStep{file(value), std::nullopt, defaultStepTimeoutMs};
        const Fields fields(value, "wait-lcd", {"reference", "region", "timeout"});
        std::optional<Rect> region;
        if (const YAML::Node given = fields.optional("region")) region = regionOf(given);
        return WaitLcdStep{file(fields.required("reference")), region,
                           fields.timeout(defaultStepTimeoutMs)};
    }

    StepAction expectLed(const YAML::Node& value) const
    {
        const Fields fields(value, "expect-led", {"led", "state", "timeout"});
        return ExpectLedStep{ledOf(fields.required("led")), ledStateOf(fields.required("state")),
                             fields.timeout(0)};
    }

    StepAction takeScreenshot(const YAML::Node& value) const
    {
        if (value.IsScalar()) return TakeScreenshotStep{file(value), PictureOf::lcd};
        const Fields fields(value, "take-screenshot", {"file", "of"});
        PictureOf of = PictureOf::lcd;
        if (const YAML::Node given = fields.optional("of")) {
            const std::string text = scalarText(given, "of");
            if (text == "panel")
                of = PictureOf::panel;
            else if (text != "lcd")
                mistake(given, "a screenshot is of the lcd or the panel");
        }
        return TakeScreenshotStep{file(fields.required("file")), of};
    }

    StepAction expectKeyPackage(const YAML::Node& value) const
    {
        if (value.IsScalar()) return ExpectKeyPackageStep{keysOf(value), defaultStepTimeoutMs};
        const Fields fields(value, "expect-key-package", {"keys", "timeout"});
        return ExpectKeyPackageStep{keysOf(fields.required("keys")),
                                    fields.timeout(defaultStepTimeoutMs)};
    }

    std::filesystem::path file(const YAML::Node& node) const
    {
        const std::string name = scalarText(node, "a file name");
        if (name.empty()) mistake(node, "a file name is needed");
        return folder / name;
    }

    std::filesystem::path folder;
};

Scenario readScenario(const YAML::Node& root, const std::filesystem::path& folder)
{
    if (!root.IsMap()) mistake(root, "a scenario is a map with a list of 'steps'");
    refuseNamesGivenTwice(root);
    for (const auto& entry : root) {
        const std::string name = entry.first.Scalar();
        if (name != "steps" && name != "timeout" && name != "host-may-end")
            mistake(entry.first, "unknown setting '" + name +
                                     "' (a scenario has steps, a timeout and host-may-end)");
    }
    const YAML::Node steps = root["steps"];
    if (!steps || !steps.IsSequence() || steps.size() == 0)
        mistake(root, "a scenario needs a list of 'steps'");

    Scenario scenario;
    if (const YAML::Node timeout = root["timeout"])
        scenario.timeoutMs = duration(timeout, "timeout");
    if (const YAML::Node hostMayEnd = root["host-may-end"])
        scenario.hostMayEnd = yesOrNo(hostMayEnd, "host-may-end");
    const StepReader reader(folder);
    for (const YAML::Node& step : steps)
        scenario.steps.push_back(reader.read(step));
    return scenario;
}

// Notes where a document's first node is, and whether that node is empty;
// everything after it is passed over.
class FirstNodeOfDocument : public YAML::EventHandler {
public:
    std::optional<YAML::Mark> mark;
    bool empty = false;

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark& at, YAML::anchor_t) override { note(at, true); }
    void OnAlias(const YAML::Mark& at, YAML::anchor_t) override { note(at, false); }
    void OnScalar(const YAML::Mark& at, const std::string&, YAML::anchor_t,
                  const std::string&) override
    {
        note(at, false);
    }
    void OnSequenceStart(const YAML::Mark& at, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override
    {
        note(at, false);
    }
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark& at, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override
    {
        note(at, false);
    }
    void OnMapEnd() override {}

private:
    void note(const YAML::Mark& at, bool isNull)
    {
        if (mark) return;
        mark = at;
        empty = isNull;
    }
};

// The line of the second document: its first node's, or for an empty one
// the "---" that opens it (the last one before where the reader ended it).
// Nothing when there is none.
std::optional<int> secondDocumentLine(const std::string& text)
{
    std::istringstream stream(text);
    YAML::Parser parser(stream);
    FirstNodeOfDocument first;
    FirstNodeOfDocument second;
    // Only two documents are ever asked for: on some malformed input the
    // library would go on giving empty documents without end.
    if (!parser.HandleNextDocument(first) || !parser.HandleNextDocument(second))
        return std::nullopt;
    const int line = second.mark ? second.mark->line : -1; // counted from 0
    if (!second.empty || line < 0) return line + 1;
    int markerLine = line;
    std::istringstream lines(text);
    std::string content;
    for (int number = 0; number <= line && std::getline(lines, content); ++number)
        if (content.starts_with("---")) markerLine = number;
    return markerLine + 1;
}

// The reader loads the first of several documents without a word: a
// scenario is one.
YAML::Node loadOneDocument(const std::string& text)
{
    YAML::Node document = YAML::Load(text);
    if (const std::optional<int> line = secondDocumentLine(text))
        throw ScenarioMistake{*line, "a second YAML document: a scenario is one document"};
    return document;
}

} // namespace

std::optional<Scenario> parseScenario(const std::string& text, const std::string& name,
                                      const std::filesystem::path& folder, std::string& error)
{
    // The YAML library reports with exceptions of its own and, out of memory
    // or on odd input, with standard ones: none may leave the reader.
    try {
        return readScenario(loadOneDocument(text), folder);
    } catch (const YAML::Exception& problem) {
        error = name + ":" + std::to_string(problem.mark.line + 1) + ": " + problem.msg;
    } catch (const ScenarioMistake& problem) {
        error = name + ":" + std::to_string(problem.line) + ": " + problem.message;
    } catch (const std::exception& problem) {
        error = name + ": " + problem.what();
    }
    return std::nullopt;
}

std::optional<Scenario> loadScenario(const std::filesystem::path& file, std::string& error)
{
    const std::optional<std::string> text =
        files::readRegularFile(file, maximumScenarioBytes, error);
    if (!text) return std::nullopt;
    return parseScenario(*text, file.string(), file.parent_path(), error);
}

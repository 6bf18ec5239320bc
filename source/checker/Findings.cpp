#include "checker/Findings.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "WireFormat.h"
#include "ZOPHeaders.h"
#include "panel/PanelDescription.h"
#include "text/JsonText.h"

namespace {

template <typename Range, typename Write>
void jsonArray(std::ostream& out, const Range& range, Write write)
{
    out << '[';
    bool first = true;
    for (const auto& item : range) {
        if (!first) out << ", ";
        first = false;
        write(item);
    }
    out << ']';
}

std::string formatTime(double timeMs)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", timeMs);
    return text;
}
} // namespace

std::string formatFinding(const Finding& finding)
{
    std::string line = formatTime(finding.timeMs);
    line.insert(0, line.size() < 10 ? 10 - line.size() : 0, ' ');
    line += ' ';
    line += severityName(finding.severity);
    line += ' ';
    line += ruleInfo(finding.rule).id;
    line += ": ";
    line += finding.message;
    if (!finding.package.empty()) line += " [" + finding.package + "]";
    return line;
}

Findings::Findings(std::size_t storeLimit) : storeLimit(storeLimit) {}

bool Findings::add(Finding finding)
{
    const bool first = perRule[static_cast<int>(finding.rule)]++ == 0;
    ++totalCount;
    if (kept.size() < storeLimit) kept.push_back(std::move(finding));
    return first;
}

void Findings::countOnly(Rule rule)
{
    ++perRule[static_cast<int>(rule)];
    ++totalCount;
}

std::size_t Findings::count(Severity severity) const
{
    std::size_t sum = 0;
    for (const RuleInfo& info : allRules())
        if (info.severity == severity) sum += count(info.rule);
    return sum;
}

std::string Findings::summary() const
{
    if (totalCount == 0) return "Protocol checker: no findings\n";
    std::string text = "Protocol checker: " + std::to_string(totalCount) + " findings (" +
                       std::to_string(count(Severity::Error)) + " error, " +
                       std::to_string(count(Severity::Warning)) + " warning, " +
                       std::to_string(count(Severity::Info)) + " info)\n";
    for (const Severity severity : {Severity::Error, Severity::Warning, Severity::Info}) {
        for (const RuleInfo& info : allRules()) {
            if (info.severity != severity || count(info.rule) == 0) continue;
            char line[160];
            std::snprintf(line, sizeof line, "  %-7s %-32s %zu\n",
                          std::string(severityName(severity)).c_str(), std::string(info.id).c_str(),
                          count(info.rule));
            text += line;
        }
    }
    return text;
}

const Coverage::Counts* Coverage::subTypeCounts(int type) const
{
    if (type == DisplayPackageType) return &displaySubTypes;
    if (type == FlashPackageType) return &flashSubTypes;
    return nullptr;
}

std::vector<Coverage::Count> Coverage::packageCounts() const
{
    std::vector<Count> counts;
    const auto acceptedTypes = [](auto each) {
        for (const wire::Layout& type : wire::packageTypes)
            if (type.direction == wire::Direction::hostToPanel) each(type);
    };
    acceptedTypes([&](const wire::Layout& type) {
        const Counts* subTypes = subTypeCounts(type.value);
        if (subTypes == nullptr) counts.push_back({std::string(type.name), types[type.value]});
        for (const wire::Layout& sub : wire::subTypesOf(type.value))
            counts.push_back(
                {std::string(type.name) + "/" + std::string(sub.name), (*subTypes)[sub.value]});
    });
    // Kinds the panel does not accept, when the host sent them.
    acceptedTypes([&](const wire::Layout& type) {
        const Counts* subTypes = subTypeCounts(type.value);
        if (subTypes == nullptr) return;
        for (int sub = 0; sub < 256; ++sub)
            if ((*subTypes)[sub] != 0 && wire::find(wire::subTypesOf(type.value), sub) == nullptr)
                counts.push_back({std::string(type.name) + "/sub-type " + std::to_string(sub),
                                  (*subTypes)[sub]});
    });
    for (int type = 0; type < 256; ++type) {
        if (wire::acceptedFromHost(type) || types[type] == 0) continue;
        const wire::Layout* declared = wire::find(wire::packageTypes, type);
        counts.push_back(
            {declared ? std::string(declared->name) : "type " + std::to_string(type), types[type]});
    }
    return counts;
}

std::vector<int> Coverage::ledIds(bool used) const
{
    std::vector<int> ids;
    for (int id = 0; id < static_cast<int>(leds.size()); ++id)
        if (panel::ledOfId(id) != nullptr && leds.test(id) == used) ids.push_back(id);
    return ids;
}

std::vector<int> Coverage::contrastLevels(bool used) const
{
    std::vector<int> levels;
    for (std::size_t level = 0; level < contrasts.size(); ++level)
        if (contrasts.test(level) == used) levels.push_back(static_cast<int>(level));
    return levels;
}

std::vector<int> Coverage::banks(bool used) const
{
    std::vector<int> result;
    for (std::size_t bank = 0; bank < bankSet.size(); ++bank)
        if (bankSet.test(bank) == used) result.push_back(static_cast<int>(bank));
    return result;
}

std::vector<std::string> Coverage::keys(bool used) const
{
    std::vector<std::string> names;
    for (const panel::Key& key : panel::keys)
        if (((keyBits & key.bit) != 0) == used) names.emplace_back(key.bitName);
    return names;
}

void writeJsonReport(std::ostream& out, const Findings& findings, const Coverage& coverage)
{
    out << "{\n  \"format\": \"zop-lint-report\",\n  \"version\": 1,\n";
    out << "  \"totals\": {\"findings\": " << findings.total()
        << ", \"error\": " << findings.count(Severity::Error)
        << ", \"warning\": " << findings.count(Severity::Warning)
        << ", \"info\": " << findings.count(Severity::Info)
        << ", \"notKept\": " << findings.notKept() << "},\n";

    out << "  \"rules\": ";
    jsonArray(out, allRules(), [&](const RuleInfo& info) {
        out << "\n    {\"id\": " << jsonString(info.id)
            << ", \"severity\": " << jsonString(severityName(info.severity))
            << ", \"count\": " << findings.count(info.rule)
            << ", \"summary\": " << jsonString(info.summary) << '}';
    });
    out << ",\n  \"findings\": ";
    jsonArray(out, findings.all(), [&](const Finding& finding) {
        out << "\n    {\"timeMs\": " << formatTime(finding.timeMs)
            << ", \"rule\": " << jsonString(ruleInfo(finding.rule).id)
            << ", \"severity\": " << jsonString(severityName(finding.severity))
            << ", \"package\": " << jsonString(finding.package)
            << ", \"message\": " << jsonString(finding.message) << '}';
    });

    const auto numbers = [&](const std::vector<int>& values) {
        jsonArray(out, values, [&](int value) { out << value; });
    };
    const auto names = [&](const std::vector<std::string>& values) {
        jsonArray(out, values, [&](const std::string& value) { out << jsonString(value); });
    };
    out << ",\n  \"coverage\": {\n    \"packages\": ";
    jsonArray(out, coverage.packageCounts(), [&](const Coverage::Count& count) {
        out << "\n      {\"name\": " << jsonString(count.name) << ", \"count\": " << count.count
            << '}';
    });
    out << ",\n    \"ledIds\": {\"used\": ";
    numbers(coverage.ledIds(true));
    out << ", \"unused\": ";
    numbers(coverage.ledIds(false));
    out << "},\n    \"contrastLevels\": {\"used\": ";
    numbers(coverage.contrastLevels(true));
    out << ", \"unused\": ";
    numbers(coverage.contrastLevels(false));
    out << "},\n    \"keys\": {\"used\": ";
    names(coverage.keys(true));
    out << ", \"unused\": ";
    names(coverage.keys(false));
    out << "},\n    \"banks\": {\"used\": ";
    numbers(coverage.banks(true));
    out << ", \"unused\": ";
    numbers(coverage.banks(false));
    out << "}\n  }\n}\n";
}

#include "app/LintSession.h"

#include <cstdio>
#include <sstream>

#include "files/SafeFile.h"
#include "protocol/ProtocolTrace.h"

std::string describeFinding(const Finding& finding)
{
    std::string text = std::string(severityName(finding.severity)) + " " +
                       std::string(ruleInfo(finding.rule).id) + ": " + finding.message;
    if (!finding.package.empty()) text += " [" + finding.package + "]";
    return text;
}

LintSession::LintSession(const PanelView& panel, ProtocolChecker::Clock clock, CheckerMode mode,
                         std::function<void()> stopRun, ProtocolChecker::Options options)
    : check(panel, std::move(clock), options), mode(mode), stopRun(std::move(stopRun))
{
    check.setListener([this](const Finding& finding) {
        std::fprintf(stderr, "ZOPSimulator lint:%s\n", formatFinding(finding).c_str());
        if (this->mode == CheckerMode::Strict && finding.severity == Severity::Error &&
            !strictStop) {
            strictStop = true;
            std::fprintf(stderr, "ZOPSimulator lint: strict mode: ending the run at the first "
                                 "error\n");
            if (this->stopRun) this->stopRun();
        }
    });
}

void LintSession::poll()
{
    check.poll();
}

void LintSession::linkChanged()
{
    check.linkChanged();
}

void LintSession::setTrace(ProtocolTrace* trace)
{
    if (!trace) {
        check.setEveryFindingListener(nullptr);
        return;
    }
    check.setEveryFindingListener(
        [trace](const Finding& finding) { trace->note("lint " + describeFinding(finding)); });
}

bool LintSession::finish(const std::optional<std::string>& reportFile)
{
    if (finished) return true;
    finished = true;
    check.finish();
    if (check.findings().total() > 0) std::fputs(check.findings().summary().c_str(), stderr);
    if (!reportFile) return true;
    std::ostringstream json;
    writeJsonReport(json, check.findings(), check.coverage());
    const std::string text = json.str();
    const auto problem = files::writeWholeFile(
        *reportFile, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (problem) {
        std::fprintf(stderr, "ZOPSimulator: cannot write the lint report: %s\n", problem->c_str());
        return false;
    }
    return true;
}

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

void LintSession::packageReceived(const u_int8* package, int length)
{
    check.packageReceived(package, length);
    traceNewFindings();
}

void LintSession::packageSent(const u_int8* package, int length)
{
    check.packageSent(package, length);
    traceNewFindings();
}

void LintSession::bytesDropped(const u_int8* bytes, int length)
{
    check.bytesDropped(bytes, length);
    traceNewFindings();
}

void LintSession::sendTokenChanged(bool heldByPanel)
{
    check.sendTokenChanged(heldByPanel);
    traceNewFindings();
}

void LintSession::poll()
{
    check.poll();
    traceNewFindings();
}

void LintSession::linkChanged()
{
    check.linkChanged();
}

// Findings beyond the checker's store are counted, not kept: the trace holds
// the kept ones, the summary the counts of all.
void LintSession::traceNewFindings()
{
    const std::vector<Finding>& all = check.findings().all();
    if (!trace) {
        traced = all.size();
        return;
    }
    for (; traced < all.size(); ++traced)
        trace->note("lint " + describeFinding(all[traced]));
}

bool LintSession::finish(const std::optional<std::string>& reportFile)
{
    if (finished) return true;
    finished = true;
    check.finish();
    traceNewFindings();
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

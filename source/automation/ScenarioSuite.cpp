#include "automation/ScenarioSuite.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "automation/JUnitReport.h"
#include "automation/PanelAutomation.h"
#include "files/SafeFile.h"

ScenarioSuite::ScenarioSuite(PanelAutomation& panel, std::vector<std::filesystem::path> files,
                             Clock clock, Options options)
    : panel(panel), files(std::move(files)), clock(std::move(clock)), options(std::move(options))
{
}

ScenarioSuite::~ScenarioSuite() = default;

void ScenarioSuite::poll()
{
    if (ended) return;
    if (runnerDone) {
        // The runner told its outcome from inside its own poll; it goes now.
        runner.reset();
        runnerDone = false;
        if (next < files.size()) panel.resetPanel();
    }
    if (!runner) {
        if (next == files.size()) {
            end();
            return;
        }
        ScenarioRunner::Options runnerOptions;
        runnerOptions.recordMissingReferences = options.recordMissingReferences;
        runnerOptions.finished = [this](const ScenarioOutcome& outcome) {
            scenarioFinished(outcome);
        };
        runner =
            std::make_unique<ScenarioRunner>(panel, files[next++], clock, std::move(runnerOptions));
        if (options.stepReports) runner->setOutcomeListener(options.stepReports);
        if (hostEndReason) runner->hostEnded(*hostEndReason);
    }
    runner->poll();
}

void ScenarioSuite::scenarioFinished(const ScenarioOutcome& outcome)
{
    outcomes.push_back(outcome);
    runnerDone = true;
}

void ScenarioSuite::hostEnded(const std::string& reason)
{
    hostEndReason = reason;
    if (runner && !runnerDone) runner->hostEnded(reason);
}

std::optional<ScenarioOutcome> ScenarioSuite::runningOutcome() const
{
    if (!runner || runnerDone) return std::nullopt;
    return runner->outcomeSoFar();
}

int ScenarioSuite::worstStatus(const std::vector<ScenarioOutcome>& outcomes)
{
    const auto any = [&outcomes](int status) {
        return std::any_of(outcomes.begin(), outcomes.end(),
                           [status](const ScenarioOutcome& o) { return o.status == status; });
    };
    for (const int status : {UsageExitStatus, FailureExitStatus, TimedOutExitStatus})
        if (any(status)) return status;
    return SuccessExitStatus;
}

void ScenarioSuite::end()
{
    ended = true;
    int status = worstStatus(outcomes);
    if (files.size() > 1) {
        std::size_t passed = 0;
        for (const ScenarioOutcome& outcome : outcomes)
            if (outcome.status == SuccessExitStatus) ++passed;
        std::printf("Scenarios: %zu of %zu passed\n", passed, outcomes.size());
    }
    if (options.junitFile) {
        const std::string xml = junitXml("ZOPSimulator scenarios", outcomes);
        const auto problem = files::writeWholeFile(
            *options.junitFile, {reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()});
        if (problem) {
            std::fprintf(stderr, "Cannot write the JUnit report: %s\n", problem->c_str());
            if (status == SuccessExitStatus) status = UsageExitStatus;
        }
    }
    const int saveStatus = panel.closePanel();
    panel.endProcess(status != SuccessExitStatus ? status : saveStatus);
}

std::optional<std::vector<std::filesystem::path>>
scenarioFiles(const std::vector<std::filesystem::path>& arguments, std::string& error)
{
    std::vector<std::filesystem::path> found;
    for (const std::filesystem::path& argument : arguments) {
        std::error_code problem;
        if (!std::filesystem::is_directory(argument, problem)) {
            found.push_back(argument);
            continue;
        }
        // A scenario's name that is no regular file (a FIFO, a folder) is
        // refused as it would be on its own, not passed over.
        std::vector<std::filesystem::path> inFolder;
        for (std::filesystem::directory_iterator entry(argument, problem), end;
             !problem && entry != end; entry.increment(problem)) {
            const std::string extension = entry->path().extension().string();
            if (extension != ".yaml" && extension != ".yml") continue;
            if (!entry->is_regular_file(problem) && !problem) {
                error = "cannot read " + entry->path().string() + ": not a regular file";
                return std::nullopt;
            }
            inFolder.push_back(entry->path());
        }
        if (problem) {
            error = argument.string() + ": " + problem.message();
            return std::nullopt;
        }
        if (inFolder.empty()) {
            error = argument.string() + ": no *.yaml or *.yml scenario in this folder";
            return std::nullopt;
        }
        std::sort(inFolder.begin(), inFolder.end());
        found.insert(found.end(), inFolder.begin(), inFolder.end());
    }
    return found;
}

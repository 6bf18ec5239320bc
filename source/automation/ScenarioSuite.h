// Several scenarios run one after another on the same panel, with a reset of
// the panel between them, for CI: the outcome of each goes to a JUnit file
// (-junit FILE) and the program ends with the worst status of them all.
//
// The worst status: a scenario that could not be used (2), else a failure
// (1), else a timeout (42), else 0 when every scenario passed. A single
// scenario so ends the program with its own status.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/Clock.h"
#include "automation/ScenarioRunner.h"

class PanelAutomation;

class ScenarioSuite {
public:
    struct Options {
        std::optional<std::filesystem::path> junitFile;
        bool recordMissingReferences = true;
        // Told each scenario's steps as they went, for a report of the run.
        ScenarioRunner::OutcomeListener stepReports;
    };

    ScenarioSuite(PanelAutomation& panel, std::vector<std::filesystem::path> files, Clock clock,
                  Options options);
    ~ScenarioSuite();
    ScenarioSuite(const ScenarioSuite&) = delete;
    ScenarioSuite& operator=(const ScenarioSuite&) = delete;

    // Timer 26: runs the current scenario; between two, resets the panel and
    // starts the next; after the last, writes the report and ends the program.
    void poll();

    // The -host program has ended: the scenario running fails, and so does
    // every later one that does not allow it (nothing brings the host back).
    void hostEnded(const std::string& reason);

    // The scenario running now, so far (see ScenarioRunner::outcomeSoFar).
    std::optional<ScenarioOutcome> runningOutcome() const;

    // The worst of the statuses, as above.
    static int worstStatus(const std::vector<ScenarioOutcome>& outcomes);

private:
    void scenarioFinished(const ScenarioOutcome& outcome);
    void end();

    PanelAutomation& panel;
    std::vector<std::filesystem::path> files;
    Clock clock;
    Options options;
    std::vector<ScenarioOutcome> outcomes;
    std::unique_ptr<ScenarioRunner> runner;
    std::optional<std::string> hostEndReason;
    std::size_t next = 0;
    bool runnerDone = false;
    bool ended = false;
};

// The scenario files that the -scenario arguments name: a file as it is, a
// folder as every *.yaml and *.yml file in it, sorted by name. Nothing, with
// the reason in `error`, when a folder holds no scenario or cannot be read.
std::optional<std::vector<std::filesystem::path>>
scenarioFiles(const std::vector<std::filesystem::path>& arguments, std::string& error);

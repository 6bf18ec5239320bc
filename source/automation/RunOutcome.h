// What became of a run of steps: a scenario, or the acting and checking
// commands of a control session. The one record feeds the JUnit file, the
// exit status of a run of several scenarios and the HTML report.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automation/Clock.h"
#include "automation/LcdComparison.h"
#include "automation/TestVerdict.h"

struct StepOutcome {
    // Interrupted: the program ended (a signal, a fatal error, quit) while
    // the step was still running.
    enum class Status { Passed, Failed, NotRun, Interrupted };

    std::string description; // the step as written, or the command line
    int line = 0;            // in the scenario file; 0 when not from a file
    Status status = Status::NotRun;
    Milliseconds startMs = 0; // since the start of the run
    Milliseconds durationMs = 0;
    std::string message; // why it failed, in one line
    // A failed picture comparison: the reference, and what was seen instead.
    std::filesystem::path reference, actual, difference;
    // Which LCD pixels differed (row by row) and what differed, in words.
    std::vector<LcdPixel> differingPixels;
    std::string differenceSummary;
    // The packages that last drew those pixels, as the run's records knew
    // them when the step failed: time since the records began, and text.
    std::vector<std::pair<double, std::string>> drawnBy;
};

struct ScenarioOutcome {
    std::filesystem::path file; // empty for a control session
    int status = 0;             // as the scenario runner's exit statuses
    Milliseconds totalMs = 0;   // from its start to its end
    // Its start on the clock it ran by (the platform's), which places its
    // steps among the other records of the session; none when unknown.
    std::optional<Milliseconds> startedAtMs;
    // Every step of the run in order; those never reached are NotRun.
    std::vector<StepOutcome> steps;
    std::string message;                         // why the run failed: expected and seen
    std::vector<std::filesystem::path> pictures; // saved for the failure
    std::optional<TestVerdict> test;             // a control session's test, once told

    double seconds() const { return static_cast<double>(totalMs) / 1000.0; }

    // The first failed step, counted from 1; none when no step failed (a
    // scenario that could not be read has none).
    std::optional<std::size_t> failedStep() const
    {
        for (std::size_t i = 0; i < steps.size(); ++i)
            if (steps[i].status == StepOutcome::Status::Failed) return i + 1;
        return std::nullopt;
    }
    const StepOutcome* failed() const
    {
        const auto step = failedStep();
        return step ? &steps[*step - 1] : nullptr;
    }
};

// A scenario: the steps of a test of host software, read from a YAML file.
//
//   timeout: 60000                 # optional: the whole scenario, in ms
//   host-may-end: true             # optional: the -host program's end is no failure
//   steps:
//     - press: Up                  # key names as printed on the panel, or bit names
//     - release: Up
//     - click: OK                  # or {key: OK, timeout: 5000}
//     - delay: 200
//     - advance: 400               # panel time moves on by 400 ms (-clock stepped moves it)
//     - wait-lcd: menu.png         # or {reference: menu.png, region: [x, y, w, h], timeout: 5000}
//     - expect-led: {led: Warning, state: blinking, timeout: 1000}
//     - take-screenshot: shot.png  # or {file: panel.bmp, of: panel}
//     - expect-key-package: Up     # or {keys: Up, timeout: 5000}
//     - reset                      # or reset: {}; the panel restarts as at power-up
//     - expect-lint: token-host-sent-without-token   # or {rule: ..., timeout: 5000}
//     - expect-no-lint:
//
// expect-lint waits until the protocol checker's rule has fired in this
// scenario. expect-no-lint passes when the checker has found no error and no
// warning since the scenario began, or since the last expect-lint step: a
// scenario may provoke a fault on purpose, check it, then expect a clean run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ZOPHeaders.h"
#include "automation/Clock.h"
#include "automation/Conditions.h"
#include "graphics/Canvas.h"

struct PressStep {
    int keys;
};
struct ReleaseStep {
    int keys;
};
struct ClickStep {
    int keys;
    Milliseconds timeoutMs;
};
struct DelayStep {
    Milliseconds durationMs;
};
// Panel time moves on: a stepped clock is moved, other clocks are waited for.
struct AdvanceStep {
    Milliseconds durationMs;
};
struct WaitLcdStep {
    std::filesystem::path reference;
    std::optional<Rect> region;
    Milliseconds timeoutMs;
};
struct ExpectLedStep {
    LEDIDTypes led;
    LedExpectation state;
    Milliseconds timeoutMs;
};
enum class PictureOf { lcd, panel };
struct TakeScreenshotStep {
    std::filesystem::path file;
    PictureOf of;
};
struct ExpectKeyPackageStep {
    int keys;
    Milliseconds timeoutMs;
};
struct ResetStep {};

// Sets a fault on the simulated line, written as for -fault.
struct FaultStep {
    std::string spec;
};
struct ExpectLintStep {
    std::string rule;
    Milliseconds timeoutMs;
};
struct ExpectNoLintStep {};

using StepAction =
    std::variant<PressStep, ReleaseStep, ClickStep, DelayStep, AdvanceStep, WaitLcdStep,
                 ExpectLedStep, TakeScreenshotStep, ExpectKeyPackageStep, ResetStep, FaultStep,
                 ExpectLintStep, ExpectNoLintStep>;

struct ScenarioStep {
    StepAction action;
    int line;                // in the scenario file, from 1
    std::string description; // as written, for example "click OK"
};

struct Scenario {
    std::vector<ScenarioStep> steps;
    std::optional<Milliseconds> timeoutMs;
    // The -host program ending during the run fails it at once, unless the
    // scenario tests just that (a host that restarts, or ends on a key).
    bool hostMayEnd = false;
};

constexpr Milliseconds defaultStepTimeoutMs = 5000;

// Reads a scenario file; the files it names are taken relative to its
// folder. Nothing, with the reason in `error`, when the file cannot be read
// or says something this program does not understand.
// Only a regular file is read (a FIFO or a folder is refused at once).
std::optional<Scenario> loadScenario(const std::filesystem::path& file, std::string& error);

// Reads a scenario from its text; `name` goes before the line numbers of the
// mistakes and the files it names are taken relative to `folder`.
std::optional<Scenario> parseScenario(const std::string& text, const std::string& name,
                                      const std::filesystem::path& folder, std::string& error);

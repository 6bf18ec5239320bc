// Feeds arbitrary text to the scenario reader: it must give steps or a
// reason, never throw, and a reason names the file and a line.
#include <cstdlib>
#include <string>

#include "automation/Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto scenario = parseScenario(text, "fuzz.yaml", "/nonexistent", error);
    if (scenario) {
        if (scenario->steps.empty()) std::abort();
        for (const ScenarioStep& step : scenario->steps)
            if (step.line < 1 || step.description.empty()) std::abort();
    } else if (!error.starts_with("fuzz.yaml:")) {
        std::abort();
    }
    return 0;
}

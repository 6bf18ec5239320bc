// Scenario files as text: what the YAML reader makes of them, and every
// mistake reported with its line, the same on every system the program runs
// on (tests/test_scenario.cpp runs scenarios against the simulator).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "automation/Names.h"
#include "automation/Scenario.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

class ScenarioText : public testing::Test {
protected:
    const zop::test::ScratchFolder folder{"scenarios"};
    const fs::path& scratch = folder.path;
};

struct Mistake {
    std::string yaml;
    std::string error; // after "FILE:"
};

const Mistake mistakes[] = {
    {"steps: [", "1: end of sequence flow not found"},
    {"", "0: a scenario is a map with a list of 'steps'"},
    {"steps: []\n", "1: a scenario needs a list of 'steps'"},
    {"speed: 3\nsteps:\n  - delay: 1\n",
     "1: unknown setting 'speed' (a scenario has steps, a timeout and host-may-end)"},
    {"host-may-end: sometimes\nsteps:\n  - delay: 1\n",
     "1: host-may-end is true or false, not 'sometimes'"},
    {"steps:\n  - press: Up\n    release: Up\n",
     "2: a step is one of: press, release, click, delay, "
     "advance, wait-lcd, expect-led, take-screenshot, "
     "expect-key-package, reset, fault, expect-lint, expect-no-lint, followed by a colon and its "
     "value"},
    {"steps:\n  - press: Sideways\n", "2: " + unknownKeyText("Sideways")},
    {"steps:\n  - press: [Up, Down]\n", "2: a key must be a single value"},
    {"steps:\n  - delay: soon\n", "2: delay must be a number of milliseconds, not 'soon'"},
    {"steps:\n  - click: {key: OK, timout: 5}\n", "2: click has no field 'timout'"},
    {"steps:\n  - expect-led: {led: Warning}\n", "2: expect-led needs the field 'state'"},
    {"steps:\n  - expect-led: {led: Beacon, state: on}\n", "2: unknown LED 'Beacon'"},
    {"steps:\n  - expect-led: {led: Alarm, state: dim}\n",
     "2: an LED is on, off or blinking, not 'dim'"},
    {"steps:\n  - wait-lcd: {reference: a.png, region: [1, 2, 3]}\n",
     "2: a region is [x, y, width, height]"},
    {"steps:\n  - take-screenshot: {file: a.png, of: keys}\n",
     "2: a screenshot is of the lcd or the panel"},
    {"steps:\n  - expect-lint: led-invalid-idd\n",
     "2: unknown rule 'led-invalid-idd' of the protocol checker"},
    {"steps:\n  - expect-lint: {rule: token-late, timeout: 50}\n",
     "2: unknown rule 'token-late' of the protocol checker"},
    // The YAML reader takes these without a word.
    {"steps:\n  - delay: 1\ntimeout: 5\nsteps:\n  - delay: 2\n",
     "4: 'steps' given twice (first at line 1)"},
    {"steps:\n  - click: {key: OK,\n      key: Up}\n", "3: 'key' given twice (first at line 2)"},
    {"steps:\n  - delay: 1\n---\nsteps:\n  - delay: 2\n",
     "4: a second YAML document: a scenario is one document"},
    {"steps:\n  - delay: 1\n---\n", "3: a second YAML document: a scenario is one document"},
};

TEST_F(ScenarioText, MistakesAreReportedWithTheirLine)
{
    const fs::path file = scratch / "scenario.yaml";
    for (const Mistake& mistake : mistakes) {
        std::ofstream(file, std::ios::binary) << mistake.yaml;
        std::string error;
        EXPECT_FALSE(loadScenario(file, error)) << mistake.yaml;
        EXPECT_EQ(error, file.string() + ":" + mistake.error) << mistake.yaml;
    }
    // The system says why, in its own words.
    std::string error;
    EXPECT_FALSE(loadScenario(scratch / "absent.yaml", error));
    const std::string absent = "cannot read " + (scratch / "absent.yaml").string() + ": ";
    EXPECT_TRUE(error.starts_with(absent) && error.size() > absent.size()) << error;
}

// On some malformed text the YAML library would go on giving empty documents
// without end (and take all memory): reading it ends with a mistake.
TEST_F(ScenarioText, MalformedTextThatNeverEndsItsDocumentsIsRefused)
{
    const std::string text(",ts\n: ^e@ps\xf6\xff\xff\xff: ^\n: ^\n");
    std::string error;
    EXPECT_FALSE(parseScenario(text, "hostile.yaml", "/nonexistent", error));
    EXPECT_TRUE(error.starts_with("hostile.yaml:")) << error;
}

} // namespace

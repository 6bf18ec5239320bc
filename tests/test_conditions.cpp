// The waits' conditions on what the panel shows, read through its read-only
// face: no simulator, only the values a fake view holds while the condition
// is sampled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/Conditions.h"
#include "support/FakePanelView.h"

namespace {

struct LedCase {
    const char* name;
    LEDIDTypes led;
    LedExpectation expectation;
    // What the panel shows at each sample: lit, and the alarm's blink request.
    std::vector<std::pair<bool, bool>> samples;
    bool holds;
    const char* seen; // after the last sample
};

const LedCase ledCases[] = {
    {"LitOnce",
     WarningLEDID,
     LedExpectation::on,
     {{false, false}, {true, false}, {false, false}},
     true,
     "LED Warning off"},
    {"NeverDark",
     WarningLEDID,
     LedExpectation::off,
     {{true, false}, {true, false}},
     false,
     "LED Warning on"},
    {"SwitchedOnAndOffAgain",
     WarningLEDID,
     LedExpectation::blinking,
     {{false, false}, {true, false}, {false, false}},
     true,
     "LED Warning off"},
    // The first sample is where the LED starts, not a switch.
    {"SwitchedOnceOnly",
     WarningLEDID,
     LedExpectation::blinking,
     {{true, false}, {false, false}},
     false,
     "LED Warning off"},
    {"AlarmRequestedInItsDarkPhase",
     AlarmLEDID,
     LedExpectation::blinking,
     {{false, true}},
     true,
     "LED Alarm off, blink request on"},
    {"AlarmDarkPhaseIsOff",
     AlarmLEDID,
     LedExpectation::off,
     {{true, true}, {false, true}},
     true,
     "LED Alarm off, blink request on"},
};

class LedIsTest : public ::testing::TestWithParam<LedCase> {};

TEST_P(LedIsTest, HoldsOnceAnySampleShowedTheExpectedLight)
{
    const LedCase& c = GetParam();
    FakePanelView panel;
    LedIs condition(panel, c.led, c.expectation);
    bool held = false;
    for (const auto& [lit, alarmRequested] : c.samples) {
        panel.litLedIds.clear();
        if (lit) panel.litLedIds.insert(c.led);
        panel.alarmRequested = alarmRequested;
        held = condition.check();
    }
    EXPECT_EQ(held, c.holds);
    EXPECT_EQ(condition.seen(), c.seen);
}

INSTANTIATE_TEST_SUITE_P(Samples, LedIsTest, ::testing::ValuesIn(ledCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyQueueSent, HoldsOnceTheQueueWasEmptyEvenIfKeysAreQueuedAgain)
{
    FakePanelView panel;
    panel.queuedChanges = 2;
    KeyQueueSent condition(panel);
    EXPECT_FALSE(condition.check());
    EXPECT_EQ(condition.seen(), "2 key changes still queued");
    panel.queuedChanges = 0;
    EXPECT_TRUE(condition.check());
    panel.queuedChanges = 1; // the release after a click
    EXPECT_TRUE(condition.check());
}

} // namespace

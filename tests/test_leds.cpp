#include <gtest/gtest.h>

#include "devices/LEDs.h"
#include "devices/PanelChanges.h"
#include "render/PanelWindow.h"
#include "support/FakePlatform.h"

namespace {

constexpr Rgb untouched = rgb(1, 2, 3);
constexpr Rect wholeBank{46, 238, 276, 538};
constexpr Rect alarmBox{81, 510, 92, 521};

// Draws the LEDs as the panel's renderer does when they report a change.
class LedDrawing : public PanelChanges {
public:
    LedDrawing(PanelWindow& window, const LEDs& leds) : window(window), leds(leds) {}
    void ledsChanged() override { window.present(leds.drawLEDs(window.canvas())); }
    void alarmLedBlinked() override { window.present(leds.drawAlarmLed(window.canvas())); }
    void lcdChanged() override {}
    void lcdFrameShown() override {}
    void keysChanged() override {}

private:
    PanelWindow& window;
    const LEDs& leds;
};

class LEDsTest : public ::testing::Test {
protected:
    LEDsTest() { window.canvas().fillRect(window.canvas().bounds(), untouched); }

    Rgb at(int x, int y) const { return window.canvas().pixel(x, y); }
    Rgb alarmCentre() const { return at(86, 515); }

    FakePlatform platform;
    PanelWindow window{platform};
    LedDrawing drawing{window, leds};
    LEDs leds{drawing};
};

struct Place {
    LEDIDTypes id;
    Rect area;
    Rgb lit;
};

// Key LEDs are 13 x 8 rectangles; the warning LED is an 11 x 11 ellipse
// (checked at its centre and its top middle outline pixel).
const Place places[] = {
    {AutoOnButtonLEDID, {190, 530, 203, 538}, rgb(235, 150, 0)},
    {OffButtonLEDID, {119, 530, 132, 538}, rgb(235, 150, 0)},
    {HandOnButtonLEDID, {49, 530, 62, 538}, rgb(235, 150, 0)},
    {AlarmLogButtonLEDID, {263, 238, 276, 246}, rgb(235, 150, 0)},
    {ExtendedMenuButtonLEDID, {190, 238, 203, 246}, rgb(235, 150, 0)},
    {QuickMenuButtonLEDID, {119, 238, 132, 246}, rgb(235, 150, 0)},
    {StatusButtonLEDID, {46, 238, 59, 246}, rgb(235, 150, 0)},
    {WarningLEDID, {62, 474, 63, 480}, rgb(235, 150, 0)},
};

TEST_F(LEDsTest, SwitchesEachLEDAtItsPlaceAtOnce)
{
    for (const Place& p : places) {
        for (bool on : {true, false}) {
            platform.presented.clear();
            leds.setLEDStatus(p.id, on);
            EXPECT_EQ(leds.led(p.id).isOn(), on);
            const Rgb expected = on ? p.lit : rgb(151, 151, 126);
            const Rect& a = p.area;
            for (int y = a.top; y < a.bottom; ++y)
                for (int x = a.left; x < a.right; ++x)
                    ASSERT_EQ(at(x, y), expected) << p.id << " at " << x << ", " << y;
            ASSERT_EQ(platform.presented.size(), 1u);
            EXPECT_EQ(platform.presented[0], wholeBank);
        }
    }
    // Key LEDs have no outline: the pixels around one stay as they were.
    EXPECT_EQ(at(45, 238), untouched);
    EXPECT_EQ(at(59, 238), untouched);
    EXPECT_EQ(at(46, 246), untouched);
}

TEST_F(LEDsTest, PowerLEDIsAlwaysGreen)
{
    leds.setLEDStatus(WarningLEDID, false);
    EXPECT_EQ(at(54, 441), rgb(184, 209, 141));
    EXPECT_EQ(at(54, 436), rgb(184, 209, 141));
    EXPECT_EQ(at(49, 436), untouched); // corner of the box, outside the ellipse
}

TEST_F(LEDsTest, AlarmBlinksOnlyWhileRequested)
{
    constexpr Rgb red = rgb(236, 41, 45);
    constexpr Rgb dark = rgb(151, 151, 126);

    leds.setLEDStatus(AlarmLEDID, true);
    EXPECT_EQ(alarmCentre(), dark) << "the request waits for the next blink";
    EXPECT_FALSE(leds.led(AlarmLEDID).isOn());

    platform.presented.clear();
    leds.blink();
    EXPECT_EQ(alarmCentre(), red);
    EXPECT_EQ(platform.presented, std::vector<Rect>{alarmBox});
    leds.blink();
    EXPECT_EQ(alarmCentre(), dark);
    leds.blink();
    EXPECT_EQ(alarmCentre(), red);

    leds.setLEDStatus(AlarmLEDID, false);
    EXPECT_EQ(alarmCentre(), red) << "switching off also waits for the next blink";
    leds.blink();
    EXPECT_EQ(alarmCentre(), dark);
    leds.blink();
    EXPECT_EQ(alarmCentre(), dark);
}

TEST_F(LEDsTest, InvalidIdIsReportedAndStillRedrawsTheBank)
{
    leds.setLEDStatus(StatusButtonLEDID, true);
    for (int id : {7, 10, 255}) {
        window.canvas().fillRect(window.canvas().bounds(), untouched);
        platform.presented.clear();
        testing::internal::CaptureStderr();
        leds.setLEDStatus(static_cast<LEDIDTypes>(id), true);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid LED Id in setLedStatus!\n");
        EXPECT_TRUE(leds.led(StatusButtonLEDID).isOn());
        EXPECT_FALSE(leds.led(OffButtonLEDID).isOn());
        EXPECT_FALSE(leds.alarmRequested());
        EXPECT_EQ(at(46, 238), rgb(235, 150, 0)) << id;
        EXPECT_EQ(at(119, 530), rgb(151, 151, 126)) << id;
        EXPECT_EQ(platform.presented, std::vector<Rect>{wholeBank});
    }
}

} // namespace

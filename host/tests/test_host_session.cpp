#include <gtest/gtest.h>

#include <vector>

#include "AnimationFrames.h"
#include "FakePanel.h"
#include "HostSession.h"

using namespace zop::host;

using namespace animation;
using Clock = HostSession::Clock;

namespace {

class HostSessionTest : public ::testing::Test {
protected:
    explicit HostSessionTest(bool panelHoldsTurn = true) : panel(panelHoldsTurn) {}

    // Lets the panel tick until `done` or for at most `ticks` ticks.
    template <typename Done> void run(Done done, int ticks = 1000)
    {
        for (int i = 0; i < ticks && !done(); ++i)
            session.received(panel.nextTick(), now);
    }

    void powerUp()
    {
        session.received(panel.powerUp(), now);
        run([&] { return panel.powerUpResponses > 0; });
        run([] { return false; }, 2); // a couple of ordinary turns after it
    }

    void press(u_int32 keys)
    {
        session.received(panel.keyboard(keys), now);
        session.received(panel.keyboard(0), now);
        run([] { return false; }, 1);
    }

    void expectPanelShowsController()
    {
        EXPECT_EQ(panel.lcd, controller.picture());
        const PanelOutputs wanted = controller.outputs();
        for (LEDIDTypes id : PanelLEDs)
            EXPECT_EQ(panel.leds[id], wanted.leds[id]) << "LED " << id;
        EXPECT_EQ(panel.contrast, wanted.contrast);
        EXPECT_EQ(panel.outOfTurn, 0);
    }

    std::vector<u_int8> recordsInFlash() const
    {
        return {panel.flash.begin() + FirstFrameAddress, panel.flash.begin() + RecordsEnd};
    }

    const std::vector<Frame> frames = makeStartupAnimation();
    FakePanel panel;
    PanelController controller{"test link"};
    AnimationInstaller installer{frames};
    HostSession session{controller, installer,
                        [this](std::span<const u_int8> bytes) { panel.receive(bytes); }};
    Clock::time_point now{};
};

TEST_F(HostSessionTest, WritesTheAnimationIntoAnErasedFlashThenPlaysIt)
{
    session.connected(now);
    powerUp();
    EXPECT_EQ(panel.powerUpResponses, 1);
    EXPECT_TRUE(panel.showAnimation);
    EXPECT_EQ(panel.flash[PresenceAddress], AnimationPresentMark);
    EXPECT_EQ(recordsInFlash(), recordsImage(frames));
    expectPanelShowsController();
}

TEST_F(HostSessionTest, LeavesAnAnimationAlreadyInTheFlash)
{
    panel.flash[PresenceAddress] = 0x42;
    session.connected(now);
    powerUp();
    EXPECT_EQ(panel.powerUpResponses, 1);
    EXPECT_TRUE(panel.showAnimation);
    EXPECT_EQ(panel.pagePrograms, 0);
    EXPECT_EQ(panel.flash[PresenceAddress], 0x42);
    expectPanelShowsController();
}

TEST_F(HostSessionTest, RewritesWhenTheFlashDoesNotHoldWhatWasWritten)
{
    panel.dropPagePrograms = 1;
    session.connected(now);
    powerUp();
    EXPECT_EQ(panel.flash[PresenceAddress], AnimationPresentMark);
    EXPECT_EQ(recordsInFlash(), recordsImage(frames));
    EXPECT_EQ(panel.outOfTurn, 0);
}

TEST_F(HostSessionTest, KeysDriveScreensLedsAndContrast)
{
    session.connected(now);
    powerUp();
    EXPECT_TRUE(panel.leds[StatusButtonLEDID]);
    EXPECT_TRUE(panel.leds[AutoOnButtonLEDID]);

    press(ExtendedMenuKeyboardBit);
    EXPECT_TRUE(panel.leds[ExtendedMenuButtonLEDID]);
    EXPECT_FALSE(panel.leds[StatusButtonLEDID]);
    for (int i = 0; i < int(MainMenuItem::RaiseWarning); ++i)
        press(DownKeyboardBit);
    press(OKKeyboardBit);
    EXPECT_TRUE(panel.leds[WarningLEDID]);
    press(DownKeyboardBit);
    press(OKKeyboardBit);
    EXPECT_TRUE(panel.leds[AlarmLEDID]);
    expectPanelShowsController();

    press(ResetKeyboardBit);
    EXPECT_FALSE(panel.leds[WarningLEDID]);
    EXPECT_FALSE(panel.leds[AlarmLEDID]);

    press(HandOnKeyboardBit);
    EXPECT_TRUE(panel.leds[HandOnButtonLEDID]);
    EXPECT_FALSE(panel.leds[AutoOnButtonLEDID]);

    press(QuickMenuKeyboardBit);
    press(DownKeyboardBit); // to the contrast line
    press(RightKeyboardBit);
    EXPECT_EQ(panel.contrast, 5);
    expectPanelShowsController();
}

class SilentPanelTest : public HostSessionTest {
protected:
    SilentPanelTest() : HostSessionTest(false) {}
};

TEST_F(SilentPanelTest, TakesTheTurnWhenThePanelWaitsAfterAReconnect)
{
    session.connected(now);
    session.checkSilence(now + HostSession::QuietAfterConnect - std::chrono::milliseconds(1));
    EXPECT_FALSE(panel.holdsTurn()) << "still waiting for the panel";
    session.checkSilence(now + HostSession::QuietAfterConnect);
    EXPECT_TRUE(panel.holdsTurn()) << "drew and acknowledged";
    expectPanelShowsController();
}

} // namespace

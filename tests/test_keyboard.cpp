#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/SimulatorFixture.h"
#include "support/SimulatorProbe.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

std::vector<u_int8> keyboardPackage(int word)
{
    return {ZOPStartByte,
            KeyboardPackageLength,
            0,
            KeyboardPackageType,
            static_cast<u_int8>(word & 0xFF),
            static_cast<u_int8>(word >> 8),
            0,
            0};
}

const std::vector<u_int8> watchdogPackage = {ZOPStartByte, WatchdogPackageLength, 0,
                                             WatchdogPackageType};

class KeyboardTest : public SimulatorFixture {
protected:
    void press(unsigned int key) { sim->handleKey(key, true); }
    void release(unsigned int key) { sim->handleKey(key, false); }
    void tick() { sim->handleTimer(TickTimerId); }
    void ticks(int count)
    {
        for (int i = 0; i < count; ++i)
            tick();
    }
    // What a host does after a watchdog: hand the send token back.
    void acknowledge()
    {
        receive({ZOPStartByte, AcknowledgePackageLength, 0, AcknowledgePackageType});
    }
    std::vector<int> keyboardBufferIndex() const
    {
        std::vector<int> words;
        for (int i = 0; i < sim->view().queuedKeyChanges(); ++i) {
            words.push_back(probe(*sim).keyboard().queuedWord(i));
        }
        return words;
    }
    Keyboard& keyboard() { return probe(*sim).keyboard(); }
};

struct KeyMapping {
    unsigned int pcKey;
    int keyBit;
};

TEST_F(KeyboardTest, PcKeysPressAndReleaseTheirKeyBits)
{
    // Written out as the bits on the wire, so a wrong enumerator value fails too.
    const KeyMapping map[] = {
        {'S', 0x0001},
        {'Q', 0x0002},
        {'E', 0x0004},
        {'M', 0x0004},
        {'L', 0x0008},
        {'B', 0x0010},
        {8 /* Backspace */, 0x0010},
        {'I', 0x0020},
        {13 /* Enter */, 0x0040},
        {'C', 0x0080},
        {38 /* Up */, 0x0100},
        {40 /* Down */, 0x0200},
        {37 /* Left */, 0x0400},
        {39 /* Right */, 0x0800},
        {'H', 0x1000},
        {'F', 0x2000},
        {'O', 0x2000},
        {'A', 0x4000},
        {'R', 0x8000},
        {'1', 0},
        {' ', 0},
        {16 /* Shift */, 0},
    };
    for (const KeyMapping& key : map) {
        SCOPED_TRACE(key.pcKey);
        press(key.pcKey);
        EXPECT_EQ(keyboard().statusWord(), key.keyBit);
        release(key.pcKey);
        EXPECT_EQ(keyboard().statusWord(), 0);
    }
}

TEST_F(KeyboardTest, EveryKeyEventRedrawsThePressedKeys)
{
    for (unsigned int key :
         {unsigned('1'), unsigned(panel::PcKey::Up), unsigned(panel::PcKey::F6)}) {
        const auto presentedBefore = platform.presented.size();
        press(key);
        release(key);
        EXPECT_EQ(platform.presented.size(), presentedBefore + 2) << key;
    }
}

TEST_F(KeyboardTest, PressAndReleaseBetweenTicksQueueBothWords)
{
    press(panel::PcKey::Up);
    press(panel::PcKey::Up); // auto-repeat sets a set bit: nothing new
    release(panel::PcKey::Up);
    press('7'); // no key bit: nothing recorded
    EXPECT_THAT(keyboardBufferIndex(), ElementsAre(UpKeyboardBit, 0));
}

TEST_F(KeyboardTest, KeysSharingABitReleaseItTogether)
{
    press('E');
    press('M');
    release('M');
    EXPECT_EQ(keyboard().statusWord(), 0);
    EXPECT_THAT(keyboardBufferIndex(), ElementsAre(ExtendedMenuKeyboardBit, 0));
}

TEST_F(KeyboardTest, FullQueueDropsChangesAndRecordsTheFinalWordAfterSending)
{
    for (int change = 0; change < 8; ++change) {
        press('S');
        release('S');
    }
    ASSERT_EQ(keyboard().queuedCount(), KEYBOARDBUFFERSIZE);
    press(panel::PcKey::Down); // the seventeenth change is lost
    EXPECT_EQ(keyboard().queuedCount(), KEYBOARDBUFFERSIZE);
    EXPECT_EQ(keyboard().queuedWord(KEYBOARDBUFFERSIZE - 1), 0);

    tick(); // sends the sixteen words; the next tick records what is held now
    EXPECT_EQ(link.packages.size(), KEYBOARDBUFFERSIZE + 1u);
    link.packages.clear();
    acknowledge();
    tick();
    EXPECT_THAT(link.packages, ElementsAre(keyboardPackage(DownKeyboardBit), watchdogPackage));
}

TEST_F(KeyboardTest, TickSendsQueuedWordsOldestFirstThenTheWatchdog)
{
    press(panel::PcKey::Right);
    press('R');
    release(panel::PcKey::Right);
    tick();
    EXPECT_THAT(link.packages, ElementsAre(keyboardPackage(RightKeyboardBit),
                                           keyboardPackage(RightKeyboardBit | ResetKeyboardBit),
                                           keyboardPackage(ResetKeyboardBit), watchdogPackage));
    EXPECT_EQ(keyboard().queuedCount(), 0);
    EXPECT_EQ(probe(*sim).panelTick().tickCount(), 0); // a key batch restarts the count of eight
}

TEST_F(KeyboardTest, KeysWaitInTheQueueWhileTheHostHoldsTheToken)
{
    tick();
    press(panel::PcKey::Left);
    tick(); // the watchdog went out: the host's turn
    release(panel::PcKey::Left);
    ticks(3);
    EXPECT_THAT(link.packages, ElementsAre(keyboardPackage(LeftKeyboardBit), watchdogPackage));

    link.packages.clear();
    acknowledge();
    tick();
    EXPECT_THAT(link.packages, ElementsAre(keyboardPackage(0), watchdogPackage));
}

TEST_F(KeyboardTest, WatchdogGoesOutEveryEighthTickWhileTheTokenIsHeld)
{
    ticks(7);
    EXPECT_THAT(link.packages, IsEmpty());
    tick();
    EXPECT_THAT(link.packages, ElementsAre(watchdogPackage));

    ticks(8); // the host never answered: nothing more
    EXPECT_THAT(link.packages, ElementsAre(watchdogPackage));

    acknowledge();
    probe(*sim).panelTick().setTimerCount(7); // as after a flash page program
    tick();
    EXPECT_THAT(link.packages, ElementsAre(watchdogPackage, watchdogPackage));
}

// The alarm LED steps only when the count of eight wraps from 7 to 0, not when
// a key batch sets it back to 0.
TEST_F(KeyboardTest, AKeyBatchRestartsTheCountWithoutSteppingTheAlarmBlink)
{
    auto alarmLit = [&] { return sim->view().ledLit(AlarmLEDID); };
    probe(*sim).leds().setLEDStatus(AlarmLEDID, true);
    ticks(8);
    ASSERT_TRUE(alarmLit());
    acknowledge();
    ticks(3);
    press(panel::PcKey::Up);
    release(panel::PcKey::Up);
    tick(); // the batch and the watchdog go out, the count is back at 0
    ASSERT_EQ(probe(*sim).panelTick().tickCount(), 0);
    EXPECT_TRUE(alarmLit());

    acknowledge();
    ticks(7);
    EXPECT_TRUE(alarmLit());
    tick(); // eight ticks after the batch the count wraps
    EXPECT_FALSE(alarmLit());
}

TEST_F(KeyboardTest, WithoutTheTokenTheQueueFillsUp)
{
    ticks(8); // watchdog: the host's turn from now on
    for (int change = 0; change < 20; ++change) {
        press('A');
        release('A');
        tick();
    }
    EXPECT_EQ(link.packages.size(), 1u);
    EXPECT_EQ(keyboard().queuedCount(), KEYBOARDBUFFERSIZE);
}

TEST_F(KeyboardTest, F3EndsTheProgramOnKeyDownOrKeyUpOnce)
{
    struct Case {
        const char* name;
        std::vector<bool> downs; // the F3 events in order
    };
    for (const Case& c : {Case{"press and release together", {true, false}},
                          Case{"release alone", {false}}, Case{"press alone", {true}}}) {
        SCOPED_TRACE(c.name);
        platform = FakePlatform{};
        rebuild(Settings{});
        ::testing::internal::CaptureStderr();
        for (bool down : c.downs)
            down ? press(panel::PcKey::F3) : release(panel::PcKey::F3);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Shutting down - user pressed F3!\n");
        EXPECT_EQ(platform.destroyRequests, 1);
    }
}

TEST_F(KeyboardTest, F4StartsTheMonkeyTestOnKeyDownOnly)
{
    ::testing::internal::CaptureStdout();
    press(panel::PcKey::F4);
    release(panel::PcKey::F4);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Starting Monkey Test\n");
    EXPECT_EQ(platform.timers[TestTimerId], 1000);
    EXPECT_EQ(platform.timerArmings.size(), 1u);
}

TEST_F(KeyboardTest, F5StartsTheLogReplayOnKeyDownOnly)
{
    ::testing::internal::CaptureStdout();
    release(panel::PcKey::F5);
    bool ended = false;
    try {
        press(panel::PcKey::F5);
    } catch (const ProcessEnded&) {
        ended = true; // no -script: nothing to replay
    }
    EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                ::testing::StartsWith("Starting Log Sequence Test\nkeys[0] = 1\n"));
    EXPECT_TRUE(ended);
}

TEST_F(KeyboardTest, UserPressObserverHearsOnlyNewlyPressedBits)
{
    std::vector<int> reported;
    keyboard().setUserPressObserver([&](int bits) { reported.push_back(bits); });
    press(panel::PcKey::Up);
    press(panel::PcKey::Up); // auto-repeat
    press('H');
    release('H');
    release(panel::PcKey::Up);
    press('E');
    press('M'); // shares the held bit
    press('9');
    keyboard().reportUserPress(AutoOnKeyboardBit, AutoOnKeyboardBit | ResetKeyboardBit);
    EXPECT_THAT(reported, ElementsAre(UpKeyboardBit, HandOnKeyboardBit, ExtendedMenuKeyboardBit,
                                      ResetKeyboardBit));
}

} // namespace

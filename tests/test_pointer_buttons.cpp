#include <gtest/gtest.h>

#include "support/SimulatorFixture.h"
#include "support/SimulatorProbe.h"

namespace {

constexpr Point onStatus{50, 270};
constexpr Point onQuick{120, 270};
constexpr Point onBackground{5, 5};

class PointerButtons : public SimulatorFixture {
protected:
    void down(Point p) { sim->handleButtonDown(p.x, p.y); }
    void up(Point p, unsigned int modifiers = 0) { sim->handleButtonUp(p.x, p.y, modifiers); }

    std::vector<int> queued() const
    {
        std::vector<int> words;
        for (int i = 0; i < sim->view().queuedKeyChanges(); ++i)
            words.push_back(probe(*sim).keyboard().queuedWord(i));
        return words;
    }
};

TEST_F(PointerButtons, ClickPressesThenReleases)
{
    down(onStatus);
    EXPECT_EQ(sim->view().keyStatusWord(), StatusKeyboardBit);
    up(onStatus);
    EXPECT_EQ(queued(), (std::vector<int>{StatusKeyboardBit, 0}));
}

TEST_F(PointerButtons, CtrlAtReleaseKeepsKeysForAChord)
{
    down(onStatus);
    up(onStatus, pointerControlHeld);
    down(onQuick);
    EXPECT_EQ(sim->view().keyStatusWord(), StatusKeyboardBit | QuickMenuKeyboardBit);
    up(onQuick);
    EXPECT_EQ(queued(),
              (std::vector<int>{StatusKeyboardBit, StatusKeyboardBit | QuickMenuKeyboardBit, 0}));
}

TEST_F(PointerButtons, ReleaseAwayFromAHeldKeyKeepsItHeld)
{
    down(onStatus);
    up(onBackground);
    up(onQuick);
    EXPECT_EQ(sim->view().keyStatusWord(), StatusKeyboardBit);
    up(onStatus);
    EXPECT_EQ(sim->view().keyStatusWord(), 0);
}

TEST_F(PointerButtons, ReleaseOverAHeldKeyReleasesKeysHeldByThePCKeyboard)
{
    sim->handleKey('R', true);
    down(onStatus);
    up(onStatus);
    EXPECT_EQ(sim->view().keyStatusWord(), 0);
}

TEST_F(PointerButtons, PressOutsideTheKeysOnlyRedraws)
{
    platform.presented.clear();
    down(onBackground);
    EXPECT_EQ(platform.presented.size(), 1u);
    EXPECT_EQ(sim->view().queuedKeyChanges(), 0);
}

TEST_F(PointerButtons, PressIsReportedAsAUserPress)
{
    std::vector<int> reported;
    probe(*sim).keyboard().setUserPressObserver([&](int bits) { reported.push_back(bits); });
    down(onStatus);
    down(onQuick);
    down(onBackground);
    EXPECT_EQ(reported, (std::vector<int>{StatusKeyboardBit, QuickMenuKeyboardBit}));
}

} // namespace

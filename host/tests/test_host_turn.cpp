#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostPackages.h"
#include "HostTurn.h"

using namespace zop::host;

namespace {

const Package PowerUp = {0xE7, 11, 0, 0, 2, 0, 0, 0, 0, 1, 7};
const Package Keyboard = {0xE7, 8, 0, 1, 0, 0, 0, 0};
const Package Watchdog = {0xE7, 4, 0, 2};
const Package FlashReply = {0xE7, 5, 0, 7, 0};

// One step of a conversation: the panel sends `fromPanel`, or else the host
// tries to send `fromHost` and is let through or refused.
struct Step {
    const Package* fromPanel;
    Package fromHost;
    bool hostSends;
    bool hostHoldsTurnAfter;
};

Step panel(const Package& p, bool hostHolds)
{
    return {&p, {}, false, hostHolds};
}
Step host(Package p, bool sent, bool hostHolds)
{
    return {nullptr, std::move(p), sent, hostHolds};
}

struct Conversation {
    std::string name;
    std::vector<Step> steps;
};

TEST(HostTurn, FollowsThePanelsTurnTaking)
{
    const Conversation conversations[] = {
        {"nothing before the panel speaks",
         {host(makeLEDPackage(StatusButtonLEDID, true), false, false),
          host(makeAcknowledgePackage(), false, false)}},
        {"power-up hands the turn over; drawing keeps it; acknowledge returns it",
         {panel(PowerUp, true), host(makeLEDPackage(StatusButtonLEDID, true), true, true),
          host(makeClearPackage(), true, true), host(makeAcknowledgePackage(), true, false),
          host(makeClearPackage(), false, false)}},
        {"keyboard packages come in the panel's turn, the watchdog ends it",
         {panel(PowerUp, true), host(makeAcknowledgePackage(), true, false), panel(Keyboard, false),
          host(makeContrastPackage(3), false, false), panel(Keyboard, false), panel(Watchdog, true),
          host(makeContrastPackage(3), true, true)}},
        {"a flash command hands the turn over; its reply comes in the panel's turn",
         {panel(Watchdog, true), host(makeFlashReadStatusPackage(), true, false),
          host(makeFlashReadStatusPackage(), false, false), panel(FlashReply, false),
          host(makeAcknowledgePackage(), false, false), panel(Watchdog, true)}},
        {"a second power-up (panel restarted) while the host holds the turn",
         {panel(Watchdog, true), panel(PowerUp, true),
          host(makeAcknowledgePackage(), true, false)}},
    };
    for (const auto& conversation : conversations) {
        std::vector<Package> written;
        HostTurn turn([&](std::span<const u_int8> bytes) {
            written.emplace_back(bytes.begin(), bytes.end());
        });
        for (std::size_t i = 0; i < conversation.steps.size(); ++i) {
            const Step& step = conversation.steps[i];
            const std::string where = conversation.name + ", step " + std::to_string(i);
            if (step.fromPanel) {
                turn.panelSent(*step.fromPanel);
            } else {
                const std::size_t before = written.size();
                EXPECT_EQ(turn.send(step.fromHost), step.hostSends) << where;
                EXPECT_EQ(written.size(), before + (step.hostSends ? 1 : 0)) << where;
            }
            EXPECT_EQ(turn.hostHoldsTurn(), step.hostHoldsTurnAfter) << where;
        }
    }
}

TEST(HostTurn, ResetWaitsForThePanelAndSilenceGivesTheTurn)
{
    int writes = 0;
    HostTurn turn([&](std::span<const u_int8>) { ++writes; });
    turn.panelSent(Watchdog);
    turn.reset();
    EXPECT_FALSE(turn.send(makeAcknowledgePackage()));
    turn.takeTurnAfterSilence();
    EXPECT_TRUE(turn.send(makeAcknowledgePackage()));
    EXPECT_EQ(writes, 1);
}

} // namespace

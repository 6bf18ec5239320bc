// One connection to the panel, from the host's side: cuts the incoming bytes
// into packages, keeps the turn, and whenever the host holds it, sends what
// the panel should show and hands the turn back.
//
// On the panel's power-up it first makes sure the flash holds the start-up
// animation (one flash command per turn), then sends the power-up response
// that plays it. On every other turn it sends the LEDs, contrast and LCD banks
// that changed and acknowledges.
#pragma once

#include <chrono>
#include <span>

#include "AnimationInstaller.h"
#include "DisplaySync.h"
#include "HostTurn.h"
#include "PackageStream.h"
#include "PanelController.h"

namespace zop::host {

class HostSession {
public:
    using Clock = std::chrono::steady_clock;

    // A panel that has not spoken since the connection opened is waiting for
    // the host; while it holds the turn it sends a watchdog at least every
    // 400 ms.
    static constexpr auto QuietAfterConnect = std::chrono::seconds(2);
    // Later silences can be long: a start-up animation stalls the panel for
    // up to 12.75 s.
    static constexpr auto QuietWhileRunning = std::chrono::seconds(15);

    HostSession(PanelController& panel, AnimationInstaller& installer, HostTurn::Writer writer);

    void connected(Clock::time_point now);
    void received(std::span<const u_int8> bytes, Clock::time_point now);
    // Called regularly: takes the turn when the panel has been silent too long.
    void checkSilence(Clock::time_point now);

private:
    void handle(const Package& package);
    void useTurn();
    void sendOutputs();
    void sendPicture(const LcdImage& picture);
    void send(const Package& package);

    PanelController& panel_;
    AnimationInstaller& installer_;
    HostTurn turn_;
    PackageStream stream_;
    DisplaySync display_;
    std::optional<PanelOutputs> shownOutputs_; // unknown after (re)connecting
    bool installing_ = false;
    bool heardSinceConnect_ = false;
    Clock::time_point lastHeard_;
};

} // namespace zop::host

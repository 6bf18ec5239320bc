// The host's side of the panel's half-duplex turn-taking.
//
// The panel speaks while it holds the turn (keyboard packages, flash replies)
// and hands it to the host with its power-up or watchdog package. The host may
// then send LED and display packages, and hands the turn back with an
// acknowledge or a flash command; the panel answers a flash command at once and
// returns the turn with its next watchdog.
//
// Every package the host sends goes through send(), which refuses it when the
// host does not hold the turn, so a controller cannot talk out of turn.
#pragma once

#include <functional>
#include <span>

#include "Package.h"

namespace zop::host {

class HostTurn {
public:
    using Writer = std::function<void(std::span<const u_int8>)>;

    explicit HostTurn(Writer writer);

    bool hostHoldsTurn() const { return hostHoldsTurn_; }

    // Notes a package from the panel.
    void panelSent(std::span<const u_int8> package);

    // Writes `package` if the host holds the turn; false (nothing written)
    // otherwise.
    bool send(const Package& package);

    // A new connection: whose turn it is is not known until the panel speaks.
    void reset();

    // The panel has been silent for longer than it ever is while it holds the
    // turn, so it is waiting for the host.
    void takeTurnAfterSilence();

private:
    Writer writer_;
    bool hostHoldsTurn_ = false;
};

} // namespace zop::host

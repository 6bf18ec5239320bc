// The simulated line of one link, put together: a pacer for each direction,
// the fault injector and the statistics, behind four calls from the link and
// one timer. A program that has no `-line`, `-latency` or `-fault` (and wants
// no line statistics) builds none of this, and its links hand bytes over
// directly as before.
//
//   host -> panel: fromHost(bytes) from the link's read path
//                  -> host pacer -> statistics -> waiting for the panel
//                  -> faults (host) -> toPanel
//   panel -> host: fromPanel(bytes) from the panel's send path
//                  -> faults (panel) -> panel pacer (with any delay-reply)
//                  -> statistics -> toHost
// The statistics count the bytes the line carried, each in the moment it
// left the line; on the host's side that is before the faults (a dropped
// byte took its time on the line too).
//
// The panel stops taking the host's bytes while its own replies fill the
// line (panelBytesHeldLimit of them held), as a panel blocked on a full
// transmit buffer stops reading: a 9-byte flash read brings 255 bytes back,
// and a host that asks faster than the line carries the answers would
// otherwise grow the panel's queue without bound. What the panel leaves
// waits with the host's bytes (hostBytesHeld), so the bound on those holds
// up the host in turn.
//
// Timer: after every call the line tells, through armTimer, when it next
// needs onTimer() (empty: no timer needed). The program keeps one one-shot
// timer, re-armed on every armTimer call, and calls onTimer() when it fires;
// a late timer only makes bytes late, never early. Bytes are handed to
// toPanel and toHost from inside these calls, and those may call back into
// the line (a reply sent while a package is being handled).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>

#include "SystemTypes.h"
#include "line/FaultInjector.h"
#include "line/LinePacer.h"
#include "line/LineStats.h"
#include "line/LineTime.h"

namespace zop::line {

class SimulatedLine {
public:
    struct Hooks {
        std::function<void(std::span<const u_int8>)> toPanel; // to the receive buffer
        std::function<void(std::span<const u_int8>)> toHost;  // to the link's write
        std::function<void(std::optional<LineTime>)> armTimer;
    };

    // `seed` is the `-seed` value; `listener` carries out disconnect and
    // power-cycle and may be null. The statistics measure against the line's
    // rate; an unpaced line has no capacity, and its figures give bytes only
    // (a host faster than any line would otherwise show thousands of
    // percent of a rate nothing held it to).
    SimulatedLine(LineSettings settings, std::uint64_t seed, const LineClock& clock, Hooks hooks,
                  FaultListener* listener = nullptr);

    void addFault(const FaultSpec& spec);

    void fromHost(std::span<const u_int8> bytes);
    void fromPanel(std::span<const u_int8> bytes);
    void onTimer();
    // The link went down: bytes on the line and half-assembled packages are
    // lost. Call it from the link's close path (a disconnect from the
    // listener included).
    void linkClosed();

    static constexpr std::size_t panelBytesHeldLimit = 64 * 1024;

    // The host's bytes waiting for their time on the line or for the panel.
    std::size_t hostBytesHeld() const { return hostPacer.pending() + waitingForPanel.size(); }
    // The panel's bytes waiting for their time on the line or travelling.
    std::size_t panelBytesHeld() const { return panelPacer.pending(); }

    const LineStats& stats() const { return statistics; }
    const FaultInjector& faults() const { return injector; }
    // Every injected fault as it happens, e.g. for the protocol trace.
    void onFaultRecord(std::function<void(const FaultRecord&)> observer)
    {
        injector.onRecord(std::move(observer));
    }
    LineTime now() const { return clock.now(); }

private:
    // Hands the panel the host's bytes that have come off the line, in
    // pieces, for as long as its replies leave room on the line.
    void passWaitingToPanel();
    void rearm(bool always = false);

    const LineClock& clock;
    Hooks hooks;
    LineTime current{0};
    LineStats statistics;
    FaultInjector injector;
    LinePacer hostPacer;
    LinePacer panelPacer;
    std::deque<u_int8> waitingForPanel;
    std::optional<LineTime> armed;
    bool timerArmed = false;
};

} // namespace zop::line

// The simulated line of one link, put together: a pacer for each direction,
// the fault injector and the statistics, behind four calls from the link and
// one timer. A program that has no `-line`, `-latency` or `-fault` (and wants
// no line statistics) builds none of this, and its links hand bytes over
// directly as before.
//
//   host -> panel: fromHost(bytes) from the link's read path
//                  -> host pacer -> faults (host) -> statistics -> toPanel
//   panel -> host: fromPanel(bytes) from the panel's send path
//                  -> faults (panel) -> panel pacer (with any delay-reply)
//                  -> statistics -> toHost
//
// Timer: after every call the line tells, through armTimer, when it next
// needs onTimer() (empty: no timer needed). The program keeps one one-shot
// timer, re-armed on every armTimer call, and calls onTimer() when it fires;
// a late timer only makes bytes late, never early. Bytes are handed to
// toPanel and toHost from inside these calls, and those may call back into
// the line (a reply sent while a package is being handled).
#pragma once

#include <cstdint>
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

    // The host's bytes waiting for their time on the line.
    std::size_t hostBytesHeld() const { return hostPacer.pending(); }

    const LineStats& stats() const { return statistics; }
    const FaultInjector& faults() const { return injector; }
    // Every injected fault as it happens, e.g. for the protocol trace.
    void onFaultRecord(std::function<void(const FaultRecord&)> observer)
    {
        injector.onRecord(std::move(observer));
    }
    LineTime now() const { return clock.now(); }

private:
    void rearm(bool always = false);

    const LineClock& clock;
    Hooks hooks;
    LineTime current{0};
    LineStats statistics;
    FaultInjector injector;
    LinePacer hostPacer;
    LinePacer panelPacer;
    std::optional<LineTime> armed;
    bool timerArmed = false;
};

} // namespace zop::line

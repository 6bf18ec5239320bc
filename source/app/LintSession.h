// The protocol checker as the program runs it: attached to the wire, each
// rule's first finding on standard error, every finding in the protocol
// trace, a summary and the JSON report at the end, and in strict mode an end
// of the run at the first error.
//
// It only watches: the panel handles every package as it would without it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker/ProtocolChecker.h"
#include "panel/PanelView.h"
#include "protocol/WireObserver.h"

class ProtocolTrace;

class LintSession {
public:
    // `stopRun` is called once, at the first error in strict mode; it must
    // not end the program inside the call (the panel is still handling the
    // package).
    LintSession(const PanelView& panel, ProtocolChecker::Clock clock, CheckerMode mode,
                std::function<void()> stopRun, ProtocolChecker::Options options = {});

    // Every finding goes to `trace` as a line from now on; null for none.
    void setTrace(ProtocolTrace* newTrace);

    // What watches the wire: the checker itself, so that a package costs
    // one call on its way to the checker.
    WireObserver& wireObserver() { return check; }

    void poll();
    void linkChanged();

    // The end of the run: the summary on standard error (when something was
    // found) and the report at `reportFile`. False when the report could not
    // be written (the reason is printed).
    bool finish(const std::optional<std::string>& reportFile);

    bool strictStopRequested() const { return strictStop; }
    const ProtocolChecker& checker() const { return check; }

private:
    ProtocolChecker check;
    CheckerMode mode;
    std::function<void()> stopRun;
    bool strictStop = false;
    bool finished = false;
};

// One finding as a line of the trace or of the control channel, without a
// time stamp: "error token-host-sent-without-token: <message> [E7 06 ...]".
std::string describeFinding(const Finding& finding);

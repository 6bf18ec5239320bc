// The protocol trace: one line per package crossing the link, per change of
// the send token and per run of dropped bytes, each stamped with the
// milliseconds since the trace began. Every line is flushed when written, so
// the trace is complete up to the moment the program ends, also when it ends
// on the package just traced.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "protocol/WireObserver.h"

class ProtocolTrace : public WireObserver {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit ProtocolTrace(std::ostream& out, Clock clock = &std::chrono::steady_clock::now);

    void packageReceived(const u_int8* package, int length) override;
    void packageSent(const u_int8* package, int length) override;
    void bytesDropped(const u_int8* bytes, int length) override;
    void sendTokenChanged(bool heldByPanel) override;
    // A line of its own in the trace (a finding, an injected fault),
    // time-stamped like the packages.
    void note(const std::string& text) { writeLine(text); }

private:
    void writeLine(const std::string& text);

    std::ostream& out;
    Clock clock;
    std::chrono::steady_clock::time_point start;
};

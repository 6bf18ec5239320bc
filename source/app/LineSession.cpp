#include "app/LineSession.h"

#include <chrono>
#include <cstdio>

#include "platform/Platform.h"

LineSession::LineSession(zop::line::LineSettings settings, std::uint64_t seed, TransportLayer& wire,
                         Platform& thePlatform, Actions theActions,
                         const zop::line::LineClock* lineClock)
    : transport(wire), platform(thePlatform), actions(std::move(theActions)),
      platformClock(platform), clock(lineClock ? *lineClock : platformClock), origin(clock.now())
{
    zop::line::SimulatedLine::Hooks hooks{
        [this](std::span<const u_int8> bytes) {
            transport.receiveBytes(bytes.data(), bytes.size());
        },
        [this](std::span<const u_int8> bytes) {
            if (!transport.writeToLink(bytes.data(), bytes.size())) hostRefusedBytes = true;
        },
        [this](std::optional<zop::line::LineTime> due) { arm(due); },
    };
    line =
        std::make_unique<zop::line::SimulatedLine>(settings, seed, clock, std::move(hooks), this);
    line->onFaultRecord([this](const zop::line::FaultRecord& record) {
        if (actions.trace)
            actions.trace("fault " + zop::line::FaultInjector::format(record, origin));
    });
    transport.useTap(this);
}

LineSession::~LineSession()
{
    transport.useTap(nullptr);
}

std::optional<std::string> LineSession::addFault(const std::string& text)
{
    const auto parsed = zop::line::parseFaultSpec(text);
    if (!parsed) return parsed.error;
    line->addFault(*parsed.spec);
    return std::nullopt;
}

zop::line::LineTime LineSession::PlatformLineClock::now() const
{
    return std::chrono::duration_cast<zop::line::LineTime>(platform.now().time_since_epoch());
}

void LineSession::onTimer()
{
    timerArmed = false; // the line arms it again for what is still on its way
    ++depth;
    line->onTimer();
    --depth;
    closeIfTheHostRefused();
}

// Unpaced, the host's bytes reach the panel inside this call, and the
// panel's replies go out while their packages are handled: the close waits
// for this call too.
void LineSession::fromHost(const u_int8* data, std::size_t length)
{
    ++depth;
    line->fromHost({data, length});
    --depth;
    closeIfTheHostRefused();
}

void LineSession::fromPanel(const u_int8* data, std::size_t length)
{
    ++depth;
    line->fromPanel({data, length});
    --depth;
    closeIfTheHostRefused();
}

// The line lets bytes go as they are due, not package by package: a host
// connection with no room left for them may have lost part of a package,
// and the host would lose the framing for good. Such a connection is
// closed (the next host starts afresh) rather than left cut.
// Only once the line's outermost call has returned, not from inside its sink.
void LineSession::closeIfTheHostRefused()
{
    if (!hostRefusedBytes || depth > 0) return;
    hostRefusedBytes = false;
    std::fprintf(stderr, "Host does not read its connection: closing it, the line cannot drop "
                         "whole packages\n");
    if (actions.disconnect) actions.disconnect();
}

void LineSession::linkClosed()
{
    line->linkClosed();
}

std::string LineSession::statsLine() const
{
    std::string text = line->stats().line(clock.now());
    text += ", faults " + std::to_string(line->faults().total());
    return text;
}

std::string LineSession::summary() const
{
    std::string text = line->stats().summary(clock.now());
    if (!text.empty() && text.back() != '\n') text += '\n';
    const std::string faults = line->faults().summary();
    if (!faults.empty()) {
        text += faults;
        if (text.back() != '\n') text += '\n';
    }
    return text;
}

void LineSession::faultDisconnect()
{
    if (actions.disconnect) actions.disconnect();
}

void LineSession::faultPowerCycle()
{
    if (actions.powerCycle) actions.powerCycle();
}

// The line's time is the platform's, so its due time is the deadline.
// A late timer only makes bytes late, never early.
void LineSession::arm(std::optional<zop::line::LineTime> due)
{
    timerArmed = due.has_value();
    if (!due) {
        platform.stopTimer(LineTimerId);
        return;
    }
    using std::chrono::steady_clock;
    platform.setTimerAt(LineTimerId,
                        steady_clock::time_point(std::chrono::ceil<steady_clock::duration>(*due)));
}

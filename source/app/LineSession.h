// The simulated line in the program: stands between the link and the
// transport (a ByteTap) and carries out the faults that reach beyond the
// bytes. Built only when the command line asks for a line or a fault, or
// when the control channel or a scenario sets the first fault; until then
// nothing is in the path.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "line/SimulatedLine.h"
#include "platform/TimerIds.h"
#include "protocol/TransportLayer.h"

class Platform;

class LineSession final : public ByteTap, public zop::line::FaultListener {
public:
    struct Actions {
        std::function<void()> disconnect;              // the link's close path
        std::function<void()> powerCycle;              // the panel's restart
        std::function<void(const std::string&)> trace; // a fault, for -trace
    };

    // `lineClock` (not owned) is for tests; the line's time must be the
    // platform's, since its due times become the timer's deadlines.
    LineSession(zop::line::LineSettings settings, std::uint64_t seed, TransportLayer& transport,
                Platform& platform, Actions actions,
                const zop::line::LineClock* lineClock = nullptr);
    ~LineSession() override;

    // Nothing when the fault is set; otherwise what is wrong.
    [[nodiscard]] std::optional<std::string> addFault(const std::string& text);
    void onTimer();

    void fromHost(const u_int8* data, std::size_t length) override;
    void fromPanel(const u_int8* data, std::size_t length) override;
    void linkClosed() override;

    // A slow line holds what a fast host sends until the line has carried
    // it and the panel has taken it (the panel takes nothing while its
    // replies fill the line): past this many bytes the host's input is left
    // unread, as a serial line's sender waits, so that a flood cannot fill
    // the memory, nor a host that asks for more than the line carries back.
    static constexpr std::size_t hostBytesHeldLimit = 64 * 1024;
    bool hostInputFull() const { return line->hostBytesHeld() >= hostBytesHeldLimit; }
    // Room again for the host's input once the line has carried half of it.
    bool hostInputDrained() const { return line->hostBytesHeld() <= hostBytesHeldLimit / 2; }
    // Bytes (or a fault's event) are on their way: the line's timer is armed.
    bool carrying() const { return timerArmed; }

    // One line for the control channel; several for the end of the run.

    std::string statsLine() const;
    std::string summary() const;

private:
    void faultDisconnect() override;
    void faultPowerCycle() override;
    void arm(std::optional<zop::line::LineTime> due);
    void closeIfTheHostRefused();

    TransportLayer& transport;
    Platform& platform;
    Actions actions;
    // Panel time: the line's bytes take their time on the panel's clock.
    class PlatformLineClock final : public zop::line::LineClock {
    public:
        explicit PlatformLineClock(Platform& platform) : platform(platform) {}
        zop::line::LineTime now() const override;

    private:
        Platform& platform;
    };
    PlatformLineClock platformClock;
    const zop::line::LineClock& clock;
    zop::line::LineTime origin;
    std::unique_ptr<zop::line::SimulatedLine> line;
    // The host's connection refused bytes the line let go: part of a
    // package may be lost.
    bool hostRefusedBytes = false;
    int depth = 0; // calls into the line in progress
    bool timerArmed = false;
};

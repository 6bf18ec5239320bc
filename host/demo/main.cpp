// zopdemohost: a plausible panel controller for the simulator. Connects over
// TCP or a serial device, keeps reconnecting, and drives the panel's LCD, LEDs
// and flash for as long as it runs.
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <span>
#include <string>
#include <thread>

#include "AnimationFrames.h"
#include "AnimationInstaller.h"
#include "HostLink.h"
#include "HostSession.h"
#include "PanelController.h"

using namespace zop::host;

namespace {

using Clock = HostSession::Clock;

constexpr auto RetryInterval = std::chrono::milliseconds(500);
// The simulator launches its host detached and never stops it: a host that
// finds no simulator for this long ends instead of retrying for ever, yet
// still rides out a restart of the simulator.
constexpr auto GiveUpAfter = std::chrono::seconds(30);
constexpr int PollIntervalMs = 100;

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

// A wait on the link is at most a poll interval, so the loop soon sees the
// request (Ctrl+C on Windows too, where the handler runs on a thread of its
// own).
void installSignalHandlers()
{
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
#ifdef SIGBREAK
    std::signal(SIGBREAK, requestStop);
#endif
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN); // a vanished simulator shows as a failed write
#endif
}

double secondsSince(Clock::time_point start, Clock::time_point now)
{
    return std::chrono::duration<double>(now - start).count();
}

// Serves one connection until it closes.
void serve(LinkConnection& link, PanelController& panel, AnimationInstaller& installer,
           Clock::time_point start)
{
    bool linkFailed = false;
    HostSession session(panel, installer, [&](std::span<const u_int8> bytes) {
        if (!link.writeAll(bytes)) linkFailed = true;
    });
    session.connected(Clock::now());
    std::array<u_int8, 1024> buffer;
    while (!stopRequested && !linkFailed) {
        const int count = link.read(buffer, PollIntervalMs);
        if (count < 0) break;
        const auto now = Clock::now();
        panel.advanceTo(secondsSince(start, now));
        session.received(std::span(buffer).first(static_cast<std::size_t>(count)), now);
        session.checkSilence(now);
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto address = parseLinkAddress(argc == 2 ? argv[1] : DefaultLinkAddress);
    if (argc > 2 || !address) {
        std::fprintf(stderr, "usage: zopdemohost [tcp:HOST:PORT | serial:DEVICE]\n");
        return 2;
    }
    installSignalHandlers();

    const std::string linkName = address->describe();
    const auto frames = makeStartupAnimation();
    AnimationInstaller installer(frames);
    PanelController panel(linkName);
    const auto start = Clock::now();

    std::printf("zopdemohost: connecting to %s\n", linkName.c_str());
    auto waitingSince = Clock::now();
    while (!stopRequested) {
        auto link = openLink(*address);
        if (!link) {
            if (Clock::now() - waitingSince > GiveUpAfter) {
                std::printf("zopdemohost: no simulator at %s, giving up\n", linkName.c_str());
                return 1;
            }
            std::this_thread::sleep_for(RetryInterval);
            continue;
        }
        std::printf("zopdemohost: connected to %s\n", linkName.c_str());
        serve(*link, panel, installer, start);
        if (!stopRequested) std::printf("zopdemohost: connection lost, reconnecting\n");
        waitingSince = Clock::now();
    }
    return 0;
}

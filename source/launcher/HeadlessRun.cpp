#include "HeadlessRun.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/Automation.h"
#include "app/CommandLine.h"
#include "app/LiveView.h"
#include "app/ReadyFile.h"
#include "app/SessionRecords.h"
#include "app/Simulator.h"
#include "artwork/BuiltInArtwork.h"
#include "eventloop/EventLoop.h"
#include "headless/HeadlessPlatform.h"
#include "links/Link.h"
#include "platform/TimerIds.h"
#include "render/PanelSnapshot.h"

namespace {

// -snapshot FILE: the picture of the panel once a second.
constexpr int SnapshotPeriodMs = 1000;

} // namespace

int runHeadless(const Settings& settings)
{
    // Before anything else: a path that cannot be written ends the program
    // here, with nothing left behind.
    SessionFiles sessionFiles;
    if (std::string problem; !openSessionFiles(settings, sessionFiles, problem)) {
        std::fprintf(stderr, "ZOPSimulator: %s\n", problem.c_str());
        return EXIT_FAILURE;
    }
    EventLoop loop;
    HeadlessPlatform platform(loop);
    Simulator simulator(platform, settings, builtInArtwork());
    simulator.startRecords(sessionFiles);
    simulator.startUp();

    const std::unique_ptr<Link> link = makeLink(simulator, loop);
    std::unique_ptr<PanelSnapshot> snapshot;
    platform.setHooks({
        .onTimer = [&simulator](int timerId) { simulator.handleTimer(timerId); },
        .onDestroy =
            [&simulator, &link] {
                const int exitStatus = simulator.handleDestroy();
                link->tearDownCommunication();
                return exitStatus;
            },
        .onInvalidate = nullptr,
        // The last picture shows the panel as it was left, however the
        // program ends.
        .lastAction =
            [&snapshot] {
                if (snapshot) snapshot->update();
            },
    });
    loop.catchEndSignals([&simulator] { simulator.endOnRequest(EventLoop::endRequestName()); });

    simulator.handlePaint();
    link->setupCommunication();
    simulator.setLinkDescription(describeLink(*link, settings),
                                 !settings.usePty && !settings.useRS232);
    const std::unique_ptr<AutomationSession> automation = startAutomation(simulator, loop);
    if (settings.snapshotFile) {
        snapshot = std::make_unique<PanelSnapshot>(simulator.renderer(), simulator.window(),
                                                   *settings.snapshotFile);
        snapshot->update();
        loop.setTimer(SnapshotTimerId, SnapshotPeriodMs, [&snapshot] { snapshot->update(); });
    }
    // The view's handlers run on this loop, between its other callbacks.
    const std::unique_ptr<liveview::LiveViewServer> liveView =
        startLiveView(simulator, loop.context().get_executor(), builtInArtwork);
    announceReady(simulator, *link, automation.get(),
                  liveView ? std::optional(liveView->url()) : std::nullopt);
    const int exitStatus = loop.run();
    // A destroy sequence started from a handler has quit the loop; the timers
    // are gone with it. The host program ends while the loop that watches
    // its output is still there.
    simulator.endHostProgram();
    return exitStatus;
}

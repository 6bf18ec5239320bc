// The desktop program: the simulator in one Qt window (or none, -headless),
// driven by Qt's event loop, linked to the host over TCP or a serial line.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/Automation.h"
#include "app/LiveView.h"
#include "app/Messages.h"
#include "app/ReadyFile.h"
#include "app/Simulator.h"
#include "desktop/AsioThread.h"
#include "desktop/PanelArtworkPainter.h"
#include "desktop/PanelSnapshots.h"
#include "desktop/PanelWidget.h"
#include "desktop/QtPlatform.h"
#include "desktop/QtSocketWatcher.h"
#include "desktop/ShutdownSignals.h"
#ifdef ZOP_X11
#include "desktop/X11Display.h"
#endif
#include "links/Link.h"

namespace {

// Qt's offscreen platform: the program runs as usual, drawing into its
// buffers, with no window on any screen.
void useOffscreenPlatform()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

#ifdef ZOP_X11
using DisplayProbe = x11::Connection;

bool environmentHas(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Without a display Qt aborts with a long plugin message; say it in one line.
bool displayAvailable()
{
    return environmentHas("QT_QPA_PLATFORM") || environmentHas("DISPLAY") ||
           environmentHas("WAYLAND_DISPLAY");
}

bool wantsX11(const char* platform)
{
    return platform == nullptr || *platform == '\0' || std::strncmp(platform, "xcb", 3) == 0;
}

// There must be a display to open the window on. False, the reason printed,
// when there is none. An X display is probed, and `probe` holds the
// connection until Qt has one.
bool prepareWindowDisplay(DisplayProbe& probe)
{
    if (!displayAvailable()) {
        std::fprintf(stderr, "ZOPSimulator: cannot open a window: no display (set DISPLAY, or "
                             "run under Xvfb)\n");
        return false;
    }
    if (environmentHas("DISPLAY") && !environmentHas("WAYLAND_DISPLAY") &&
        wantsX11(std::getenv("QT_QPA_PLATFORM"))) {
        probe = x11::probeDisplay();
        if (!probe) {
            std::fprintf(stderr,
                         "ZOPSimulator: cannot open display %s (no X server there); -headless "
                         "runs without one\n",
                         std::getenv("DISPLAY"));
            return false;
        }
    }
    return true;
}
#else
// Other systems have their window system at hand: nothing to probe.
struct DisplayProbe {
    void reset() {}
};

bool prepareWindowDisplay(DisplayProbe&)
{
    return true;
}
#endif

// -headless takes the offscreen platform; a window needs a display.
bool prepareDisplay(bool headless, DisplayProbe& probe)
{
    if (!headless) return prepareWindowDisplay(probe);
    useOffscreenPlatform();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    unbufferMessages();

    const CommandLine commandLine = parseCommandLine(argc, argv);
    if (const auto status = answerWithoutRunning(commandLine)) return *status;
    const Settings& settings = commandLine.settings;
    applyMessageLevel(settings);
    // Before anything else: a path that cannot be written ends the program
    // here, with nothing left behind.
    SessionFiles sessionFiles;
    if (std::string problem; !openSessionFiles(settings, sessionFiles, problem)) {
        std::fprintf(stderr, "ZOPSimulator: %s\n", problem.c_str());
        return EXIT_FAILURE;
    }
    DisplayProbe displayProbe;
    if (!prepareDisplay(settings.headless, displayProbe)) return EXIT_FAILURE;
    QApplication application(argc, argv);
    displayProbe.reset();
    // The destroy sequence ends the loop itself, with the exit status of the save.
    application.setQuitOnLastWindowClosed(false);
#ifdef ZOP_X11
    x11::requestPressOnlyAutoRepeat();
#endif

    const PanelArtwork artwork = paintPanelArtwork();
    QtPlatform platform;
    Simulator simulator(platform, settings, artwork);
    simulator.startRecords(sessionFiles);
    simulator.startUp();

    PanelWidget window(simulator);
    QtSocketWatcher socketWatcher;
    const std::unique_ptr<Link> link = makeLink(simulator, socketWatcher);
    platform.attach(simulator, window, *link);
    const ShutdownSignals shutdownSignals(
        [&simulator] { simulator.endOnRequest(ShutdownSignals::receivedName()); });

    simulator.handlePaint();
    link->setupCommunication();
    simulator.setLinkDescription(describeLink(*link, settings),
                                 !settings.usePty && !settings.useRS232);
    const std::unique_ptr<AutomationSession> automation = startAutomation(simulator, socketWatcher);
    const std::unique_ptr<PanelSnapshots> snapshots = keepPanelSnapshots(simulator, platform);
    // Asio's waits on a thread of their own, the view's handlers on this one.
    std::unique_ptr<AsioThread> asioThread;
    if (settings.liveViewPort) asioThread = std::make_unique<AsioThread>();
    const std::unique_ptr<liveview::LiveViewServer> liveView =
        asioThread ? startLiveView(simulator, asioThread->executor(),
                                   [&artwork]() -> const PanelArtwork& { return artwork; })
                   : nullptr;
    announceReady(simulator, *link, automation.get(),
                  liveView ? std::optional(liveView->url()) : std::nullopt);
    if (!settings.headless) window.show();
    const int exitStatus = application.exec();
    // Ends the host program while the watcher of its output is still there.
    simulator.endHostProgram();
    return exitStatus;
}

// The desktop program: the simulator in one Qt window (or none, -headless),
// driven by Qt's event loop, linked to the host over TCP or a serial line.
#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "Simulator.h"
#include "control/Automation.h"
#include "control/ReadyFile.h"
#include "desktop/PanelArtworkPainter.h"
#include "desktop/PanelSnapshots.h"
#include "desktop/PanelWidget.h"
#include "desktop/QtPlatform.h"
#include "desktop/QtSocketWatcher.h"
#include "desktop/ShutdownSignals.h"
#include "desktop/X11KeyRepeat.h"
#include "link/Link.h"

namespace {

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

// Qt's offscreen platform: the program runs as usual, drawing into its
// buffers, with no window on any screen.
void useOffscreenPlatform()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

} // namespace

int main(int argc, char** argv)
{
    // Every message is seen when it happens, also through a pipe, and nothing
    // is lost when the process ends at once.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);

    const Settings settings = parseCommandLine(argc, argv);
    if (settings.headless) {
        useOffscreenPlatform();
    } else if (!displayAvailable()) {
        std::fprintf(stderr, "ZOPSimulator: cannot open a window: no display (set DISPLAY, or "
                             "run under Xvfb)\n");
        return EXIT_FAILURE;
    }
    QApplication application(argc, argv);
    // The destroy sequence ends the loop itself, with the exit status of the save.
    application.setQuitOnLastWindowClosed(false);
    requestPressOnlyAutoRepeat();

    const PanelArtwork artwork = paintPanelArtwork();
    QtPlatform platform;
    Simulator simulator(platform, settings, artwork);
    simulator.startUp();

    PanelWidget window(simulator);
    QtSocketWatcher socketWatcher;
    const std::unique_ptr<Link> link = makeLink(simulator, socketWatcher);
    platform.attach(simulator, window, *link);
    const ShutdownSignals shutdownSignals([&platform] { platform.destroyWindow(); });

    simulator.handlePaint();
    link->setupCommunication();
    const std::unique_ptr<AutomationSession> automation = startAutomation(simulator, socketWatcher);
    const std::unique_ptr<PanelSnapshots> snapshots = keepPanelSnapshots(simulator, platform);
    announceReady(simulator, *link, automation.get());
    if (!settings.headless) window.show();
    return application.exec();
}

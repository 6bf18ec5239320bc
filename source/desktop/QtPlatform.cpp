#include "desktop/QtPlatform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Simulator.h"
#include "desktop/PanelWidget.h"
#include "desktop/ShutdownSignals.h"
#include "link/Link.h"

void QtPlatform::attach(Simulator& simulatorToDrive, PanelWidget& mainWindow, Link& hostLink)
{
    simulator = &simulatorToDrive;
    window = &mainWindow;
    link = &hostLink;
}

// Qt reschedules a late timer from the time it fired, so expiries that pile
// up while a handler blocks arrive as one timeout, as the tick expects.
void QtPlatform::setTimer(int timerId, int periodMs)
{
    std::unique_ptr<QTimer>& timer = timers[timerId];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout,
                         [this, timerId] { simulator->handleTimer(timerId); });
    }
    timer->start(periodMs);
}

void QtPlatform::presentClientArea(const Rect& changed)
{
    if (window)
        window->present(QRect(changed.left, changed.top, changed.width(), changed.height()));
}

void QtPlatform::invalidateWindow()
{
    if (window) window->invalidate();
}

// Sleeps in short slices so that an end request cuts the wait short: the
// start-up animation alone may hold the event loop for many seconds.
void QtPlatform::sleepMs(int ms)
{
    using namespace std::chrono;
    constexpr milliseconds slice(10);
    const auto until = steady_clock::now() + milliseconds(ms);
    while (!endRequested()) {
        const auto left = until - steady_clock::now();
        if (left <= steady_clock::duration::zero()) break;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(left, slice));
    }
}

bool QtPlatform::endRequested() const
{
    return destroyed || ShutdownSignals::received();
}

// Runs once, whoever asks first: F3, the end of a log replay, the close box
// or a termination signal. The timers die with the window, as they would on
// a window system that owns them.
void QtPlatform::destroyWindow()
{
    if (destroyed || !simulator) return;
    destroyed = true;
    timers.clear();
    const int exitStatus = simulator->handleDestroy();
    link->tearDownCommunication();
    if (lastAction) lastAction();
    window->close();
    QCoreApplication::exit(exitStatus);
}

// No default suffix: the name is used exactly as typed. Headless, nobody
// could answer the dialog: it would wait unseen for ever.
std::optional<std::string> QtPlatform::askSaveFileName()
{
    if (simulator->settings.headless) {
        std::fprintf(stderr, "Headless: no file dialog to name the screen shot; use the "
                             "control channel's save-lcd FILE\n");
        return std::nullopt;
    }
    const QString fileName = QFileDialog::getSaveFileName(window, QString(), QString(),
                                                          QStringLiteral("BMP files (*.bmp)"));
    if (fileName.isEmpty()) return std::nullopt;
    return QFile::encodeName(fileName).toStdString();
}

void QtPlatform::endProcess(int exitStatus)
{
    if (lastAction) lastAction();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitStatus);
}

#include "desktop/QtPlatform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "app/Simulator.h"
#include "desktop/PanelWidget.h"
#include "desktop/ShutdownSignals.h"
#include "links/Link.h"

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
    if (const auto found = oneShots.find(timerId); found != oneShots.end()) {
        found->second->deadline.disarm();
        if (found->second->fallback) found->second->fallback->stop();
    }
    timer->start(periodMs);
}

QtPlatform::OneShot& QtPlatform::oneShot(int timerId)
{
    std::unique_ptr<OneShot>& slot = oneShots[timerId];
    if (slot) return *slot;
    slot = std::make_unique<OneShot>();
    OneShot& made = *slot;
    if (made.deadline.valid()) {
        made.notifier =
            std::make_unique<QSocketNotifier>(made.deadline.fd(), QSocketNotifier::Read);
        QObject::connect(made.notifier.get(), &QSocketNotifier::activated, [this, &made, timerId] {
            if (made.deadline.acknowledge()) simulator->handleTimer(timerId);
        });
    } else {
        made.fallback = std::make_unique<QTimer>();
        made.fallback->setSingleShot(true);
        made.fallback->setTimerType(Qt::PreciseTimer);
        QObject::connect(made.fallback.get(), &QTimer::timeout,
                         [this, timerId] { simulator->handleTimer(timerId); });
    }
    return made;
}

void QtPlatform::setTimerAt(int timerId, std::chrono::steady_clock::time_point deadline)
{
    if (destroyed) return;
    if (const auto found = timers.find(timerId); found != timers.end()) found->second->stop();
    OneShot& timer = oneShot(timerId);
    if (!timer.fallback) {
        timer.deadline.arm(deadline);
        return;
    }
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    timer.fallback->start(
        static_cast<int>(std::clamp<long long>(wait.count(), 0, std::numeric_limits<int>::max())));
}

void QtPlatform::stopTimer(int timerId)
{
    const auto found = timers.find(timerId);
    if (found != timers.end()) found->second->stop();
    if (const auto one = oneShots.find(timerId); one != oneShots.end()) {
        one->second->deadline.disarm();
        if (one->second->fallback) one->second->fallback->stop();
    }
}

void QtPlatform::presentClientArea(const Rect& changed)
{
    if (window)
        window->present(QRect(changed.left, changed.top, changed.width(), changed.height()));
}

void QtPlatform::requestFrame()
{
    if (window) window->requestFrame();
}

void QtPlatform::requestRepaint()
{
    if (window) window->invalidate();
}

bool QtPlatform::endRequested() const
{
    return destroyed || ShutdownSignals::received();
}

void QtPlatform::setWindowTitle(const std::string& title)
{
    if (window != nullptr) window->setWindowTitle(QString::fromStdString(title));
}

// Runs once, whoever asks first: F3, the end of a log replay, the close box
// or a termination signal. The timers die with the window, as they would on
// a window system that owns them.
void QtPlatform::destroyWindow()
{
    if (destroyed || !simulator) return;
    destroyed = true;
    timers.clear();
    // Stopped, not deleted: this may run from inside a notifier's signal.
    for (auto& [id, slot] : oneShots) {
        slot->deadline.disarm();
        if (slot->notifier) slot->notifier->setEnabled(false);
        if (slot->fallback) slot->fallback->stop();
    }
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
    if (simulator->settings().headless) {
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

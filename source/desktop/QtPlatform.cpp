#include "desktop/QtPlatform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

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

void QtPlatform::requestRepaint()
{
    if (window) window->invalidate();
}

QtPlatform::QtPlatform()
{
    QCoreApplication::instance()->installEventFilter(&heldInput);
}

QtPlatform::~QtPlatform()
{
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(&heldInput);
}

// Sleeps in short slices so that an end request cuts the wait short: the
// start-up animation alone may hold the event loop for many seconds. Between
// the slices the window's events are looked at, so that F3 or the close box
// can ask for the end (see HeldInput); timers and sockets wait, as they
// would for any handler that holds the loop (the socket watcher holds its
// callbacks as well: the glib event dispatcher does not exclude sockets).
void QtPlatform::sleepMs(int ms)
{
    using namespace std::chrono;
    constexpr milliseconds slice(10);
    const auto until = steady_clock::now() + milliseconds(ms);
    const bool outermost = !heldInput.holding;
    heldInput.holding = true;
    while (!endRequested()) {
        if (window) {
            QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers |
                                            QEventLoop::X11ExcludeTimers);
        }
        const auto left = until - steady_clock::now();
        if (left <= steady_clock::duration::zero()) break;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(left, slice));
    }
    if (!outermost) return;
    heldInput.holding = false;
    if (endRequested())
        heldInput.drop();
    else
        heldInput.deliverLater();
}

bool QtPlatform::endRequested() const
{
    return destroyed || destroyPending || ShutdownSignals::received();
}

// Runs once, whoever asks first: F3, the end of a log replay, the close box
// or a termination signal. The timers die with the window, as they would on
// a window system that owns them. Asked during a wait (F3 or the close box
// while the animation plays), the core is in the middle of a handler: the
// wait ends early and the destroy sequence follows once it has returned.
void QtPlatform::setWindowTitle(const std::string& title)
{
    if (window != nullptr) window->setWindowTitle(QString::fromStdString(title));
}

void QtPlatform::destroyWindow()
{
    if (destroyed || !simulator) return;
    if (heldInput.holding) {
        if (!destroyPending)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this] {
                    destroyPending = false;
                    destroyWindow();
                },
                Qt::QueuedConnection);
        destroyPending = true;
        return;
    }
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

// Keys and pointer events other than F3 wait, in order, until the wait is
// over, as they would in a queue of window messages; F3 and the close event
// pass, so that the panel's own handling takes them as an end request.
bool QtPlatform::HeldInput::eventFilter(QObject* receiver, QEvent* event)
{
    if (!holding) return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_F3) return false;
        [[fallthrough]];
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        held.push_back({receiver, std::unique_ptr<QEvent>(event->clone())});
        return true;
    default:
        return false;
    }
}

void QtPlatform::HeldInput::deliverLater()
{
    for (auto& [receiver, event] : held)
        if (receiver) QCoreApplication::postEvent(receiver, event.release());
    held.clear();
}

void QtPlatform::HeldInput::drop()
{
    held.clear();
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

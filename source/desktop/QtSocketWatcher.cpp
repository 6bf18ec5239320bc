#include "desktop/QtSocketWatcher.h"

QtSocketWatcher::~QtSocketWatcher()
{
    for (const auto& [fd, notifier] : notifiers)
        delete notifier;
    for (const auto& [fd, notifier] : writeNotifiers)
        delete notifier;
}

namespace {
// The link may stop watching from inside the notifier's own callback, so the
// notifier is only switched off here and deleted once control is back in the
// event loop.
void release(std::map<int, QSocketNotifier*>& notifiers, int fd)
{
    const auto found = notifiers.find(fd);
    if (found == notifiers.end()) return;
    found->second->setEnabled(false);
    found->second->deleteLater();
    notifiers.erase(found);
}
} // namespace

void QtSocketWatcher::watchReadable(int fd, std::function<void()> onReadable)
{
    release(notifiers, fd);
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated,
                     [onReadable = std::move(onReadable)] { onReadable(); });
    notifiers[fd] = notifier;
}

void QtSocketWatcher::watchWritable(int fd, std::function<void()> onWritable)
{
    unwatchWritable(fd);
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Write);
    QObject::connect(notifier, &QSocketNotifier::activated,
                     [onWritable = std::move(onWritable)] { onWritable(); });
    writeNotifiers[fd] = notifier;
}

void QtSocketWatcher::unwatchWritable(int fd)
{
    release(writeNotifiers, fd);
}

void QtSocketWatcher::unwatch(int fd)
{
    release(notifiers, fd);
    release(writeNotifiers, fd);
}

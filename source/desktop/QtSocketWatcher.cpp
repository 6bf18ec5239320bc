#include "desktop/QtSocketWatcher.h"

QtSocketWatcher::~QtSocketWatcher()
{
    for (const auto& [fd, notifier] : notifiers)
        delete notifier;
}

void QtSocketWatcher::watchReadable(int fd, std::function<void()> onReadable)
{
    unwatch(fd);
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated,
                     [this, onReadable = std::move(onReadable)] {
                         if (!held || !held()) onReadable();
                     });
    notifiers[fd] = notifier;
}

// The link may stop watching from inside the notifier's own callback, so the
// notifier is only switched off here and deleted once control is back in the
// event loop.
void QtSocketWatcher::unwatch(int fd)
{
    const auto found = notifiers.find(fd);
    if (found == notifiers.end()) return;
    found->second->setEnabled(false);
    found->second->deleteLater();
    notifiers.erase(found);
}

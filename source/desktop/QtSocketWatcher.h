// Watches the link's sockets in the Qt event loop.
#pragma once

#include <QSocketNotifier>

#include <functional>
#include <map>

#include "links/Link.h"

class QtSocketWatcher : public SocketWatcher {
public:
    ~QtSocketWatcher() override;

    void watchReadable(int fd, std::function<void()> onReadable) override;
    void watchWritable(int fd, std::function<void()> onWritable) override;
    void unwatchWritable(int fd) override;
    void unwatch(int fd) override;

private:
    std::map<int, QSocketNotifier*> notifiers;
    std::map<int, QSocketNotifier*> writeNotifiers;
};

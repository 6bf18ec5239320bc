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

    // While `isHeld` says so, sockets wait: a handler that holds the
    // event loop (the start-up animation) looks at the window's events in
    // between, and must not find itself called again from there. The
    // notifiers are level-triggered, so nothing is lost.
    void holdWhile(std::function<bool()> isHeld) { held = std::move(isHeld); }

private:
    std::map<int, QSocketNotifier*> notifiers;
    std::map<int, QSocketNotifier*> writeNotifiers;
    std::function<bool()> held;
};

// The serial link: a serial device at 38400 baud, 8N1, polled every 10 ms.
#pragma once

#include <string>

#include "links/Link.h"
#include "links/LinkEvents.h"
#include "links/SerialPortDevice.h"

class SerialLink : public Link {
public:
    SerialLink(const LinkContext& context, SocketWatcher& watcher)
        : context(context), watcher(watcher)
    {
    }
    ~SerialLink() override;

    // Opens and sets up the device, sends the power-up package, starts the
    // tick and the serial poll, and announces the host's bytes as they
    // arrive.
    void setupCommunication() override;

    // The port stays open until the process ends; its bytes are no longer
    // announced.
    void tearDownCommunication() override { port.stopWatching(); }

    void announceHostBytes() override;

private:
    LinkContext context;
    SocketWatcher& watcher; // announces the host's bytes
    SerialPortDevice port;
};

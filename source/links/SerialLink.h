// The serial link: a serial device at 38400 baud, 8N1, polled every 10 ms.
#pragma once

#include <string>

#include "links/Link.h"
#include "links/LinkEvents.h"
#include "links/SerialPortDevice.h"

class SerialLink : public Link {
public:
    explicit SerialLink(const LinkContext& context) : context(context) {}
    ~SerialLink() override;

    // Opens and sets up the device, sends the power-up package and starts
    // the tick and the serial poll.
    void setupCommunication() override;

    // The port stays open until the process ends.
    void tearDownCommunication() override {}

private:
    LinkContext context;
    SerialPortDevice port;
};

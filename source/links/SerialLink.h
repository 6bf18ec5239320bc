// The serial link: a serial device at 38400 baud, 8N1, polled every 10 ms.
#pragma once

#include <string>

#include "links/HostProgram.h"
#include "links/Link.h"
#include "links/LinkEvents.h"
#include "links/SerialPortDevice.h"

struct Settings;

// The device the settings name: -device PATH, or else the serial port
// numbered by -rs232 N, counting from 1 (port 1 is /dev/ttyS0).
std::string serialDevicePath(const Settings& settings);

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
    HostProcess hostProgram;
};

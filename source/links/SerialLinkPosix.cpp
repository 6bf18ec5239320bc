#include "links/SerialLink.h"

#include <cstdio>

SerialLink::~SerialLink()
{
    port.stopWatching();
    if (port.isOpen()) context.events.hostLinkReleased();
}

void SerialLink::setupCommunication()
{
    const std::string device = context.settings.serialDevice;
    std::printf("hal/TransportLayer: Using RS232 - %s, baudrate: %d\n", device.c_str(),
                SerialPortDevice::baudRate);
    switch (port.open(device)) {
    case SerialPortDevice::OpenResult::Opened:
        break;
    case SerialPortDevice::OpenResult::CannotOpen:
        std::fprintf(stderr, "Invalid handle\n");
        context.events.linkFailed();
        return;
    case SerialPortDevice::OpenResult::NotATerminal:
        std::fprintf(stderr, "%s is not a serial device (not a terminal)\n", device.c_str());
        context.events.linkFailed();
        return;
    }
    std::printf("GetCommState: %d\n", port.readLineSettings() ? 1 : 0);
    std::printf("SetCommState: %d\n", port.applyLineSettings() ? 1 : 0);

    context.events.hostLinkOpened(port);
    announceHostBytes();
    context.events.linkReady("serial:" + device);
}

void SerialLink::announceHostBytes()
{
    if (!port.watching())
        port.watchArrivals(watcher, [this] { return context.events.hostBytesWaiting(); });
}

#include "links/SerialLink.h"

#include <cstdio>

#include "app/Simulator.h"
#include "links/HostProgram.h"

std::string serialDevicePath(const Settings& settings)
{
    return settings.devicePath.value_or("/dev/ttyS" + std::to_string(settings.comNumber - 1));
}

SerialLink::~SerialLink()
{
    if (port.isOpen()) simulator.transport.useSerialPort(nullptr);
}

void SerialLink::setupCommunication()
{
    const std::string device = serialDevicePath(simulator.settings);
    std::printf("hal/TransportLayer: Using RS232 - %s, baudrate: %d\n", device.c_str(),
                SerialPortDevice::baudRate);
    switch (port.open(device)) {
    case SerialPortDevice::OpenResult::Opened:
        break;
    case SerialPortDevice::OpenResult::CannotOpen:
        std::printf("Invalid handle\n");
        simulator.fatalError();
        return;
    case SerialPortDevice::OpenResult::NotATerminal:
        std::fprintf(stderr, "%s is not a serial device (not a terminal)\n", device.c_str());
        simulator.fatalError();
        return;
    }
    std::printf("GetCommState: %d\n", port.readLineSettings() ? 1 : 0);
    std::printf("SetCommState: %d\n", port.applyLineSettings() ? 1 : 0);

    simulator.transport.useSerialPort(&port);
    simulator.protocol.sendPowerUpPackage(0, 2, NoKeyPressed);
    simulator.platform.setTimer(TickTimerId, TickPeriodMs);
    simulator.platform.setTimer(SerialPollTimerId, SerialPollPeriodMs);
    hostProgram = startHostProgram(simulator.settings, "serial:" + device);
}

// A serial device (a tty or a pseudo-terminal) as the host's SerialPort.
#pragma once

#include <functional>
#include <string>

#include <termios.h>

#include "platform/FileDescriptor.h"
#include "platform/HostConnection.h"
#include "platform/SocketWatcher.h"

class SerialPortDevice : public SerialPort {
public:
    static constexpr int baudRate = 38400;

    SerialPortDevice() = default;
    SerialPortDevice(const SerialPortDevice&) = delete;
    SerialPortDevice& operator=(const SerialPortDevice&) = delete;
    ~SerialPortDevice() override { stopWatching(); }

    enum class OpenResult { Opened, CannotOpen, NotATerminal };

    // Opens the device for reading and writing, for our use only, without
    // making it the controlling terminal. A file that is not a terminal
    // device is closed again untouched.
    OpenResult open(const std::string& path);

    // Takes a device that is already open, such as the master side of a
    // pseudo-terminal, as it is.
    void adopt(FileDescriptor openDevice);
    bool isOpen() const { return device.isOpen(); }

    // Reads the device's line settings; false when it has none.
    bool readLineSettings();

    // Raw binary bytes at 38400 baud, 8 data bits, no parity, one stop bit,
    // the modem lines ignored; flow control (software and hardware) stays as
    // it was found.
    bool applyLineSettings();

    // The same for a pseudo-terminal of our own, set through its master: no
    // flow control, and the host's side reads like a raw serial port (a
    // blocking read waits for the first byte).
    bool applyPseudoTerminalSettings();

    // Line errors since the last call (where the driver counts them) and
    // the bytes waiting.
    LineStatus takeLineStatus() override;

    // Returns what has arrived, up to `count` bytes, as soon as there is
    // something; waits at most 10 ms for the first byte.
    int read(u_int8* destination, int count) override;

    int write(const u_int8* data, int count) override;

    // Calls `onArrival` from the event loop as soon as the host's bytes
    // wait, besides whatever polls the port, until stopWatching() or until
    // `onArrival` returns false (it took nothing: the bytes are left to the
    // poll). A line whose other end hung up reads as readable for good with
    // nothing to read: the watch then ends instead of waking the loop on
    // every pass. The watcher must outlive the watch.
    void watchArrivals(SocketWatcher& watcher, std::function<bool()> onArrival);
    void stopWatching();
    bool watching() const { return arrivalWatcher != nullptr; }

private:
    void makeRaw();
    u_int32 lineErrorsSinceLastCall();
    void bytesArrived();
    bool hungUpAndDrained() const;

    FileDescriptor device;
    SocketWatcher* arrivalWatcher = nullptr;
    std::function<bool()> onArrival;
    termios settings{};
    struct LineErrorCounts {
        int receiveOverflow = 0, overrun = 0, parity = 0, framing = 0, breaks = 0;
    } lineErrors;
};

#include "links/SerialPortDevice.h"

#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/serial.h>
#endif

namespace {

// Line error bits as a serial driver's error mask reports them.
enum LineErrorBits : u_int32 {
    ReceiveOverflowError = 0x01,
    OverrunError = 0x02,
    ParityError = 0x04,
    FramingError = 0x08,
    BreakError = 0x10,
};

// How long a read waits for the first byte. Short, so that the serial
// receive routine, which reads until the host hands the turn back, sees an
// end request soon.
constexpr int firstByteWaitMs = 10;

// The flow control in force stays as the device was found: the line's other
// end may depend on it.
constexpr tcflag_t flowControlInput = IXON | IXOFF | IXANY;
constexpr tcflag_t flowControlHardware = CRTSCTS;

} // namespace

SerialPortDevice::OpenResult SerialPortDevice::open(const std::string& path)
{
    // Opening without O_NONBLOCK could wait for a carrier that never comes;
    // once open, reads and writes block as the line settings say.
    device = FileDescriptor(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!device.isOpen()) return OpenResult::CannotOpen;
    // Before anything is written: a regular file or a pipe in the place of the
    // device would take the power-up package and never answer.
    if (!::isatty(device.get())) {
        device.close();
        return OpenResult::NotATerminal;
    }
    ::ioctl(device.get(), TIOCEXCL);
    ::fcntl(device.get(), F_SETFL, ::fcntl(device.get(), F_GETFL) & ~O_NONBLOCK);
    lineErrorsSinceLastCall(); // errors from before we opened are not ours
    return OpenResult::Opened;
}

void SerialPortDevice::adopt(FileDescriptor openDevice)
{
    device = std::move(openDevice);
    lineErrorsSinceLastCall();
}

bool SerialPortDevice::readLineSettings()
{
    return ::tcgetattr(device.get(), &settings) == 0;
}

bool SerialPortDevice::applyLineSettings()
{
    const tcflag_t inputFlowControl = settings.c_iflag & flowControlInput;
    const tcflag_t hardwareFlowControl = settings.c_cflag & flowControlHardware;
    makeRaw();
    settings.c_iflag = (settings.c_iflag & ~flowControlInput) | inputFlowControl;
    settings.c_cflag = (settings.c_cflag & ~flowControlHardware) | hardwareFlowControl;
    // Reads only follow a poll that found data: they take what is there and
    // never wait.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    return ::tcsetattr(device.get(), TCSANOW, &settings) == 0;
}

bool SerialPortDevice::applyPseudoTerminalSettings()
{
    makeRaw();
    settings.c_iflag &= ~flowControlInput;
    settings.c_cflag &= ~flowControlHardware;
    // These are the settings of the host's side: its blocking read waits for
    // the first byte like a read on a serial port, instead of returning
    // nothing after a while, which a host takes for the end of the line.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return ::tcsetattr(device.get(), TCSANOW, &settings) == 0;
}

void SerialPortDevice::makeRaw()
{
    ::cfmakeraw(&settings);
    ::cfsetispeed(&settings, B38400);
    ::cfsetospeed(&settings, B38400);
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
}

SerialPort::LineStatus SerialPortDevice::takeLineStatus()
{
    LineStatus status;
    status.errorMask = lineErrorsSinceLastCall();
    int waiting = 0;
    if (::ioctl(device.get(), FIONREAD, &waiting) == 0 && waiting > 0)
        status.bytesInQueue = static_cast<u_int32>(waiting);
    return status;
}

int SerialPortDevice::read(u_int8* destination, int count)
{
    if (count <= 0) return 0;
    pollfd waiting{device.get(), POLLIN, 0};
    if (::poll(&waiting, 1, firstByteWaitMs) <= 0 || (waiting.revents & POLLIN) == 0) return 0;
    const auto result = ::read(device.get(), destination, static_cast<size_t>(count));
    return result > 0 ? static_cast<int>(result) : 0;
}

int SerialPortDevice::write(const u_int8* data, int count)
{
    const auto result = ::write(device.get(), data, static_cast<size_t>(count));
    return result > 0 ? static_cast<int>(result) : 0;
}

void SerialPortDevice::watchArrivals(SocketWatcher& watcher, std::function<bool()> onBytes)
{
    if (!isOpen()) return;
    stopWatching();
    arrivalWatcher = &watcher;
    onArrival = std::move(onBytes);
    watcher.watchReadable(device.get(), [this] { bytesArrived(); });
}

void SerialPortDevice::stopWatching()
{
    if (arrivalWatcher == nullptr) return;
    arrivalWatcher->unwatch(device.get());
    arrivalWatcher = nullptr;
    // onArrival stays: this may run from inside it.
}

void SerialPortDevice::bytesArrived()
{
    if (hungUpAndDrained() || !onArrival()) stopWatching();
}

// A hang-up (the other side of a pseudo-terminal closed, for one) with
// nothing left to read; bytes that came before it are still taken first.
bool SerialPortDevice::hungUpAndDrained() const
{
    pollfd state{device.get(), POLLIN, 0};
    if (::poll(&state, 1, 0) != 1 || (state.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0)
        return false;
    int waiting = 0;
    return ::ioctl(device.get(), FIONREAD, &waiting) != 0 || waiting == 0;
}

// Real serial drivers count line errors; pseudo-terminals have none to report.
u_int32 SerialPortDevice::lineErrorsSinceLastCall()
{
#ifdef TIOCGICOUNT
    serial_icounter_struct counts{};
    if (::ioctl(device.get(), TIOCGICOUNT, &counts) != 0) return 0;
    const LineErrorCounts now{counts.buf_overrun, counts.overrun, counts.parity, counts.frame,
                              counts.brk};
    u_int32 mask = 0;
    if (now.receiveOverflow != lineErrors.receiveOverflow) mask |= ReceiveOverflowError;
    if (now.overrun != lineErrors.overrun) mask |= OverrunError;
    if (now.parity != lineErrors.parity) mask |= ParityError;
    if (now.framing != lineErrors.framing) mask |= FramingError;
    if (now.breaks != lineErrors.breaks) mask |= BreakError;
    lineErrors = now;
    return mask;
#else
    return 0;
#endif
}

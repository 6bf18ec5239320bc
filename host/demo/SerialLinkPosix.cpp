#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "DescriptorConnection.h"

namespace zop::host {

namespace {

// Raw bytes at 38400 baud, 8 data bits, no parity, one stop bit, no flow
// control: the panel's line settings.
bool configureLine(int fd)
{
    termios line{};
    if (::tcgetattr(fd, &line) != 0) return false;
    ::cfmakeraw(&line);
    ::cfsetispeed(&line, B38400);
    ::cfsetospeed(&line, B38400);
    line.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
    line.c_cflag |= CS8 | CLOCAL | CREAD;
    line.c_iflag &= ~(IXON | IXOFF | IXANY);
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &line) == 0;
}

} // namespace

std::unique_ptr<LinkConnection> openSerialLink(const std::string& device)
{
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (!configureLine(fd)) {
        ::close(fd);
        return nullptr;
    }
    // Not flushed: the panel sends its power-up package once, when its line
    // comes up, and it may be waiting here already. Stray bytes are skipped
    // by the package stream.
    return std::make_unique<DescriptorConnection>(fd);
}

} // namespace zop::host

#include "HostLink.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace zop::host {

namespace {

constexpr std::string_view TcpPrefix = "tcp:";
constexpr std::string_view SerialPrefix = "serial:";

std::optional<LinkAddress> parseTcp(std::string_view rest)
{
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view portText = rest.substr(colon + 1);
    u_int16 port = 0;
    const auto [end, error] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (error != std::errc() || end != portText.data() + portText.size() || port == 0)
        return std::nullopt;
    return LinkAddress{LinkAddress::Kind::Tcp, std::string(rest.substr(0, colon)), port, {}};
}

} // namespace

std::string LinkAddress::describe() const
{
    if (kind == Kind::Serial) return std::string(SerialPrefix) + device;
    return std::string(TcpPrefix) + host + ":" + std::to_string(port);
}

std::optional<LinkAddress> parseLinkAddress(std::string_view text)
{
    if (text.starts_with(TcpPrefix)) return parseTcp(text.substr(TcpPrefix.size()));
    if (text.starts_with(SerialPrefix) && text.size() > SerialPrefix.size())
        return LinkAddress{
            LinkAddress::Kind::Serial, {}, 0, std::string(text.substr(SerialPrefix.size()))};
    return std::nullopt;
}

std::optional<LinkConnection> openLink(const LinkAddress& address)
{
    if (address.kind == LinkAddress::Kind::Serial) return openSerialLink(address.device);
    return openTcpLink(address.host, address.port);
}

LinkConnection::~LinkConnection()
{
    if (fd_ >= 0) ::close(fd_);
}

int LinkConnection::read(std::span<u_int8> buffer, int timeoutMs)
{
    pollfd watch{fd_, POLLIN, 0};
    const int ready = ::poll(&watch, 1, timeoutMs);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    // End of file: the simulator closed the connection or the device went away.
    return count > 0 ? static_cast<int>(count) : -1;
}

bool LinkConnection::writeAll(std::span<const u_int8> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace zop::host

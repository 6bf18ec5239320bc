#include "HostLink.h"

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

std::unique_ptr<LinkConnection> openLink(const LinkAddress& address)
{
    if (address.kind == LinkAddress::Kind::Serial) return openSerialLink(address.device);
    return openTcpLink(address.host, address.port);
}

} // namespace zop::host

// The host's end of the link to the panel: a TCP connection to the simulator
// or a serial device, as chosen on the command line ("tcp:HOST:PORT" or
// "serial:DEVICE").
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "SystemTypes.h"

namespace zop::host {

struct LinkAddress {
    enum class Kind { Tcp, Serial };
    Kind kind;
    std::string host;   // TCP
    u_int16 port = 0;   // TCP
    std::string device; // serial

    std::string describe() const;
};

constexpr std::string_view DefaultLinkAddress = "tcp:127.0.0.1:9034";

std::optional<LinkAddress> parseLinkAddress(std::string_view text);

// An open link; closes it when destroyed. Each kind of link on each system
// has its own (TcpLink*.cpp, SerialLink*.cpp).
class LinkConnection {
public:
    virtual ~LinkConnection() = default;

    // Waits up to `timeoutMs` for bytes. Returns the number read (0 when none
    // came in time), or -1 when the link has closed or failed.
    virtual int read(std::span<u_int8> buffer, int timeoutMs) = 0;

    virtual bool writeAll(std::span<const u_int8> bytes) = 0;
};

// Opens the link, or nothing when that is not possible now (the simulator
// not yet listening, the device not there).
std::unique_ptr<LinkConnection> openLink(const LinkAddress& address);

// The two ways of opening, each in its own file.
std::unique_ptr<LinkConnection> openTcpLink(const std::string& host, u_int16 port);
std::unique_ptr<LinkConnection> openSerialLink(const std::string& device);

} // namespace zop::host

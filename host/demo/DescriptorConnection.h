// A link over a descriptor, as both a TCP connection and a serial device are
// on POSIX systems.
#pragma once

#include "HostLink.h"

namespace zop::host {

class DescriptorConnection : public LinkConnection {
public:
    explicit DescriptorConnection(int fd) : fd_(fd) {}
    DescriptorConnection(const DescriptorConnection&) = delete;
    DescriptorConnection& operator=(const DescriptorConnection&) = delete;
    ~DescriptorConnection() override;

    int read(std::span<u_int8> buffer, int timeoutMs) override;
    bool writeAll(std::span<const u_int8> bytes) override;

private:
    int fd_;
};

} // namespace zop::host

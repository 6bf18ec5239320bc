#include "protocol/ProtocolTrace.h"

#include <cstdio>
#include <span>

#include "wire/PackageDecoder.h"

namespace {
std::span<const u_int8> bytesOf(const u_int8* data, int length)
{
    return {data, static_cast<std::size_t>(length)};
}
} // namespace

ProtocolTrace::ProtocolTrace(std::ostream& out, Clock clock)
    : out(out), clock(std::move(clock)), start(this->clock())
{
}

void ProtocolTrace::packageReceived(const u_int8* package, int length)
{
    writeLine(describePackage(bytesOf(package, length), WireDirection::HostToPanel));
}

void ProtocolTrace::packageSent(const u_int8* package, int length)
{
    writeLine(describePackage(bytesOf(package, length), WireDirection::PanelToHost));
}

void ProtocolTrace::bytesDropped(const u_int8* bytes, int length)
{
    writeLine(describePackage(bytesOf(bytes, length), WireDirection::HostToPanel) + " " +
              std::to_string(length) + " bytes dropped");
}

void ProtocolTrace::sendTokenChanged(bool heldByPanel)
{
    writeLine(heldByPanel ? "token → panel" : "token → host");
}

void ProtocolTrace::writeLine(const std::string& text)
{
    const std::chrono::duration<double, std::milli> elapsed = clock() - start;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%10.3f ", elapsed.count());
    out << stamp << text << std::endl;
}

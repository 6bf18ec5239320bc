#include "PanelPackages.h"

#include "Crc16.h"
#include "ZOPHeaders.h"

namespace zop::host {

namespace {

constexpr std::size_t CRCSize = 2;

u_int16 bigEndian16(u_int8 high, u_int8 low)
{
    return static_cast<u_int16>(high << 8 | low);
}

// The key state word travels least significant byte first.
u_int32 littleEndian(std::span<const u_int8> bytes)
{
    u_int32 value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

} // namespace

PanelMessage parsePanelPackage(std::span<const u_int8> package)
{
    if (package.size() < PackageHeaderSize) return UnexpectedMessage{0};
    const u_int8 type = package[PackageTypeOffset];
    const auto payload = package.subspan(PackageHeaderSize);
    switch (type) {
    case PowerUpPackageType:
        if (payload.size() < 3) break;
        return PowerUpMessage{payload[0],
                              static_cast<u_int16>(littleEndian(payload.subspan(1, 2)))};
    case KeyboardPackageType:
        if (payload.size() < 4) break;
        return KeyboardMessage{littleEndian(payload.first(4))};
    case WatchdogPackageType:
        return WatchdogMessage{};
    case FlashResponsePackageType:
        return FlashReplyMessage{{payload.begin(), payload.end()}};
    default:
        break;
    }
    return UnexpectedMessage{type};
}

std::optional<bool> flashBusyFromReply(const FlashReplyMessage& reply)
{
    if (reply.body.size() != 1) return std::nullopt;
    return reply.body[0] != 0;
}

std::optional<u_int8> flashSignatureFromReply(const FlashReplyMessage& reply)
{
    if (reply.body.size() != 1) return std::nullopt;
    return reply.body[0];
}

std::optional<u_int16> flashCRCFromReply(const FlashReplyMessage& reply)
{
    if (reply.body.size() != CRCSize) return std::nullopt;
    return bigEndian16(reply.body[0], reply.body[1]);
}

std::optional<std::vector<u_int8>> flashDataFromReply(const FlashReplyMessage& reply,
                                                      std::size_t requestedLength)
{
    if (reply.body.size() != requestedLength + CRCSize) return std::nullopt;
    const std::span<const u_int8> data(reply.body.data(), requestedLength);
    if (crc16(data) != bigEndian16(reply.body[requestedLength], reply.body[requestedLength + 1]))
        return std::nullopt;
    return std::vector<u_int8>(data.begin(), data.end());
}

} // namespace zop::host

#include "liveview/WebSocketFrames.h"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/detail/sha1.hpp>

#include <array>

namespace liveview {

namespace {

constexpr std::string_view handshakeGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::uint8_t finalFrame = 0x80;
constexpr std::uint8_t reservedBits = 0x70;
constexpr std::uint8_t masked = 0x80;
constexpr std::uint8_t twoByteLength = 126;
constexpr std::uint8_t eightByteLength = 127;

bool knownOpcode(std::uint8_t opcode)
{
    switch (static_cast<Opcode>(opcode)) {
    case Opcode::Text:
    case Opcode::Binary:
    case Opcode::Close:
    case Opcode::Ping:
    case Opcode::Pong:
        return true;
    case Opcode::Continuation:
        return false;
    }
    return false;
}

std::uint8_t byteAt(const std::string& bytes, std::size_t index)
{
    return static_cast<std::uint8_t>(bytes[index]);
}

} // namespace

std::string websocketAcceptKey(std::string_view clientKey)
{
    namespace detail = boost::beast::detail;
    detail::sha1_context context;
    detail::init(context);
    detail::update(context, clientKey.data(), clientKey.size());
    detail::update(context, handshakeGuid.data(), handshakeGuid.size());
    std::array<char, detail::sha1_context::digest_size> digest{};
    detail::finish(context, digest.data());
    std::string accept(detail::base64::encoded_size(digest.size()), '\0');
    accept.resize(detail::base64::encode(accept.data(), digest.data(), digest.size()));
    return accept;
}

std::string encodeFrame(Opcode opcode, std::string_view payload)
{
    std::string frame;
    frame.reserve(payload.size() + 10);
    frame += static_cast<char>(finalFrame | static_cast<std::uint8_t>(opcode));
    const std::uint64_t size = payload.size();
    if (size < twoByteLength) {
        frame += static_cast<char>(size);
    } else if (size <= 0xFFFF) {
        frame += static_cast<char>(twoByteLength);
        frame += static_cast<char>(size >> 8);
        frame += static_cast<char>(size & 0xFF);
    } else {
        frame += static_cast<char>(eightByteLength);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((size >> shift) & 0xFF);
    }
    frame.append(payload);
    return frame;
}

std::optional<Frame> FrameReader::next(std::string& error)
{
    if (pending.size() < 2) return std::nullopt;
    const std::uint8_t first = byteAt(pending, 0);
    const std::uint8_t second = byteAt(pending, 1);
    if ((first & finalFrame) == 0 || (first & reservedBits) != 0) {
        error = "fragmented or extended frame";
        return std::nullopt;
    }
    const std::uint8_t opcode = first & 0x0F;
    if (!knownOpcode(opcode)) {
        error = "unknown opcode " + std::to_string(opcode);
        return std::nullopt;
    }
    if ((second & masked) == 0) {
        error = "unmasked frame from the browser";
        return std::nullopt;
    }
    std::size_t header = 2;
    std::uint64_t size = second & 0x7F;
    if (size == twoByteLength || size == eightByteLength) {
        const std::size_t lengthBytes = size == twoByteLength ? 2 : 8;
        if (pending.size() < header + lengthBytes) return std::nullopt;
        size = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i)
            size = (size << 8) | byteAt(pending, header + i);
        header += lengthBytes;
    }
    if (size > maximumPayload) {
        error = "frame of " + std::to_string(size) + " bytes";
        return std::nullopt;
    }
    const std::size_t maskAt = header;
    header += 4;
    if (pending.size() < header + size) return std::nullopt;

    Frame frame{static_cast<Opcode>(opcode), pending.substr(header, size)};
    for (std::size_t i = 0; i < frame.payload.size(); ++i)
        frame.payload[i] =
            static_cast<char>(byteAt(frame.payload, i) ^ byteAt(pending, maskAt + i % 4));
    pending.erase(0, header + size);
    return frame;
}

} // namespace liveview

// The server's side of the WebSocket wire: the handshake's accept key,
// frames to the browser (never masked) and frames from it (always masked).
// Only what a page of ours sends is taken: whole text or binary messages of
// one frame, pings and the close; anything else is a protocol error that
// ends the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace liveview {

enum class Opcode : std::uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

// Sec-WebSocket-Accept for the browser's Sec-WebSocket-Key.
std::string websocketAcceptKey(std::string_view clientKey);

// One final frame carrying `payload`.
std::string encodeFrame(Opcode opcode, std::string_view payload);

struct Frame {
    Opcode opcode;
    std::string payload;
};

// Cuts the browser's bytes into frames and unmasks them.
class FrameReader {
public:
    // A page sends clicks and keys: anything larger is no page of ours.
    static constexpr std::size_t maximumPayload = 4096;

    void append(std::string_view bytes) { pending.append(bytes); }

    // The next whole frame; nothing while it is incomplete, or when the
    // bytes break the protocol (then `error` says how and the connection
    // must end).
    std::optional<Frame> next(std::string& error);

private:
    std::string pending;
};

} // namespace liveview

// Parsing of the packages the panel sends: power-up, keyboard, watchdog and
// the replies to flash commands.
#pragma once

#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "Package.h"

namespace zop::host {

struct PowerUpMessage {
    u_int8 version;
    u_int16 keys; // key state word at power-up
};

struct KeyboardMessage {
    u_int32 keys; // KeyboardBitTypes bits of the keys now held
};

struct WatchdogMessage {};

// A flash reply's body (from byte 4 on). Replies do not say which command
// they answer, and several share a layout, so the reader that knows the
// outstanding command decodes it with the functions below.
struct FlashReplyMessage {
    std::vector<u_int8> body;
};

// A package of a type the panel does not send, or too short for its type.
struct UnexpectedMessage {
    u_int8 type;
};

using PanelMessage = std::variant<PowerUpMessage, KeyboardMessage, WatchdogMessage,
                                  FlashReplyMessage, UnexpectedMessage>;

// `package` is one whole package, as cut by PackageStream.
PanelMessage parsePanelPackage(std::span<const u_int8> package);

// Decoders of a flash reply; nullopt when the body does not have the shape
// of the expected reply.
std::optional<bool> flashBusyFromReply(const FlashReplyMessage& reply);
std::optional<u_int8> flashSignatureFromReply(const FlashReplyMessage& reply);
std::optional<u_int16> flashCRCFromReply(const FlashReplyMessage& reply);
// The data of a read-data reply of `requestedLength` bytes; nullopt as well
// when the CRC it carries does not match the data.
std::optional<std::vector<u_int8>> flashDataFromReply(const FlashReplyMessage& reply,
                                                      std::size_t requestedLength);

} // namespace zop::host

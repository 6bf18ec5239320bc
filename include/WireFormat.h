// The wire catalogue: the frame every package starts with and the field
// layout of every package type, display sub-type and flash sub-command. The
// panel's transport, flash driver and decoder, the control conditions, the
// protocol checker and the host library take their frame constants from
// here; tools/wiregen turns the tables into the Wireshark dissector and the
// protocol reference (docs/protocol.md), so those never drift from the code.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "ZOPHeaders.h"

namespace wire {

// The frame: start byte, length of the whole package (header included), an
// id byte nobody reads, and the type.
constexpr u_int8 startByte = ZOPStartByte;
constexpr int startOffset = 0;
constexpr int lengthOffset = 1;
constexpr int idOffset = 2;
constexpr int typeOffset = 3;
constexpr int headerLength = 4;
// Display and flash packages name their sub-type right after the header.
constexpr int subTypeOffset = headerLength;
// The bare header is the smallest package; the length byte can state no more
// than 255.
constexpr int minimumLength = headerLength;
constexpr int maximumLength = 255;

// The id byte of every package the panel sends.
constexpr u_int8 panelPackageId = 0;
// The power-up package: the protocol version the panel speaks, and the four
// bytes that end it, always the same.
constexpr u_int8 protocolVersion = 2;
constexpr u_int8 powerUpFixedBytes[] = {0, 0, 1, 7};

// The panel's timing, which decides when a host may speak.
constexpr int tickMs = 50;
// Without key changes the watchdog goes out on every eighth tick.
constexpr int ticksPerWatchdog = 8;

enum class ByteOrder { single, bigEndian, littleEndian, bytes };

// One field of a layout. `size` 0 marks a run of bytes whose count another
// field (or the length byte) gives; `meaning` says which.
struct Field {
    std::string_view name;
    int offset;
    int size;
    ByteOrder order;
    std::string_view meaning;
};

enum class Direction { panelToHost, hostToPanel, none };

// How long a package of a layout is.
enum class LengthRule {
    fixed,      // always `length` bytes
    bySubType,  // the row of its sub-type says
    byField,    // a field counts the bytes that follow
    byCommand,  // a flash reply: the command it answers decides
    undeclared, // a type declared only: the panel knows no length
};

// The part of the panel that takes a package from the host or builds one
// for it: the protocol engine itself, or a device behind an interface of
// protocol/PanelPackages.h.
enum class Handler { engine, lcd, leds, flash, none };

// What a package does to the half-duplex turn.
enum class Turn {
    keeps,        // the sender keeps the turn
    handsToHost,  // the panel gives the turn to the host
    handsToPanel, // the host gives the turn back to the panel
};

struct Layout {
    int value;
    std::string_view name;      // the enumerator name, as the decoder prints it
    std::string_view shortName; // for the control channel and the reference
    Direction direction;
    LengthRule lengthRule;
    // The length in bytes where the rule is `fixed`, else 0.
    int length;
    Handler handledBy;
    Turn turn;
    std::span<const Field> fields;
    std::string_view meaning;
    // Where the length rule is `bySubType`: the rows of the sub-types.
    std::span<const Layout> subTypes = {};
};

namespace detail {
constexpr Field powerUpFields[] = {
    {.name = "version",
     .offset = 4,
     .size = 1,
     .order = ByteOrder::single,
     .meaning = "protocol version, 2"},
    {.name = "keys",
     .offset = 5,
     .size = 2,
     .order = ByteOrder::littleEndian,
     .meaning = "key state word at power-up, bits 0-15"},
    {.name = "fixed",
     .offset = 7,
     .size = 4,
     .order = ByteOrder::bytes,
     .meaning = "always 0, 0, 1, 7"},
};
constexpr Field keyboardFields[] = {
    {.name = "keys",
     .offset = 4,
     .size = 4,
     .order = ByteOrder::littleEndian,
     .meaning = "key state word: one bit per key held down"},
};
constexpr Field ledFields[] = {
    {.name = "ledId",
     .offset = 4,
     .size = 1,
     .order = ByteOrder::single,
     .meaning = "the LED (ids 0-6, 8 and 9; there is no 7)"},
    {.name = "ledAction",
     .offset = 5,
     .size = 1,
     .order = ByteOrder::single,
     .meaning = "0 switches off, any other value on"},
};
constexpr Field subTypeField[] = {
    {.name = "subType",
     .offset = 4,
     .size = 1,
     .order = ByteOrder::single,
     .meaning = "the sub-type or sub-command"},
};

constexpr Field pixelFields[] = {
    {.name = "column",
     .offset = 5,
     .size = 1,
     .order = ByteOrder::single,
     .meaning = "first LCD column written (0-127)"},
    {.name = "bank",
     .offset = 6,
     .size = 1,
     .order = ByteOrder::single,
     .meaning = "four LCD rows, 4*bank to 4*bank+3 (0-19)"},
    {.name = "numPixels",
     .offset = 7,
     .size = 1,
     .order = ByteOrder::single,
     .meaning = "sets the number of data bytes: numPixels / 2, rounded down"},
    {.name = "data",
     .offset = 8,
     .size = 0,
     .order = ByteOrder::bytes,
     .meaning = "numPixels / 2 pixel bytes"},
};
constexpr Field contrastFields[] = {
    {.name = "contrast",
     .offset = 5,
     .size = 1,
     .order = ByteOrder::single,
     .meaning = "the new contrast (0-7)"},
};
constexpr Field powerUpResponseFields[] = {
    {.name = "doShowAnimation",
     .offset = 5,
     .size = 1,
     .order = ByteOrder::single,
     .meaning = "not 0: play the start-up animation"},
};

constexpr Field pageProgramFields[] = {
    {.name = "len",
     .offset = 5,
     .size = 1,
     .order = ByteOrder::single,
     .meaning = "3 + the number of data bytes"},
    {.name = "addr",
     .offset = 6,
     .size = 3,
     .order = ByteOrder::bigEndian,
     .meaning = "first address"},
    {.name = "data",
     .offset = 9,
     .size = 0,
     .order = ByteOrder::bytes,
     .meaning = "len - 3 bytes for consecutive addresses"},
};
constexpr Field sectorEraseFields[] = {
    {.name = "addr",
     .offset = 5,
     .size = 3,
     .order = ByteOrder::bigEndian,
     .meaning = "an address inside the sector"},
};
constexpr Field readDataFields[] = {
    {.name = "len",
     .offset = 5,
     .size = 1,
     .order = ByteOrder::single,
     .meaning = "bytes to read (0-249)"},
    {.name = "addr",
     .offset = 6,
     .size = 3,
     .order = ByteOrder::bigEndian,
     .meaning = "first address"},
};
constexpr Field crcFields[] = {
    {.name = "len",
     .offset = 5,
     .size = 1,
     .order = ByteOrder::single,
     .meaning = "bytes to check (0-255)"},
    {.name = "addr",
     .offset = 6,
     .size = 3,
     .order = ByteOrder::bigEndian,
     .meaning = "first address"},
};
constexpr Field crcExtFields[] = {
    {.name = "len",
     .offset = 5,
     .size = 3,
     .order = ByteOrder::bigEndian,
     .meaning = "bytes to check, 24 bits"},
    {.name = "addr",
     .offset = 8,
     .size = 3,
     .order = ByteOrder::bigEndian,
     .meaning = "first address"},
};

constexpr Field statusReplyFields[] = {
    {.name = "status",
     .offset = 4,
     .size = 1,
     .order = ByteOrder::single,
     .meaning = "1 busy, 0 ready"},
};
constexpr Field signatureReplyFields[] = {
    {.name = "signature",
     .offset = 4,
     .size = 1,
     .order = ByteOrder::single,
     .meaning = "always 0x10"},
};
constexpr Field readDataReplyFields[] = {
    {.name = "data",
     .offset = 4,
     .size = 0,
     .order = ByteOrder::bytes,
     .meaning = "the len bytes read, in address order"},
    {.name = "crc",
     .offset = -2,
     .size = 2,
     .order = ByteOrder::bigEndian,
     .meaning = "CRC-16 of the data (the last two bytes)"},
};
constexpr Field crcReplyFields[] = {
    {.name = "crc",
     .offset = 4,
     .size = 2,
     .order = ByteOrder::bigEndian,
     .meaning = "CRC-16 of the range"},
};
} // namespace detail

// Sub-types of a display package. The panel models the graphic LCD, so
// sub-type 1 is always pixel octets.
constexpr Layout displaySubTypes[] = {
    {
        .value = BWPixelQuartetPackageType,
        .name = "BWPixelQuartetPackageType",
        .shortName = "BWPixelQuartet",
        .direction = Direction::hostToPanel,
        .lengthRule = LengthRule::byField,
        .length = 0,
        .handledBy = Handler::lcd,
        .turn = Turn::keeps,
        .fields = detail::pixelFields,
        .meaning = "one bit per pixel: bits 0-3 the column, bits 4-7 the next; bit 0 the top row",
    },
    {
        .value = ColorPixelOctetPackageType,
        .name = "ColorPixelOctetPackageType",
        .shortName = "ColorPixelOctet",
        .direction = Direction::hostToPanel,
        .lengthRule = LengthRule::byField,
        .length = 0,
        .handledBy = Handler::lcd,
        .turn = Turn::keeps,
        .fields = detail::pixelFields,
        .meaning = "two bits (grey 0-3) per pixel, bits 0-1 the top row; one column per byte",
    },
    {
        .value = ClearPackageType,
        .name = "ClearPackageType",
        .shortName = "Clear",
        .direction = Direction::hostToPanel,
        .lengthRule = LengthRule::fixed,
        .length = ClearPackageLength,
        .handledBy = Handler::lcd,
        .turn = Turn::keeps,
        .fields = {},
        .meaning = "clears the LCD",
    },
    {
        .value = ContrastPackageType,
        .name = "ContrastPackageType",
        .shortName = "Contrast",
        .direction = Direction::hostToPanel,
        .lengthRule = LengthRule::fixed,
        .length = ContrastPackageLength,
        .handledBy = Handler::lcd,
        .turn = Turn::keeps,
        .fields = detail::contrastFields,
        .meaning = "sets the contrast",
    },
    {
        .value = PowerUpResponsePackageType,
        .name = "PowerUpResponsePackageType",
        .shortName = "PowerUpResponse",
        .direction = Direction::hostToPanel,
        .lengthRule = LengthRule::fixed,
        .length = PowerUpResponsePackageLength,
        .handledBy = Handler::lcd,
        .turn = Turn::keeps,
        .fields = detail::powerUpResponseFields,
        .meaning = "answers the power-up package",
    },
};

constexpr Layout flashSubCommands[] = {
    {
        .value = FlashReadStatusPackageType,
        .name = "FlashReadStatusPackageType",
        .shortName = "ReadStatus",
        .direction = Direction::hostToPanel,
        .lengthRule = LengthRule::fixed,
        .length = 5,
        .handledBy = Handler::flash,
        .turn = Turn::keeps,
        .fields = {},
        .meaning = "reply: 5 bytes, the status",
    },
    {
        .value = FlashReadSignaturePackageType,
        .name = "FlashReadSignaturePackageType",
        .shortName = "ReadSignature",
        .direction = Direction::hostToPanel,
        .lengthRule = LengthRule::fixed,
        .length = 5,
        .handledBy = Handler::flash,
        .turn = Turn::keeps,
        .fields = {},
        .meaning = "reply: 5 bytes, the signature",
    },
    {
        .value = FlashBulkErasePackageType,
        .name = "FlashBulkErasePackageType",
        .shortName = "BulkErase",
        .direction = Direction::hostToPanel,
        .lengthRule = LengthRule::fixed,
        .length = 5,
        .handledBy = Handler::flash,
        .turn = Turn::keeps,
        .fields = {},
        .meaning = "erases the whole flash; no reply",
    },
    {
        .value = FlashPageProgramPackageType,
        .name = "FlashPageProgramPackageType",
        .shortName = "PageProgram",
        .direction = Direction::hostToPanel,
        .lengthRule = LengthRule::byField,
        .length = 0,
        .handledBy = Handler::flash,
        .turn = Turn::keeps,
        .fields = detail::pageProgramFields,
        .meaning = "clears bits within one 256-byte page; no reply",
    },
    {
        .value = FlashSectorErasePackageType,
        .name = "FlashSectorErasePackageType",
        .shortName = "SectorErase",
        .direction = Direction::hostToPanel,
        .lengthRule = LengthRule::fixed,
        .length = 8,
        .handledBy = Handler::flash,
        .turn = Turn::keeps,
        .fields = detail::sectorEraseFields,
        .meaning = "erases the 32 KiB sector holding addr; no reply",
    },
    {
        .value = FlashReadDataPackageType,
        .name = "FlashReadDataPackageType",
        .shortName = "ReadData",
        .direction = Direction::hostToPanel,
        .lengthRule = LengthRule::fixed,
        .length = 9,
        .handledBy = Handler::flash,
        .turn = Turn::keeps,
        .fields = detail::readDataFields,
        .meaning = "reply: len + 6 bytes, the data and their CRC",
    },
    {
        .value = FlashCalculateCRCPackageType,
        .name = "FlashCalculateCRCPackageType",
        .shortName = "CalculateCRC",
        .direction = Direction::hostToPanel,
        .lengthRule = LengthRule::fixed,
        .length = 9,
        .handledBy = Handler::flash,
        .turn = Turn::keeps,
        .fields = detail::crcFields,
        .meaning = "reply: 6 bytes, the CRC",
    },
    {
        .value = FlashCalculateCRCExtPackageType,
        .name = "FlashCalculateCRCExtPackageType",
        .shortName = "CalculateCRCExt",
        .direction = Direction::hostToPanel,
        .lengthRule = LengthRule::fixed,
        .length = 11,
        .handledBy = Handler::flash,
        .turn = Turn::keeps,
        .fields = detail::crcExtFields,
        .meaning = "reply: 6 bytes, the CRC",
    },
};

constexpr Layout packageTypes[] = {
    {
        .value = PowerUpPackageType,
        .name = "PowerUpPackageType",
        .shortName = "PowerUp",
        .direction = Direction::panelToHost,
        .lengthRule = LengthRule::fixed,
        .length = PowerUpPackageLength,
        .handledBy = Handler::engine,
        .turn = Turn::handsToHost,
        .fields = detail::powerUpFields,
        .meaning = "sent when the link comes up; gives the turn to the host",
    },
    {
        .value = KeyboardPackageType,
        .name = "KeyboardPackageType",
        .shortName = "Keyboard",
        .direction = Direction::panelToHost,
        .lengthRule = LengthRule::fixed,
        .length = KeyboardPackageLength,
        .handledBy = Handler::engine,
        .turn = Turn::keeps,
        .fields = detail::keyboardFields,
        .meaning = "one per queued change of the key state; the panel keeps the turn",
    },
    {
        .value = WatchdogPackageType,
        .name = "WatchdogPackageType",
        .shortName = "Watchdog",
        .direction = Direction::panelToHost,
        .lengthRule = LengthRule::fixed,
        .length = WatchdogPackageLength,
        .handledBy = Handler::engine,
        .turn = Turn::handsToHost,
        .fields = {},
        .meaning = "the header alone; gives the turn to the host",
    },
    {
        .value = LEDPackageType,
        .name = "LEDPackageType",
        .shortName = "LED",
        .direction = Direction::hostToPanel,
        .lengthRule = LengthRule::fixed,
        .length = LEDPackageLength,
        .handledBy = Handler::leds,
        .turn = Turn::keeps,
        .fields = detail::ledFields,
        .meaning = "switches one LED",
    },
    {
        .value = DisplayPackageType,
        .name = "DisplayPackageType",
        .shortName = "Display",
        .direction = Direction::hostToPanel,
        .lengthRule = LengthRule::bySubType,
        .length = 0,
        .handledBy = Handler::lcd,
        .turn = Turn::keeps,
        .fields = detail::subTypeField,
        .meaning = "draws on the LCD, clears it, sets the contrast or answers the power-up",
        .subTypes = displaySubTypes,
    },
    {
        .value = AcknowledgePackageType,
        .name = "AcknowledgePackageType",
        .shortName = "Acknowledge",
        .direction = Direction::hostToPanel,
        .lengthRule = LengthRule::fixed,
        .length = AcknowledgePackageLength,
        .handledBy = Handler::engine,
        .turn = Turn::handsToPanel,
        .fields = {},
        .meaning = "the header alone; gives the turn back to the panel",
    },
    {
        .value = FlashPackageType,
        .name = "FlashPackageType",
        .shortName = "Flash",
        .direction = Direction::hostToPanel,
        .lengthRule = LengthRule::bySubType,
        .length = 0,
        .handledBy = Handler::flash,
        .turn = Turn::handsToPanel,
        .fields = detail::subTypeField,
        .meaning = "a flash command; gives the turn back to the panel before it runs",
        .subTypes = flashSubCommands,
    },
    {
        .value = FlashResponsePackageType,
        .name = "FlashResponsePackageType",
        .shortName = "FlashResponse",
        .direction = Direction::panelToHost,
        .lengthRule = LengthRule::byCommand,
        .length = 0,
        .handledBy = Handler::flash,
        .turn = Turn::keeps,
        .fields = {},
        .meaning = "the reply to a flash command; its length tells which",
    },
    {
        .value = JumpToBoot,
        .name = "JumpToBoot",
        .shortName = "JumpToBoot",
        .direction = Direction::none,
        .lengthRule = LengthRule::undeclared,
        .length = 0,
        .handledBy = Handler::none,
        .turn = Turn::keeps,
        .fields = {},
        .meaning = "declared only",
    },
    {
        .value = WatchSettingsPackageType,
        .name = "WatchSettingsPackageType",
        .shortName = "WatchSettings",
        .direction = Direction::none,
        .lengthRule = LengthRule::undeclared,
        .length = 0,
        .handledBy = Handler::none,
        .turn = Turn::keeps,
        .fields = {},
        .meaning = "declared only",
    },
    {
        .value = EepromPackageType,
        .name = "EepromPackageType",
        .shortName = "Eeprom",
        .direction = Direction::none,
        .lengthRule = LengthRule::undeclared,
        .length = 0,
        .handledBy = Handler::none,
        .turn = Turn::keeps,
        .fields = {},
        .meaning = "declared only",
    },
    {
        .value = LCDOnOffPackageType,
        .name = "LCDOnOffPackageType",
        .shortName = "LCDOnOff",
        .direction = Direction::none,
        .lengthRule = LengthRule::undeclared,
        .length = 0,
        .handledBy = Handler::none,
        .turn = Turn::keeps,
        .fields = {},
        .meaning = "declared only",
    },
};

// A nibble of one-bit pixels widened into a quartet of grey levels: bit k
// becomes the two bits 2k and 2k + 1, so a set bit is level 3 and a clear
// bit 0.
constexpr std::array<u_int8, 16> oneBitQuartets = [] {
    std::array<u_int8, 16> quartets{};
    for (int nibble = 0; nibble < 16; ++nibble)
        for (int bit = 0; bit < 4; ++bit)
            if ((nibble >> bit) & 1) quartets[nibble] |= static_cast<u_int8>(3 << (2 * bit));
    return quartets;
}();

// Flash replies carry no sub-type: the length tells them apart.
constexpr int statusReplyLength = headerLength + 1;
constexpr int crcReplyLength = headerLength + 2;
constexpr u_int8 flashSignature = 0x10;
// The longest read whose reply still fits one package.
constexpr int maxReadDataLength = maximumLength - crcReplyLength;

constexpr Layout flashReplies[] = {
    {
        .value = 0,
        .name = "status",
        .shortName = "Status",
        .direction = Direction::panelToHost,
        .lengthRule = LengthRule::fixed,
        .length = statusReplyLength,
        .handledBy = Handler::flash,
        .turn = Turn::keeps,
        .fields = detail::statusReplyFields,
        .meaning = "answers FlashReadStatusPackageType",
    },
    {
        .value = 1,
        .name = "signature",
        .shortName = "Signature",
        .direction = Direction::panelToHost,
        .lengthRule = LengthRule::fixed,
        .length = statusReplyLength,
        .handledBy = Handler::flash,
        .turn = Turn::keeps,
        .fields = detail::signatureReplyFields,
        .meaning = "answers FlashReadSignaturePackageType",
    },
    {
        .value = 5,
        .name = "read data",
        .shortName = "ReadData",
        .direction = Direction::panelToHost,
        .lengthRule = LengthRule::byCommand,
        .length = 0,
        .handledBy = Handler::flash,
        .turn = Turn::keeps,
        .fields = detail::readDataReplyFields,
        .meaning = "answers FlashReadDataPackageType: len + 6 bytes",
    },
    {
        .value = 6,
        .name = "CRC",
        .shortName = "CRC",
        .direction = Direction::panelToHost,
        .lengthRule = LengthRule::fixed,
        .length = crcReplyLength,
        .handledBy = Handler::flash,
        .turn = Turn::keeps,
        .fields = detail::crcReplyFields,
        .meaning = "answers FlashCalculateCRCPackageType and FlashCalculateCRCExtPackageType",
    },
};

// A row's facts agree: a fixed length is given and nothing else is, a type
// declared only has no direction, length or handler, and exactly the types
// whose sub-type decides their length have sub-types.
constexpr bool rowsAgree(std::span<const Layout> table)
{
    for (const Layout& layout : table) {
        if ((layout.lengthRule == LengthRule::fixed) != (layout.length > 0)) return false;
        const bool declaredOnly = layout.direction == Direction::none;
        if (declaredOnly != (layout.lengthRule == LengthRule::undeclared)) return false;
        if (declaredOnly != (layout.handledBy == Handler::none)) return false;
        if ((layout.lengthRule == LengthRule::bySubType) == layout.subTypes.empty()) return false;
    }
    return true;
}
static_assert(rowsAgree(packageTypes) && rowsAgree(displaySubTypes) &&
              rowsAgree(flashSubCommands) && rowsAgree(flashReplies));

// What the receive path asks of every package's type, by type value, so
// that asking costs one look-up instead of a walk through the table.
struct TypeFacts {
    bool acceptedFromHost = false;
    bool handsTurnToPanel = false;
};
inline constexpr std::array<TypeFacts, 256> typeFacts = [] {
    std::array<TypeFacts, 256> facts{};
    for (const Layout& layout : packageTypes)
        facts[layout.value] = {layout.direction == Direction::hostToPanel,
                               layout.turn == Turn::handsToPanel};
    return facts;
}();

// The panel ends its program on a package from the host of any other type.
constexpr bool acceptedFromHost(int type)
{
    return type >= 0 && type < 256 && typeFacts[type].acceptedFromHost;
}

// A package whose type the panel hands the turn back on.
constexpr bool handsTurnToPanel(int type)
{
    return type >= 0 && type < 256 && typeFacts[type].handsTurnToPanel;
}

constexpr const Layout* find(std::span<const Layout> table, int value)
{
    for (const Layout& layout : table)
        if (layout.value == value) return &layout;
    return nullptr;
}

// The rows of a type's sub-types, for a type whose length its sub-type
// decides; none for any other.
constexpr std::span<const Layout> subTypesOf(int type)
{
    const Layout* layout = find(packageTypes, type);
    return layout != nullptr ? layout->subTypes : std::span<const Layout>{};
}

// Lookups for code that reads a known package by its layout; used in
// constant expressions, where a missing entry fails the build.
constexpr const Layout& layoutOf(std::span<const Layout> table, int value)
{
    for (const Layout& layout : table)
        if (layout.value == value) return layout;
    throw "no such layout";
}

constexpr const Field& fieldOf(const Layout& layout, std::string_view name)
{
    for (const Field& field : layout.fields)
        if (field.name == name) return field;
    throw "no such field";
}

static_assert(std::ssize(powerUpFixedBytes) ==
              fieldOf(layoutOf(packageTypes, PowerUpPackageType), "fixed").size);

} // namespace wire

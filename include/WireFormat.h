// The wire catalogue: the frame every package starts with and the field
// layout of every package type, display sub-type and flash sub-command. The
// panel's transport, flash driver and decoder, the control conditions, the
// protocol checker and the host library take their frame constants from
// here; tools/wiregen turns the tables into the Wireshark dissector and the
// protocol reference (docs/protocol.md), so those never drift from the code.
#pragma once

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

struct Layout {
    int value;
    std::string_view name;      // the enumerator name, as the decoder prints it
    std::string_view shortName; // for the control channel and the reference
    Direction direction;
    // Fixed length in bytes, or 0 where a field decides it.
    int length;
    std::span<const Field> fields;
    std::string_view meaning;
};

namespace detail {
constexpr Field powerUpFields[] = {
    {"version", 4, 1, ByteOrder::single, "protocol version, 2"},
    {"keys", 5, 2, ByteOrder::littleEndian, "key state word at power-up, bits 0-15"},
    {"fixed", 7, 4, ByteOrder::bytes, "always 0, 0, 1, 7"},
};
constexpr Field keyboardFields[] = {
    {"keys", 4, 4, ByteOrder::littleEndian, "key state word: one bit per key held down"},
};
constexpr Field ledFields[] = {
    {"ledId", 4, 1, ByteOrder::single, "the LED (ids 0-6, 8 and 9; there is no 7)"},
    {"ledAction", 5, 1, ByteOrder::single, "0 switches off, any other value on"},
};
constexpr Field subTypeField[] = {
    {"subType", 4, 1, ByteOrder::single, "the sub-type or sub-command"},
};

constexpr Field pixelFields[] = {
    {"column", 5, 1, ByteOrder::single, "first LCD column written (0-127)"},
    {"bank", 6, 1, ByteOrder::single, "four LCD rows, 4*bank to 4*bank+3 (0-19)"},
    {"numPixels", 7, 1, ByteOrder::single,
     "sets the number of data bytes: numPixels / 2, rounded down"},
    {"data", 8, 0, ByteOrder::bytes, "numPixels / 2 pixel bytes"},
};
constexpr Field contrastFields[] = {
    {"contrast", 5, 1, ByteOrder::single, "the new contrast (0-7)"},
};
constexpr Field powerUpResponseFields[] = {
    {"doShowAnimation", 5, 1, ByteOrder::single, "not 0: play the start-up animation"},
};

constexpr Field pageProgramFields[] = {
    {"len", 5, 1, ByteOrder::single, "3 + the number of data bytes"},
    {"addr", 6, 3, ByteOrder::bigEndian, "first address"},
    {"data", 9, 0, ByteOrder::bytes, "len - 3 bytes for consecutive addresses"},
};
constexpr Field sectorEraseFields[] = {
    {"addr", 5, 3, ByteOrder::bigEndian, "an address inside the sector"},
};
constexpr Field readDataFields[] = {
    {"len", 5, 1, ByteOrder::single, "bytes to read (0-249)"},
    {"addr", 6, 3, ByteOrder::bigEndian, "first address"},
};
constexpr Field crcFields[] = {
    {"len", 5, 1, ByteOrder::single, "bytes to check (0-255)"},
    {"addr", 6, 3, ByteOrder::bigEndian, "first address"},
};
constexpr Field crcExtFields[] = {
    {"len", 5, 3, ByteOrder::bigEndian, "bytes to check, 24 bits"},
    {"addr", 8, 3, ByteOrder::bigEndian, "first address"},
};

constexpr Field statusReplyFields[] = {
    {"status", 4, 1, ByteOrder::single, "1 busy, 0 ready"},
};
constexpr Field signatureReplyFields[] = {
    {"signature", 4, 1, ByteOrder::single, "always 0x10"},
};
constexpr Field readDataReplyFields[] = {
    {"data", 4, 0, ByteOrder::bytes, "the len bytes read, in address order"},
    {"crc", -2, 2, ByteOrder::bigEndian, "CRC-16 of the data (the last two bytes)"},
};
constexpr Field crcReplyFields[] = {
    {"crc", 4, 2, ByteOrder::bigEndian, "CRC-16 of the range"},
};
} // namespace detail

constexpr Layout packageTypes[] = {
    {PowerUpPackageType, "PowerUpPackageType", "PowerUp", Direction::panelToHost,
     PowerUpPackageLength, detail::powerUpFields,
     "sent when the link comes up; gives the turn to the host"},
    {KeyboardPackageType, "KeyboardPackageType", "Keyboard", Direction::panelToHost,
     KeyboardPackageLength, detail::keyboardFields,
     "one per queued change of the key state; the panel keeps the turn"},
    {WatchdogPackageType,
     "WatchdogPackageType",
     "Watchdog",
     Direction::panelToHost,
     WatchdogPackageLength,
     {},
     "the header alone; gives the turn to the host"},
    {LEDPackageType, "LEDPackageType", "LED", Direction::hostToPanel, LEDPackageLength,
     detail::ledFields, "switches one LED"},
    {DisplayPackageType, "DisplayPackageType", "Display", Direction::hostToPanel, 0,
     detail::subTypeField,
     "draws on the LCD, clears it, sets the contrast or answers the power-up"},
    {AcknowledgePackageType,
     "AcknowledgePackageType",
     "Acknowledge",
     Direction::hostToPanel,
     AcknowledgePackageLength,
     {},
     "the header alone; gives the turn back to the panel"},
    {FlashPackageType, "FlashPackageType", "Flash", Direction::hostToPanel, 0, detail::subTypeField,
     "a flash command; gives the turn back to the panel before it runs"},
    {FlashResponsePackageType,
     "FlashResponsePackageType",
     "FlashResponse",
     Direction::panelToHost,
     0,
     {},
     "the reply to a flash command; its length tells which"},
    {JumpToBoot, "JumpToBoot", "JumpToBoot", Direction::none, 0, {}, "declared only"},
    {WatchSettingsPackageType,
     "WatchSettingsPackageType",
     "WatchSettings",
     Direction::none,
     0,
     {},
     "declared only"},
    {EepromPackageType, "EepromPackageType", "Eeprom", Direction::none, 0, {}, "declared only"},
    {LCDOnOffPackageType,
     "LCDOnOffPackageType",
     "LCDOnOff",
     Direction::none,
     0,
     {},
     "declared only"},
};

// Sub-types of a display package. The panel models the graphic LCD, so
// sub-type 1 is always pixel octets.
constexpr Layout displaySubTypes[] = {
    {BWPixelQuartetPackageType, "BWPixelQuartetPackageType", "BWPixelQuartet",
     Direction::hostToPanel, 0, detail::pixelFields,
     "one bit per pixel: bits 0-3 the column, bits 4-7 the next; bit 0 the top row"},
    {ColorPixelOctetPackageType, "ColorPixelOctetPackageType", "ColorPixelOctet",
     Direction::hostToPanel, 0, detail::pixelFields,
     "two bits (grey 0-3) per pixel, bits 0-1 the top row; one column per byte"},
    {ClearPackageType,
     "ClearPackageType",
     "Clear",
     Direction::hostToPanel,
     ClearPackageLength,
     {},
     "clears the LCD"},
    {ContrastPackageType, "ContrastPackageType", "Contrast", Direction::hostToPanel,
     ContrastPackageLength, detail::contrastFields, "sets the contrast"},
    {PowerUpResponsePackageType, "PowerUpResponsePackageType", "PowerUpResponse",
     Direction::hostToPanel, PowerUpResponsePackageLength, detail::powerUpResponseFields,
     "answers the power-up package"},
};

constexpr Layout flashSubCommands[] = {
    {FlashReadStatusPackageType,
     "FlashReadStatusPackageType",
     "ReadStatus",
     Direction::hostToPanel,
     5,
     {},
     "reply: 5 bytes, the status"},
    {FlashReadSignaturePackageType,
     "FlashReadSignaturePackageType",
     "ReadSignature",
     Direction::hostToPanel,
     5,
     {},
     "reply: 5 bytes, the signature"},
    {FlashBulkErasePackageType,
     "FlashBulkErasePackageType",
     "BulkErase",
     Direction::hostToPanel,
     5,
     {},
     "erases the whole flash; no reply"},
    {FlashPageProgramPackageType, "FlashPageProgramPackageType", "PageProgram",
     Direction::hostToPanel, 0, detail::pageProgramFields,
     "clears bits within one 256-byte page; no reply"},
    {FlashSectorErasePackageType, "FlashSectorErasePackageType", "SectorErase",
     Direction::hostToPanel, 8, detail::sectorEraseFields,
     "erases the 32 KiB sector holding addr; no reply"},
    {FlashReadDataPackageType, "FlashReadDataPackageType", "ReadData", Direction::hostToPanel, 9,
     detail::readDataFields, "reply: len + 6 bytes, the data and their CRC"},
    {FlashCalculateCRCPackageType, "FlashCalculateCRCPackageType", "CalculateCRC",
     Direction::hostToPanel, 9, detail::crcFields, "reply: 6 bytes, the CRC"},
    {FlashCalculateCRCExtPackageType, "FlashCalculateCRCExtPackageType", "CalculateCRCExt",
     Direction::hostToPanel, 11, detail::crcExtFields, "reply: 6 bytes, the CRC"},
};

// Flash replies carry no sub-type: the length tells them apart.
constexpr int statusReplyLength = headerLength + 1;
constexpr int crcReplyLength = headerLength + 2;
constexpr u_int8 flashSignature = 0x10;
// The longest read whose reply still fits one package.
constexpr int maxReadDataLength = maximumLength - crcReplyLength;

constexpr Layout flashReplies[] = {
    {0, "status", "Status", Direction::panelToHost, statusReplyLength, detail::statusReplyFields,
     "answers FlashReadStatusPackageType"},
    {1, "signature", "Signature", Direction::panelToHost, statusReplyLength,
     detail::signatureReplyFields, "answers FlashReadSignaturePackageType"},
    {5, "read data", "ReadData", Direction::panelToHost, 0, detail::readDataReplyFields,
     "answers FlashReadDataPackageType: len + 6 bytes"},
    {6, "CRC", "CRC", Direction::panelToHost, crcReplyLength, detail::crcReplyFields,
     "answers FlashCalculateCRCPackageType and FlashCalculateCRCExtPackageType"},
};

// The panel ends its program on a package from the host of any other type.
constexpr bool acceptedFromHost(int type)
{
    for (const Layout& layout : packageTypes)
        if (layout.value == type) return layout.direction == Direction::hostToPanel;
    return false;
}

// A package whose type the panel hands the turn back on.
constexpr bool handsTurnToPanel(int type)
{
    return type == AcknowledgePackageType || type == FlashPackageType;
}

constexpr const Layout* find(std::span<const Layout> table, int value)
{
    for (const Layout& layout : table)
        if (layout.value == value) return &layout;
    return nullptr;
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

} // namespace wire

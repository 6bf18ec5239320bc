#include "wire/PackageDecoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>

#include "WireFormat.h"
#include "panel/PanelDescription.h"
#include "wire/crc.h"

namespace {

using wire::crcReplyLength;
using wire::flashSignature;
using wire::headerLength;
using wire::statusReplyLength;
// The 128 KiB flash decodes the low 17 bits of a 24-bit address.
constexpr u_int32 effectiveAddressMask = 0x1FFFF;

// The fields the decoder reads, from the wire catalogue.
namespace field {
constexpr const wire::Layout& powerUp = wire::layoutOf(wire::packageTypes, PowerUpPackageType);
constexpr wire::Field version = wire::fieldOf(powerUp, "version");
constexpr wire::Field powerUpKeys = wire::fieldOf(powerUp, "keys");
constexpr wire::Field powerUpFixed = wire::fieldOf(powerUp, "fixed");
constexpr wire::Field keys =
    wire::fieldOf(wire::layoutOf(wire::packageTypes, KeyboardPackageType), "keys");
constexpr const wire::Layout& led = wire::layoutOf(wire::packageTypes, LEDPackageType);
constexpr wire::Field ledId = wire::fieldOf(led, "ledId");
constexpr wire::Field ledAction = wire::fieldOf(led, "ledAction");
constexpr wire::Field subType =
    wire::fieldOf(wire::layoutOf(wire::packageTypes, DisplayPackageType), "subType");
constexpr const wire::Layout& pixels =
    wire::layoutOf(wire::displaySubTypes, BWPixelQuartetPackageType);
constexpr wire::Field column = wire::fieldOf(pixels, "column");
constexpr wire::Field bank = wire::fieldOf(pixels, "bank");
constexpr wire::Field numPixels = wire::fieldOf(pixels, "numPixels");
constexpr wire::Field pixelData = wire::fieldOf(pixels, "data");
constexpr wire::Field contrast =
    wire::fieldOf(wire::layoutOf(wire::displaySubTypes, ContrastPackageType), "contrast");
constexpr wire::Field showAnimation = wire::fieldOf(
    wire::layoutOf(wire::displaySubTypes, PowerUpResponsePackageType), "doShowAnimation");
constexpr const wire::Layout& pageProgram =
    wire::layoutOf(wire::flashSubCommands, FlashPageProgramPackageType);
constexpr wire::Field programLength = wire::fieldOf(pageProgram, "len");
constexpr wire::Field programAddress = wire::fieldOf(pageProgram, "addr");
constexpr wire::Field programData = wire::fieldOf(pageProgram, "data");
constexpr wire::Field sectorAddress =
    wire::fieldOf(wire::layoutOf(wire::flashSubCommands, FlashSectorErasePackageType), "addr");
// Read data and CRC share their layout.
constexpr const wire::Layout& readData =
    wire::layoutOf(wire::flashSubCommands, FlashReadDataPackageType);
constexpr wire::Field readLength = wire::fieldOf(readData, "len");
constexpr wire::Field readAddress = wire::fieldOf(readData, "addr");
constexpr const wire::Layout& crcExt =
    wire::layoutOf(wire::flashSubCommands, FlashCalculateCRCExtPackageType);
constexpr wire::Field crcExtLength = wire::fieldOf(crcExt, "len");
constexpr wire::Field crcExtAddress = wire::fieldOf(crcExt, "addr");
constexpr wire::Field replyByte =
    wire::fieldOf(wire::layoutOf(wire::flashReplies, FlashReadStatusPackageType), "status");
constexpr wire::Field replyCrc =
    wire::fieldOf(wire::layoutOf(wire::flashReplies, FlashCalculateCRCPackageType), "crc");
static_assert(wire::fieldOf(wire::layoutOf(wire::flashSubCommands, FlashCalculateCRCPackageType),
                            "addr")
                  .offset == readAddress.offset);
} // namespace field

__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...)
{
    char text[64];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

template <typename Enum> struct Name {
    Enum value;
    const char* name;
};

template <typename Enum, std::size_t N>
std::string nameOf(const Name<Enum> (&names)[N], int value, const char* unknownPattern)
{
    for (const Name<Enum>& entry : names)
        if (entry.value == value) return entry.name;
    return format(unknownPattern, value);
}

// Type and sub-type names come from the wire catalogue.
std::string nameOf(std::span<const wire::Layout> table, int value, const char* unknownPattern)
{
    if (const wire::Layout* layout = wire::find(table, value)) return std::string(layout->name);
    return format(unknownPattern, value);
}

constexpr Name<int> flashStatusNames[] = {{0, "ready"}, {1, "busy"}};

// The keys held, most significant bit first (the order the word reads in
// hex); bits above the sixteen keys are shown as a number in front.
std::string pressedKeys(u_int32 word)
{
    std::string text;
    const auto add = [&text](const std::string& name) {
        if (!text.empty()) text += '+';
        text += name;
    };
    if (word > AllKeyboardBits) add(format("0x%X", word & ~static_cast<u_int32>(AllKeyboardBits)));
    // The short key names: the enumerator without "KeyboardBit".
    for (auto key = panel::keys.rbegin(); key != panel::keys.rend(); ++key)
        if ((word & static_cast<u_int32>(key->bit)) != 0) add(key->bitName);
    return text.empty() ? "NoKeyPressed" : text;
}

void append(std::string& text, const std::string& part)
{
    if (part.empty()) return;
    if (!text.empty()) text += ' ';
    text += part;
}

// Reads the fields of one package by offset, like the layout tables give
// them, and remembers how far the layout reached. Bytes the package does
// not hold read as 0; the caller then tells the package as short or
// truncated instead of showing those values.
class Decoder {
public:
    Decoder(std::span<const u_int8> package, int length, WireDirection direction)
        : bytes(package.first(std::min<std::size_t>(package.size(), length))), length(length),
          fromHost(direction == WireDirection::HostToPanel)
    {
    }

    std::string decode();

private:
    std::string payload(int type);
    std::string damage() const;
    std::string surplus() const;
    std::string powerUp();
    std::string keyboard();
    std::string led();
    std::string display();
    std::string pixels();
    std::string flashCommand();
    std::string flashAddress(const wire::Field& field);
    std::string flashReply();
    std::string flashReadData();

    std::span<const u_int8> range(int offset, int size);
    u_int32 bigEndian(int offset, int size);
    u_int32 littleEndian(int offset, int size);
    u_int32 value(const wire::Field& field)
    {
        return field.order == wire::ByteOrder::littleEndian ? littleEndian(field.offset, field.size)
                                                            : bigEndian(field.offset, field.size);
    }
    void takeRest() { reached = std::max(reached, length); }

    std::span<const u_int8> bytes;
    int length;
    bool fromHost;
    int reached = headerLength;
    bool endsPanelProgram = false;
};

std::span<const u_int8> Decoder::range(int offset, int size)
{
    reached = std::max(reached, offset + size);
    const int available = std::clamp(static_cast<int>(bytes.size()) - offset, 0, size);
    return bytes.subspan(std::min<std::size_t>(offset, bytes.size()), available);
}

u_int32 Decoder::bigEndian(int offset, int size)
{
    const std::span<const u_int8> field = range(offset, size);
    if (static_cast<int>(field.size()) < size) return 0;
    u_int32 value = 0;
    for (u_int8 b : field)
        value = value << 8 | b;
    return value;
}

u_int32 Decoder::littleEndian(int offset, int size)
{
    const std::span<const u_int8> field = range(offset, size);
    if (static_cast<int>(field.size()) < size) return 0;
    u_int32 value = 0;
    for (auto b = field.rbegin(); b != field.rend(); ++b)
        value = value << 8 | *b;
    return value;
}

std::string Decoder::decode()
{
    const int type = bytes[wire::typeOffset];
    endsPanelProgram = !wire::acceptedFromHost(type);
    std::string text = nameOf(wire::packageTypes, type, "type %d");
    const std::string details = payload(type);
    const std::string damaged = damage();
    append(text, damaged.empty() ? details : damaged);
    append(text, surplus());
    if (fromHost && endsPanelProgram) append(text, "[ends the panel's program]");
    return text;
}

std::string Decoder::payload(int type)
{
    switch (type) {
    case PowerUpPackageType:
        return powerUp();
    case KeyboardPackageType:
        return keyboard();
    case WatchdogPackageType:
        return {};
    case LEDPackageType:
        return led();
    case DisplayPackageType:
        return display();
    case AcknowledgePackageType:
        return {};
    case FlashPackageType:
        return flashCommand();
    case FlashResponsePackageType:
        return flashReply();
    default:
        takeRest();
        return {};
    }
}

// Fields the package does not hold: their values would be made up.
std::string Decoder::damage() const
{
    if (reached > length) return "[short]";
    if (reached > static_cast<int>(bytes.size())) return "[truncated]";
    return {};
}

// Bytes the length byte counts but no field of the layout takes.
std::string Decoder::surplus() const
{
    if (reached >= length) return {};
    return format("[%d bytes beyond the layout]", length - reached);
}

std::string Decoder::powerUp()
{
    const int version = static_cast<int>(value(field::version));
    const std::string keys = pressedKeys(value(field::powerUpKeys));
    range(field::powerUpFixed.offset, field::powerUpFixed.size);
    return format("version %d ", version) + keys;
}

std::string Decoder::keyboard()
{
    return pressedKeys(value(field::keys));
}

std::string Decoder::led()
{
    const int id = static_cast<int>(value(field::ledId));
    const char* action = value(field::ledAction) == LEDOff ? "LEDOff" : "LEDOn";
    const panel::Led* shown = panel::ledOfId(id);
    return (shown ? std::string(shown->idName) : format("LED id %d", id)) + " " + action;
}

std::string Decoder::display()
{
    const int subType = static_cast<int>(value(field::subType));
    std::string text = nameOf(wire::displaySubTypes, subType, "sub-type %d");
    switch (subType) {
    case BWPixelQuartetPackageType:
    case ColorPixelOctetPackageType:
        append(text, pixels());
        break;
    case ClearPackageType:
        break;
    case ContrastPackageType:
        append(text, format("%u", value(field::contrast)));
        break;
    case PowerUpResponsePackageType:
        append(text, value(field::showAnimation) != 0 ? "animation" : "no animation");
        break;
    default:
        takeRest();
        endsPanelProgram = true;
        break;
    }
    return text;
}

std::string Decoder::pixels()
{
    const int column = static_cast<int>(value(field::column));
    const int bank = static_cast<int>(value(field::bank));
    const int numPixels = static_cast<int>(value(field::numPixels));
    range(field::pixelData.offset, numPixels / 2);
    return format("column %d bank %d numPixels %d", column, bank, numPixels);
}

std::string Decoder::flashCommand()
{
    const int subType = static_cast<int>(value(field::subType));
    std::string text = nameOf(wire::flashSubCommands, subType, "sub-type %d");
    switch (subType) {
    case FlashPageProgramPackageType: {
        // `len` counts the three address bytes and the data.
        const int dataLength =
            std::max(static_cast<int>(value(field::programLength)) - field::programAddress.size, 0);
        append(text, flashAddress(field::programAddress));
        range(field::programData.offset, dataLength);
        append(text, format("data %d", dataLength));
        break;
    }
    case FlashSectorErasePackageType:
        append(text, flashAddress(field::sectorAddress));
        break;
    case FlashReadDataPackageType:
    case FlashCalculateCRCPackageType:
        append(text, format("len %u", value(field::readLength)));
        append(text, flashAddress(field::readAddress));
        break;
    case FlashCalculateCRCExtPackageType:
        append(text, format("len %u", value(field::crcExtLength)));
        append(text, flashAddress(field::crcExtAddress));
        break;
    case FlashReadStatusPackageType:
    case FlashReadSignaturePackageType:
    case FlashBulkErasePackageType:
        break;
    default:
        takeRest();
        append(text, "(ignored by the panel)");
        break;
    }
    return text;
}

// The address the flash uses, then the 24 bits on the wire.
std::string Decoder::flashAddress(const wire::Field& field)
{
    const u_int32 address = value(field);
    return format("addr 0x%05X (24-bit 0x%06X)", address & effectiveAddressMask, address);
}

// A reply does not say which command it answers: its length tells.
std::string Decoder::flashReply()
{
    if (length == statusReplyLength) {
        const int status = static_cast<int>(value(field::replyByte));
        if (status == flashSignature) return format("signature 0x%02X", status);
        return "status " + nameOf(flashStatusNames, status, "%d");
    }
    if (length == crcReplyLength) return format("CRC 0x%04X", value(field::replyCrc));
    if (length > crcReplyLength) return flashReadData();
    return {};
}

// Read data carry their own CRC, so the reply can be checked on its own.
std::string Decoder::flashReadData()
{
    const int dataLength = length - crcReplyLength;
    const std::span<const u_int8> data = range(headerLength, dataLength);
    const u_int16 crc = static_cast<u_int16>(bigEndian(length - 2, 2));
    const u_int16 expected = calculateCRC(data.data(), data.size());
    const std::string check = crc == expected ? "✓" : format("✗ (expected 0x%04X)", expected);
    return format("data %d CRC 0x%04X ", dataLength, crc) + check;
}

} // namespace

std::string_view directionName(WireDirection direction)
{
    return direction == WireDirection::HostToPanel ? "host→panel" : "panel→host";
}

std::string hexBytes(std::span<const u_int8> bytes)
{
    std::string text;
    for (u_int8 b : bytes) {
        if (!text.empty()) text += ' ';
        text += format("%02X", b);
    }
    return text;
}

std::string decodePackage(std::span<const u_int8> package, WireDirection direction)
{
    if (package.size() <= wire::lengthOffset) return "[truncated]";
    const int length = package[wire::lengthOffset];
    if (length < headerLength) return format("[malformed: length %d]", length);
    if (package.size() < headerLength) return "[truncated]";
    return Decoder(package, length, direction).decode();
}

std::string describePackage(std::span<const u_int8> package, WireDirection direction)
{
    return std::string(directionName(direction)) + " " + hexBytes(package) + " | " +
           decodePackage(package, direction);
}

std::string packageKind(int type)
{
    const wire::Layout* layout = wire::find(wire::packageTypes, type);
    if (layout == nullptr) return "a package of type " + std::to_string(type);
    // "an" before a vowel and before an abbreviation read letter by letter
    // whose first letter sounds like one: "an LED", "an Eeprom", "a Display".
    const std::string_view name = layout->shortName;
    const bool spelledOut = name.size() > 1 && name[1] >= 'A' && name[1] <= 'Z';
    const bool vowelSound =
        std::string_view("AEIOU").find(name[0]) != std::string_view::npos ||
        (spelledOut && std::string_view("FHLMNRSX").find(name[0]) != std::string_view::npos);
    return std::string(vowelSound ? "an " : "a ") + std::string(name) + " package (type " +
           std::to_string(type) + ")";
}

// Writes the files that follow from the wire catalogue (include/WireFormat.h)
// and the panel description (panel/PanelDescription.h): the Wireshark
// dissector, from its template, and the protocol reference for host writers. With --check it
// compares instead of writing, so a test can tell when the committed copies are out of date.
//
//   wiregen TEMPLATE LUA MARKDOWN           write both files
//   wiregen --check TEMPLATE LUA MARKDOWN   exit 1 if either differs

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "WireFormat.h"
#include "panel/PanelDescription.h"

namespace {

using wire::ByteOrder;
using wire::Direction;
using wire::Field;
using wire::Layout;

std::string hexByte(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// One "    [value] = "name"," line per entry, as the dissector's value strings.
std::string luaNames(std::span<const Layout> table)
{
    std::string text;
    for (const Layout& layout : table) {
        if (!text.empty()) text += '\n';
        text +=
            "    [" + std::to_string(layout.value) + "] = \"" + std::string(layout.name) + "\",";
    }
    return text;
}

// "    Name = { field = { offset, size }, ... }," per layout that has fields.
std::string luaFieldLayouts()
{
    std::string text;
    const std::span<const Layout> tables[] = {wire::packageTypes, wire::displaySubTypes,
                                              wire::flashSubCommands, wire::flashReplies};
    for (std::span<const Layout> table : tables) {
        for (const Layout& layout : table) {
            if (layout.fields.empty()) continue;
            if (!text.empty()) text += '\n';
            std::string name(layout.name);
            if (table.data() == wire::flashReplies) name = std::string(layout.shortName) + "Reply";
            text += "    " + name + " = {";
            for (const Field& field : layout.fields)
                text += " " + std::string(field.name) + " = { " + std::to_string(field.offset) +
                        ", " + std::to_string(field.size) + " },";
            text.back() = ' ';
            text += "},";
        }
    }
    return text;
}

std::string luaAcceptedFromHost()
{
    std::string text;
    for (const Layout& layout : wire::packageTypes) {
        if (!wire::acceptedFromHost(layout.value)) continue;
        if (!text.empty()) text += ", ";
        text += "[" + std::to_string(layout.value) + "] = true";
    }
    return text;
}

void replaceAll(std::string& text, std::string_view placeholder, const std::string& value)
{
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

std::string dissector(std::string text)
{
    replaceAll(
        text, "@GENERATED_NOTE@",
        "-- Generated from include/WireFormat.h and tools/wireshark/zop.lua.in by\n"
        "-- tools/wiregen: edit those, then `cmake --build build --target refresh-generated`.");
    replaceAll(text, "@START_BYTE@", hexByte(wire::startByte));
    replaceAll(text, "@HEADER_LENGTH@", std::to_string(wire::headerLength));
    replaceAll(text, "@FLASH_SIGNATURE@", hexByte(wire::flashSignature));
    replaceAll(text, "@PACKAGE_TYPE_NAMES@", luaNames(wire::packageTypes));
    replaceAll(text, "@DISPLAY_SUBTYPE_NAMES@", luaNames(wire::displaySubTypes));
    replaceAll(text, "@FLASH_SUBTYPE_NAMES@", luaNames(wire::flashSubCommands));
    replaceAll(text, "@STATUS_REPLY_LENGTH@", std::to_string(wire::statusReplyLength));
    replaceAll(text, "@CRC_REPLY_LENGTH@", std::to_string(wire::crcReplyLength));
    replaceAll(text, "@ACCEPTED_FROM_HOST@", luaAcceptedFromHost());
    replaceAll(text, "@FIELD_LAYOUTS@", luaFieldLayouts());
    return text;
}

const char* orderText(ByteOrder order)
{
    switch (order) {
    case ByteOrder::single:
        return "byte";
    case ByteOrder::bigEndian:
        return "most significant first";
    case ByteOrder::littleEndian:
        return "least significant first";
    case ByteOrder::bytes:
        return "bytes";
    }
    return "";
}

const char* directionText(Direction direction)
{
    switch (direction) {
    case Direction::panelToHost:
        return "panel → host";
    case Direction::hostToPanel:
        return "host → panel";
    case Direction::none:
        return "neither (declared only)";
    }
    return "";
}

std::string lengthText(const Layout& layout)
{
    if (layout.direction == Direction::none) return "none defined";
    return layout.length > 0 ? std::to_string(layout.length) : "varies";
}

std::string offsetText(const Field& field)
{
    if (field.offset < 0) return "length " + std::to_string(field.offset);
    if (field.size == 0) return std::to_string(field.offset) + " …";
    if (field.size == 1) return std::to_string(field.offset);
    return std::to_string(field.offset) + "–" + std::to_string(field.offset + field.size - 1);
}

void fieldTable(std::ostream& out, std::span<const Field> fields, const char* none)
{
    if (fields.empty()) {
        out << none << "\n\n";
        return;
    }
    out << "| byte | field | size | order | meaning |\n|---|---|---|---|---|\n";
    for (const Field& field : fields) {
        out << "| " << offsetText(field) << " | `" << field.name << "` | "
            << (field.size > 0 ? std::to_string(field.size) : std::string("varies")) << " | "
            << orderText(field.order) << " | " << field.meaning << " |\n";
    }
    out << '\n';
}

void layoutSection(std::ostream& out, const char* heading, std::span<const Layout> table,
                   const char* none)
{
    for (const Layout& layout : table) {
        out << heading << ' ' << layout.value << " `" << layout.name << "`\n\n"
            << directionText(layout.direction) << ", length " << lengthText(layout) << ": "
            << layout.meaning << ".\n\n";
        if (layout.direction != Direction::none) fieldTable(out, layout.fields, none);
    }
}

// "Main Menu" for "Main\nMenu".
std::string oneLine(const char* printed)
{
    std::string text = printed;
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// Where an LED sits: above the key of its name, or beside its printed label.
std::string ledPlace(const panel::Led& led)
{
    if (led.printed != nullptr) return std::string("the round lamp labelled ") + led.printed;
    for (const panel::Key& key : panel::keys)
        if (std::string_view(key.bitName) == led.name)
            return "above the key " + oneLine(key.printed);
    return "";
}

// The LEDs by id, the keys by bit, what the grey levels look like and how a
// pixel package counts its pixels: what a host needs to draw and light the
// right things.
void panelTables(std::ostream& out)
{
    out << "## LEDs (`ledId` of type " << LEDPackageType
        << ")\n\n"
           "| id | LED | on the panel |\n|---|---|---|\n";
    for (int id = 0; id < 256; ++id)
        if (const panel::Led* led = panel::ledOfId(id))
            out << "| " << id << " | `" << led->idName << "` | " << ledPlace(*led) << " |\n";
    out << "\nThe power lamp (labelled " << panel::powerLed.printed
        << ") has no id: it is lit while the panel runs.\n\n"
           "## Keys (the key state word of types "
        << PowerUpPackageType << " and " << KeyboardPackageType
        << ")\n\n"
           "One bit per key held down; a word with several bits set is a chord.\n\n"
           "| bit | mask | key | name |\n|---|---|---|---|\n";
    for (std::size_t bit = 0; bit < panel::keys.size(); ++bit) {
        const panel::Key& key = panel::keys[bit];
        char mask[16];
        std::snprintf(mask, sizeof mask, "0x%04X", static_cast<unsigned>(key.bit));
        out << "| " << bit << " | " << mask << " | "
            << (key.printed != nullptr ? oneLine(key.printed) : std::string("arrow ") + key.bitName)
            << " | `" << key.bitName << "KeyboardBit` |\n";
    }
    out << "\n## Grey levels and pixel counts\n\n"
           "The LCD has "
        << panel::lcd.columns << " columns and " << panel::lcd.rows
        << " rows of pixels, each of four grey levels:\n"
           "0 is blank (the background), 3 the darkest, 1 and 2 between. At the contrast the\n"
           "panel starts with, 4, level 3 is black; a lower contrast lightens every level (at\n"
           "contrast 0 all four look blank), a higher one darkens the background too.\n\n"
           "A pixel package writes columns from `column` on, in the four rows of its `bank`,\n"
           "and `numPixels` / 2 data bytes follow:\n\n"
           "| sub-type | a data byte | columns written | `numPixels` |\n|---|---|---|---|\n"
           "| "
        << BWPixelQuartetPackageType
        << " (one bit a pixel) | two columns: bits 0-3 the first, bits 4-7 the next; bit 0 the "
           "top row; a set bit is level 3, a clear one level 0 | `numPixels` | the number of "
           "columns |\n"
           "| "
        << ColorPixelOctetPackageType
        << " (two bits a pixel) | one column: bits 0-1 the top row, 6-7 the bottom one | "
           "`numPixels` / 2 | twice the number of columns |\n\n"
           "`numPixels` is one byte: a package writes at most 127 data bytes, and an odd count\n"
           "drops its last half byte. Columns past "
        << panel::lcd.columns - 1 << " and banks past " << panel::lcd.rows / 4 - 1
        << " are not drawn.\n\n";
}

std::string reference()
{
    std::ostringstream out;
    out << "<!-- Generated from include/WireFormat.h and source/panel/PanelDescription.h by\n"
           "     tools/wiregen: edit those, then `cmake --build build --target "
           "refresh-generated`. -->\n"
           "# The panel protocol\n\n"
           "A host drives the panel with packages: short, self-delimiting runs of bytes over a\n"
           "TCP connection (the panel listens, port 9034 by default) or a serial line (38400 "
           "baud,\n"
           "8N1). This page lists every package the panel sends or accepts, field by field, and\n"
           "the rules of turn-taking a host must follow. `docs/minimal_host.py` is a host in\n"
           "one short file to start your own from.\n\n"
           "## Frame\n\n"
           "Every package, in both directions, starts with a "
        << wire::headerLength
        << "-byte header:\n\n"
           "| byte | field | meaning |\n|---|---|---|\n"
           "| "
        << wire::startOffset << " | start | " << hexByte(wire::startByte)
        << "; the panel does not check it on receive |\n"
           "| "
        << wire::lengthOffset
        << " | length | the whole package in bytes, header included |\n"
           "| "
        << wire::idOffset
        << " | id | 0 in every package the panel sends; not read on receive |\n"
           "| "
        << wire::typeOffset
        << " | type | the package type, below |\n\n"
           "- The smallest package is the bare header ("
        << wire::minimumLength << " bytes), the largest " << wire::maximumLength
        << " bytes.\n"
           "- The length byte alone cuts the stream into packages. A length byte below "
        << wire::minimumLength
        << " cannot\n"
           "  start a package: the panel drops bytes up to the next start byte.\n"
           "- Display and flash packages carry a sub-type in byte "
        << wire::subTypeOffset
        << ".\n"
           "- Multi-byte fields are sent most significant byte first, except the key state word,\n"
           "  which is sent least significant byte first.\n"
           "- The frame has no checksum; flash replies carry a CRC-16 (reflected polynomial\n"
           "  0x8005, start value 0, no final XOR) over their data.\n\n"
           "## Turn-taking and the send token\n\n"
           "The link is half duplex: the panel and the host take turns, and the panel holds the\n"
           "send token at start. While it holds the token the panel may send its own packages:\n\n"
           "- A power-up or watchdog package gives the token to the host.\n"
           "- A keyboard package keeps it: a batch of keyboard packages is always followed, in "
           "the\n"
           "  same tick, by a watchdog package.\n"
           "- The host hands the token back with an acknowledge package or a flash package (the\n"
           "  token returns before the flash command runs). LED and display packages leave it\n"
           "  where it is. An acknowledge while the panel already holds the token is reported\n"
           "  and otherwise harmless.\n"
           "- Flash replies are sent at once, whoever holds the token.\n"
           "- Key changes during the host's turn wait in a queue of 16 entries.\n\n"
           "On TCP every accepted connection gets a power-up package if the panel holds the\n"
           "token; the token itself is not reset by connecting.\n\n"
           "## Timing\n\n"
           "The panel ticks every "
        << wire::tickMs
        << " ms. On a tick with the token held it sends every queued key\n"
           "state change as a keyboard package, then a watchdog package. Without key changes the\n"
           "watchdog goes out on every "
        << wire::ticksPerWatchdog << "th tick (every " << wire::tickMs * wire::ticksPerWatchdog
        << " ms) on which the token is\n"
           "held. After a page program or a read data command the next tick sends the watchdog.\n\n"
           "## What ends the panel's program\n\n"
           "The panel ends its program, as on any fatal error (the flash image is saved, exit\n"
           "status 1), on a package from the host of a type it does not accept, that is any\n"
           "type but ";
    bool first = true;
    for (const Layout& layout : wire::packageTypes) {
        if (!wire::acceptedFromHost(layout.value)) continue;
        out << (first ? "" : ", ") << layout.value << " (" << layout.shortName << ")";
        first = false;
    }
    out << ",\nand on a display package whose sub-type is not one of the sub-types below. Unknown\n"
           "flash sub-commands are ignored without a reply.\n\n"
           "## Package types\n\n"
           "| type | name | direction | length |\n|---|---|---|---|\n";
    for (const Layout& layout : wire::packageTypes)
        out << "| " << layout.value << " | `" << layout.name << "` | "
            << directionText(layout.direction) << " | " << lengthText(layout) << " |\n";
    out << '\n';
    layoutSection(out, "### Type", wire::packageTypes, "No fields after the header.");
    panelTables(out);
    out << "## Display sub-types (byte " << wire::subTypeOffset << " of type " << DisplayPackageType
        << ")\n\n"
           "A pixel package writes "
           "from `column` on in one bank of four LCD rows.\n\n";
    layoutSection(out, "### Sub-type", wire::displaySubTypes, "No fields after the sub-type.");
    out << "## Flash sub-commands (byte " << wire::subTypeOffset << " of type " << FlashPackageType
        << ")\n\n"
           "Addresses are 24 bits; the 128 KiB flash uses the low 17. Reads and CRCs wrap at the\n"
           "end of the flash; a page program stays within its 256-byte page.\n\n";
    layoutSection(out, "### Sub-command", wire::flashSubCommands, "No fields after the sub-type.");
    out << "## Flash replies (type " << FlashResponsePackageType
        << ")\n\n"
           "A reply has no sub-type: its length tells which command it answers. "
        << wire::statusReplyLength << " bytes is a status (or the signature "
        << hexByte(wire::flashSignature) << "),\n"
        << wire::crcReplyLength << " bytes a CRC, longer a read data reply (at most "
        << wire::maxReadDataLength << " data bytes).\n\n";
    for (const Layout& layout : wire::flashReplies) {
        std::string meaning(layout.meaning);
        meaning[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(meaning[0])));
        out << "### " << layout.shortName << "\n\n"
            << meaning << ", length " << lengthText(layout) << ".\n\n";
        fieldTable(out, layout.fields, "No fields after the header.");
    }
    std::string text = out.str();
    while (text.size() > 1 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n')
        text.pop_back();
    return text;
}

bool readFile(const char* path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool writeFile(const char* path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

} // namespace

int main(int argc, char** argv)
{
    const bool check = argc == 5 && std::string_view(argv[1]) == "--check";
    if (argc != 4 && !check) {
        std::fprintf(stderr, "usage: wiregen [--check] TEMPLATE LUA MARKDOWN\n");
        return 2;
    }
    const char* const* paths = argv + (check ? 2 : 1);
    std::string templateText;
    if (!readFile(paths[0], templateText)) {
        std::fprintf(stderr, "wiregen: cannot read %s\n", paths[0]);
        return 2;
    }
    const std::string outputs[] = {dissector(templateText), reference()};
    int status = 0;
    for (int i = 0; i < 2; ++i) {
        const char* path = paths[i + 1];
        if (check) {
            std::string committed;
            if (!readFile(path, committed) || committed != outputs[i]) {
                std::fprintf(stderr,
                             "%s is out of date with include/WireFormat.h; refresh it with "
                             "`cmake --build build --target refresh-generated` and commit it\n",
                             path);
                status = 1;
            }
        } else if (!writeFile(path, outputs[i])) {
            std::fprintf(stderr, "wiregen: cannot write %s\n", path);
            status = 2;
        }
    }
    return status;
}

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ZOPHeaders.h"
#include "wire/PackageDecoder.h"

namespace {

using Bytes = std::vector<u_int8>;
constexpr WireDirection fromHost = WireDirection::HostToPanel;
constexpr WireDirection fromPanel = WireDirection::PanelToHost;

struct DecodeCase {
    Bytes package;
    WireDirection direction;
    std::string text;
};

void expectDecoded(const std::vector<DecodeCase>& cases)
{
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(hexBytes(c.package));
        EXPECT_EQ(decodePackage(c.package, c.direction), c.text);
    }
}

TEST(PackageDecoder, PackagesThePanelSends)
{
    expectDecoded({
        {{0xE7, 0x0B, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x07},
         fromPanel,
         "PowerUpPackageType version 2 NoKeyPressed"},
        {{0xE7, 0x08, 0x00, 0x01, 0x40, 0x01, 0x00, 0x00}, fromPanel, "KeyboardPackageType Up+OK"},
        {{0xE7, 0x08, 0x00, 0x01, 0x01, 0x80, 0x00, 0x00},
         fromPanel,
         "KeyboardPackageType Reset+Status"},
        {{0xE7, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00},
         fromPanel,
         "KeyboardPackageType NoKeyPressed"},
        {{0xE7, 0x08, 0x00, 0x01, 0x01, 0x00, 0x01, 0x00},
         fromPanel,
         "KeyboardPackageType 0x10000+Status"},
        {{0xE7, 0x04, 0x00, 0x02}, fromPanel, "WatchdogPackageType"},
    });
}

TEST(PackageDecoder, FlashRepliesByTheirLength)
{
    expectDecoded({
        {{0xE7, 0x05, 0x00, 0x07, 0x00}, fromPanel, "FlashResponsePackageType status ready"},
        {{0xE7, 0x05, 0x00, 0x07, 0x01}, fromPanel, "FlashResponsePackageType status busy"},
        {{0xE7, 0x05, 0x00, 0x07, 0x10}, fromPanel, "FlashResponsePackageType signature 0x10"},
        {{0xE7, 0x06, 0x00, 0x07, 0xBB, 0x3D}, fromPanel, "FlashResponsePackageType CRC 0xBB3D"},
        // Read data: "123456789" and its CRC.
        {{0xE7, 0x0F, 0x00, 0x07, '1', '2', '3', '4', '5', '6', '7', '8', '9', 0xBB, 0x3D},
         fromPanel,
         "FlashResponsePackageType data 9 CRC 0xBB3D ✓"},
        {{0xE7, 0x0F, 0x00, 0x07, '1', '2', '3', '4', '5', '6', '7', '8', '9', 0x3D, 0xBB},
         fromPanel,
         "FlashResponsePackageType data 9 CRC 0x3DBB ✗ (expected 0xBB3D)"},
    });
}

TEST(PackageDecoder, PackagesThePanelAccepts)
{
    expectDecoded({
        {{0xE7, 0x06, 0x00, 0x03, 0x09, 0x01}, fromHost, "LEDPackageType WarningLEDID LEDOn"},
        {{0xE7, 0x06, 0x00, 0x03, 0x00, 0x02}, fromHost, "LEDPackageType AutoOnButtonLEDID LEDOn"},
        {{0xE7, 0x06, 0x00, 0x03, 0x07, 0x00}, fromHost, "LEDPackageType LED id 7 LEDOff"},
        {{0xE7, 0x0A, 0x00, 0x04, 0x00, 0x05, 0x03, 0x05, 0xAA, 0xBB},
         fromHost,
         "DisplayPackageType BWPixelQuartetPackageType column 5 bank 3 numPixels 5"},
        {{0xE7, 0x09, 0x00, 0x04, 0x01, 0x7F, 0x13, 0x02, 0xFF},
         fromHost,
         "DisplayPackageType ColorPixelOctetPackageType column 127 bank 19 numPixels 2"},
        {{0xE7, 0x05, 0x00, 0x04, 0x02}, fromHost, "DisplayPackageType ClearPackageType"},
        {{0xE7, 0x06, 0x00, 0x04, 0x03, 0x07},
         fromHost,
         "DisplayPackageType ContrastPackageType 7"},
        {{0xE7, 0x06, 0x00, 0x04, 0x04, 0x01},
         fromHost,
         "DisplayPackageType PowerUpResponsePackageType animation"},
        {{0xE7, 0x06, 0x00, 0x04, 0x04, 0x00},
         fromHost,
         "DisplayPackageType PowerUpResponsePackageType no animation"},
        {{0xE7, 0x04, 0x00, 0x05}, fromHost, "AcknowledgePackageType"},
    });
}

TEST(PackageDecoder, FlashCommandsShowEffectiveAndWireAddresses)
{
    expectDecoded({
        {{0xE7, 0x05, 0x00, 0x06, 0x00}, fromHost, "FlashPackageType FlashReadStatusPackageType"},
        {{0xE7, 0x05, 0x00, 0x06, 0x02}, fromHost, "FlashPackageType FlashBulkErasePackageType"},
        {{0xE7, 0x0D, 0x00, 0x06, 0x03, 0x07, 0x01, 0x00, 0xFE, 0x11, 0x22, 0x33, 0x44},
         fromHost,
         "FlashPackageType FlashPageProgramPackageType addr 0x100FE (24-bit 0x0100FE) data 4"},
        {{0xE7, 0x08, 0x00, 0x06, 0x04, 0x02, 0x00, 0x00},
         fromHost,
         "FlashPackageType FlashSectorErasePackageType addr 0x00000 (24-bit 0x020000)"},
        {{0xE7, 0x09, 0x00, 0x06, 0x05, 0xF9, 0xFF, 0xFF, 0xFF},
         fromHost,
         "FlashPackageType FlashReadDataPackageType len 249 addr 0x1FFFF (24-bit 0xFFFFFF)"},
        {{0xE7, 0x09, 0x00, 0x06, 0x06, 0x00, 0x00, 0x80, 0x00},
         fromHost,
         "FlashPackageType FlashCalculateCRCPackageType len 0 addr 0x08000 (24-bit 0x008000)"},
        {{0xE7, 0x0B, 0x00, 0x06, 0x07, 0x02, 0x00, 0x00, 0x00, 0x00, 0x10},
         fromHost,
         "FlashPackageType FlashCalculateCRCExtPackageType len 131072 addr 0x00010 (24-bit "
         "0x000010)"},
        {{0xE7, 0x06, 0x00, 0x06, 0x08, 0x55},
         fromHost,
         "FlashPackageType sub-type 8 (ignored by the panel)"},
    });
}

// From the host, anything but an LED, display, acknowledge or flash package
// (and a display sub-type above 4) ends the panel's program.
TEST(PackageDecoder, PackagesThatEndThePanelsProgram)
{
    expectDecoded({
        {{0xE7, 0x04, 0x00, 0x0C}, fromHost, "type 12 [ends the panel's program]"},
        {{0xE7, 0x04, 0x00, 0x0C}, fromPanel, "type 12"},
        {{0xE7, 0x04, 0x00, 0x02}, fromHost, "WatchdogPackageType [ends the panel's program]"},
        {{0xE7, 0x05, 0x00, 0x08, 0x01}, fromHost, "JumpToBoot [ends the panel's program]"},
        {{0xE7, 0x06, 0x00, 0x04, 0x09, 0x00},
         fromHost,
         "DisplayPackageType sub-type 9 [ends the panel's program]"},
    });
}

// Findings and wait messages name a package type in a sentence.
TEST(PackageDecoder, PackageKindInASentence)
{
    const std::pair<int, const char*> kinds[] = {
        {LEDPackageType, "an LED package (type 3)"},
        {DisplayPackageType, "a Display package (type 4)"},
        {AcknowledgePackageType, "an Acknowledge package (type 5)"},
        {EepromPackageType, "an Eeprom package (type 10)"},
        {LCDOnOffPackageType, "an LCDOnOff package (type 11)"},
        {JumpToBoot, "a JumpToBoot package (type 8)"},
        {192, "a package of type 192"},
    };
    for (const auto& [type, text] : kinds)
        EXPECT_EQ(packageKind(type), text);
}

TEST(PackageDecoder, LengthByteAndLayoutDisagree)
{
    expectDecoded({
        {{0xE7, 0x02, 0x00}, fromHost, "[malformed: length 2]"},
        {{0xE7}, fromHost, "[truncated]"},
        {{0xE7, 0x06, 0x00}, fromHost, "[truncated]"},
        {{0xE7, 0x05, 0x00, 0x03, 0x09}, fromHost, "LEDPackageType [short]"},
        {{0xE7, 0x06, 0x00, 0x03, 0x09}, fromHost, "LEDPackageType [truncated]"},
        {{0xE7, 0x08, 0x00, 0x03, 0x09, 0x01, 0x00, 0x00},
         fromHost,
         "LEDPackageType WarningLEDID LEDOn [2 bytes beyond the layout]"},
        // `len` promises four data bytes, the length byte holds one.
        {{0xE7, 0x0A, 0x00, 0x06, 0x03, 0x07, 0x00, 0x00, 0x00, 0x11},
         fromHost,
         "FlashPackageType [short]"},
        {{0xE7, 0x04, 0x00, 0x04}, fromHost, "DisplayPackageType [short]"},
        // Bytes after the length byte's end belong to the next package.
        {{0xE7, 0x04, 0x00, 0x05, 0xE7, 0x04}, fromHost, "AcknowledgePackageType"},
    });
}

TEST(PackageDecoder, DescribesDirectionBytesAndMeaning)
{
    EXPECT_EQ(describePackage(Bytes{0xE7, 0x06, 0x00, 0x03, 0x09, 0x01}, fromHost),
              "host→panel E7 06 00 03 09 01 | LEDPackageType WarningLEDID LEDOn");
    EXPECT_EQ(describePackage(Bytes{0xE7, 0x04, 0x00, 0x02}, fromPanel),
              "panel→host E7 04 00 02 | WatchdogPackageType");
}

} // namespace

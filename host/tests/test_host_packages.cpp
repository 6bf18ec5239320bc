#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "HostPackages.h"

using namespace zop::host;

namespace {

struct EncodingCase {
    std::string name;
    Package package;
    Package expected;
};

const std::vector<u_int8> ThreeBytes = {0x12, 0x34, 0x56};

TEST(HostPackages, MatchTheWireLayout)
{
    const EncodingCase cases[] = {
        {"LED on", makeLEDPackage(WarningLEDID, true), {0xE7, 6, 0, 3, 9, 1}},
        {"LED off", makeLEDPackage(AutoOnButtonLEDID, false), {0xE7, 6, 0, 3, 0, 0}},
        {"acknowledge", makeAcknowledgePackage(), {0xE7, 4, 0, 5}},
        {"one-bit pixels",
         makeBWPixelQuartetPackage(10, 2, ThreeBytes),
         {0xE7, 11, 0, 4, 0, 10, 2, 6, 0x12, 0x34, 0x56}},
        {"two-bit pixels",
         makeColorPixelOctetPackage(127, 19, ThreeBytes),
         {0xE7, 11, 0, 4, 1, 127, 19, 6, 0x12, 0x34, 0x56}},
        {"clear", makeClearPackage(), {0xE7, 5, 0, 4, 2}},
        {"contrast", makeContrastPackage(7), {0xE7, 6, 0, 4, 3, 7}},
        {"power-up response", makePowerUpResponsePackage(true), {0xE7, 6, 0, 4, 4, 1}},
        {"power-up response, no animation",
         makePowerUpResponsePackage(false),
         {0xE7, 6, 0, 4, 4, 0}},
        {"flash status", makeFlashReadStatusPackage(), {0xE7, 5, 0, 6, 0}},
        {"flash signature", makeFlashReadSignaturePackage(), {0xE7, 5, 0, 6, 1}},
        {"flash bulk erase", makeFlashBulkErasePackage(), {0xE7, 5, 0, 6, 2}},
        {"flash page program",
         makeFlashPageProgramPackage(0x0100FD, ThreeBytes),
         {0xE7, 12, 0, 6, 3, 6, 0x01, 0x00, 0xFD, 0x12, 0x34, 0x56}},
        {"flash sector erase",
         makeFlashSectorErasePackage(0x018000),
         {0xE7, 8, 0, 6, 4, 0x01, 0x80, 0x00}},
        {"flash read data",
         makeFlashReadDataPackage(0x01FFFF, 249),
         {0xE7, 9, 0, 6, 5, 249, 0x01, 0xFF, 0xFF}},
        {"flash CRC",
         makeFlashCRCPackage(0x00007F, 255),
         {0xE7, 9, 0, 6, 6, 255, 0x00, 0x00, 0x7F}},
        {"flash CRC ext",
         makeFlashCRCExtPackage(0x00007F, 0x123456),
         {0xE7, 11, 0, 6, 7, 0x12, 0x34, 0x56, 0x00, 0x00, 0x7F}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.package, c.expected) << c.name;
        EXPECT_EQ(c.package[1], c.package.size()) << c.name << ": length byte";
    }
}

TEST(HostPackages, LargestPackagesFitTheLengthByte)
{
    const std::vector<u_int8> pixels(MaxPixelDataBytes, 0xAA);
    const Package octets = makeColorPixelOctetPackage(0, 0, pixels);
    EXPECT_EQ(octets[7], 254) << "two pixels counted per data byte";
    EXPECT_EQ(octets.size(), 8u + MaxPixelDataBytes);

    const std::vector<u_int8> page(MaxPageProgramDataBytes, 0x00);
    const Package program = makeFlashPageProgramPackage(0x000100, page);
    EXPECT_EQ(program.size(), 255u);
    EXPECT_EQ(program[1], 255);
    EXPECT_EQ(program[5], 249) << "len counts the address bytes";
}

TEST(HostPackages, RejectWhatCannotGoOnTheWire)
{
    const std::vector<u_int8> tooManyPixels(MaxPixelDataBytes + 1);
    const std::vector<u_int8> tooManyToProgram(MaxPageProgramDataBytes + 1);
    const std::vector<u_int8> fourBytes(4);
    const std::pair<std::string, std::function<Package()>> cases[] = {
        {"pixel data over 127 bytes",
         [&] { return makeBWPixelQuartetPackage(0, 0, tooManyPixels); }},
        {"page program over 246 bytes",
         [&] { return makeFlashPageProgramPackage(0, tooManyToProgram); }},
        {"page program leaving its page",
         [&] { return makeFlashPageProgramPackage(0x0000FD, fourBytes); }},
        {"read data over 249 bytes", [] { return makeFlashReadDataPackage(0, 250); }},
        {"address over 24 bits", [] { return makeFlashSectorErasePackage(0x1000000); }},
        {"CRC length over 24 bits", [] { return makeFlashCRCExtPackage(0, 0x1000000); }},
    };
    for (const auto& [name, build] : cases)
        EXPECT_THROW(build(), std::invalid_argument) << name;
    EXPECT_NO_THROW(makeFlashPageProgramPackage(0x0000FC, fourBytes))
        << "ends exactly at the page end";
}

} // namespace

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Crc16.h"
#include "PanelPackages.h"
#include "ReferenceCrc.h"
#include "ZOPHeaders.h"

using namespace zop::host;

namespace {

FlashReplyMessage dataReply(std::vector<u_int8> data, u_int16 crc)
{
    data.push_back(static_cast<u_int8>(crc >> 8));
    data.push_back(static_cast<u_int8>(crc));
    return {data};
}

TEST(Crc16, GivesTheCheckValueOfCrc16Arc)
{
    const std::string digits = "123456789";
    const std::span<const u_int8> bytes(reinterpret_cast<const u_int8*>(digits.data()),
                                        digits.size());
    EXPECT_EQ(referenceCrc16(bytes), 0xBB3D);
    EXPECT_EQ(crc16(bytes), 0xBB3D);
    EXPECT_EQ(crc16({}), 0);
}

TEST(PanelPackages, ParsesWhatThePanelSends)
{
    const auto powerUp = parsePanelPackage(Package{0xE7, 11, 0, 0, 2, 0x40, 0x01, 0, 0, 1, 7});
    ASSERT_TRUE(std::holds_alternative<PowerUpMessage>(powerUp));
    EXPECT_EQ(std::get<PowerUpMessage>(powerUp).version, 2);
    EXPECT_EQ(std::get<PowerUpMessage>(powerUp).keys, UpKeyboardBit | OKKeyboardBit);

    const auto keyboard = parsePanelPackage(Package{0xE7, 8, 0, 1, 0x40, 0x01, 0, 0});
    ASSERT_TRUE(std::holds_alternative<KeyboardMessage>(keyboard));
    EXPECT_EQ(std::get<KeyboardMessage>(keyboard).keys, u_int32(UpKeyboardBit | OKKeyboardBit));

    EXPECT_TRUE(std::holds_alternative<WatchdogMessage>(parsePanelPackage(Package{0xE7, 4, 0, 2})));

    const auto reply = parsePanelPackage(Package{0xE7, 5, 0, 7, 0x10});
    ASSERT_TRUE(std::holds_alternative<FlashReplyMessage>(reply));
    EXPECT_EQ(std::get<FlashReplyMessage>(reply).body, std::vector<u_int8>{0x10});
}

TEST(PanelPackages, FlagsWhatThePanelNeverSends)
{
    const Package cases[] = {
        {0xE7, 6, 0, 3, 9, 1}, // an LED package, host to panel
        {0xE7, 4, 0, 5},       // an acknowledge
        {0xE7, 4, 0, 12},      // no such type
        {0xE7, 5, 0, 1, 0x40}, // keyboard package cut short
        {0xE7, 6, 0, 0, 2, 0}, // power-up package cut short
    };
    for (const Package& p : cases)
        EXPECT_TRUE(std::holds_alternative<UnexpectedMessage>(parsePanelPackage(p)))
            << "type " << int(p[3]);
}

TEST(FlashReplies, DataIsTakenOnlyWithItsCrc)
{
    const std::vector<u_int8> data = {0xFF, 0x00, 0x5A, 0xA5};
    const u_int16 good = referenceCrc16(data);

    EXPECT_EQ(flashDataFromReply(dataReply(data, good), data.size()), data);
    EXPECT_EQ(flashDataFromReply(dataReply(data, good ^ 0x0100), data.size()), std::nullopt)
        << "high byte wrong";
    EXPECT_EQ(flashDataFromReply(dataReply(data, good ^ 0x0001), data.size()), std::nullopt)
        << "low byte wrong";
    const u_int16 swapped = static_cast<u_int16>(good << 8 | good >> 8);
    if (swapped != good) {
        EXPECT_EQ(flashDataFromReply(dataReply(data, swapped), data.size()), std::nullopt)
            << "byte order";
    }
    EXPECT_EQ(flashDataFromReply(dataReply(data, good), 3), std::nullopt) << "length not as asked";
    EXPECT_EQ(flashDataFromReply(dataReply({}, 0), 0), std::vector<u_int8>{})
        << "empty read carries CRC 0";
}

TEST(FlashReplies, StatusSignatureAndCrc)
{
    EXPECT_EQ(flashBusyFromReply({{1}}), true);
    EXPECT_EQ(flashBusyFromReply({{0}}), false);
    EXPECT_EQ(flashBusyFromReply({{0, 0}}), std::nullopt);
    EXPECT_EQ(flashSignatureFromReply({{0x10}}), 0x10);
    EXPECT_EQ(flashCRCFromReply({{0xBB, 0x3D}}), 0xBB3D);
    EXPECT_EQ(flashCRCFromReply({{0xBB}}), std::nullopt);
}

} // namespace

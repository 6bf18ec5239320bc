#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

#include "wire/crc.h"

namespace {

u_int16 crcOf(std::string_view text)
{
    initializeCRC();
    for (const char c : text)
        addCRC(static_cast<u_int8>(c));
    return getCRC();
}

// CRC-16/ARC bit by bit: shift right, XOR the reflected polynomial whenever
// a 1 falls out.
u_int16 bitwiseCrc(u_int16 crc, u_int8 byte)
{
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    return crc;
}

TEST(Crc, KnownValues)
{
    const struct {
        std::string_view message;
        u_int16 crc;
    } cases[] = {
        {"", 0x0000},
        {std::string_view("\0", 1), 0x0000},
        {"123456789", 0xBB3D},
        {std::string_view("\x01", 1), 0xC0C1},
        {std::string_view("\x02", 1), 0xC181},
        {std::string_view("\x03", 1), 0x0140},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crcOf(c.message), c.crc) << '"' << c.message << '"';
}

TEST(Crc, EveryTableEntryMatchesTheBitwiseAlgorithm)
{
    // Fed into a register of 0, byte i leaves table entry i behind.
    for (int i = 0; i < 256; ++i) {
        initializeCRC();
        addCRC(static_cast<u_int8>(i));
        ASSERT_EQ(getCRC(), bitwiseCrc(0, static_cast<u_int8>(i))) << "entry " << i;
    }
}

TEST(Crc, RegisterRunsOnAndIsReadWithoutChange)
{
    crcOf("1234");
    for (const char c : std::string_view("56789"))
        addCRC(static_cast<u_int8>(c));
    EXPECT_EQ(getCRC(), 0xBB3D);
    EXPECT_EQ(getCRC(), 0xBB3D);
    initializeCRC();
    EXPECT_EQ(getCRC(), 0);
}

TEST(Crc, MessageFollowedByItsOwnCrcLeastSignificantByteFirstGivesZero)
{
    const u_int16 crc = crcOf("123456789");
    addCRC(static_cast<u_int8>(crc));
    addCRC(static_cast<u_int8>(crc >> 8));
    EXPECT_EQ(getCRC(), 0);

    crcOf("123456789");
    addCRC(static_cast<u_int8>(crc >> 8));
    addCRC(static_cast<u_int8>(crc));
    EXPECT_NE(getCRC(), 0);
}

TEST(Crc, BlockGivesTheSameAsByteByByteForEveryLength)
{
    std::mt19937 random(7);
    std::vector<u_int8> data(64);
    for (auto& b : data)
        b = static_cast<u_int8>(random());

    for (std::size_t length = 0; length <= data.size(); ++length) {
        initializeCRC();
        addCRC(0x5A); // the block continues a register that already holds something
        u_int16 expected = getCRC();
        for (std::size_t i = 0; i < length; ++i)
            expected = bitwiseCrc(expected, data[i]);

        addCRC({data.data(), length});
        ASSERT_EQ(getCRC(), expected) << "length " << length;

        u_int16 fromZero = 0;
        for (std::size_t i = 0; i < length; ++i)
            fromZero = bitwiseCrc(fromZero, data[i]);
        ASSERT_EQ(calculateCRC(data.data(), length), fromZero) << "length " << length;
    }
}

TEST(Crc, BlockCalculationLeavesTheRunningRegisterAlone)
{
    constexpr std::string_view check = "123456789";
    initializeCRC();
    addCRC('1');
    EXPECT_EQ(calculateCRC(reinterpret_cast<const u_int8*>(check.data()), check.size()), 0xBB3D);
    EXPECT_EQ(calculateCRC(nullptr, 0), 0);
    for (const char c : check.substr(1))
        addCRC(static_cast<u_int8>(c));
    EXPECT_EQ(getCRC(), 0xBB3D);
}

} // namespace

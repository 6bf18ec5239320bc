#include <gtest/gtest.h>

#include <string_view>

#include "crc/crc.h"

namespace {

const u_int8* bytesOf(std::string_view text)
{
    return reinterpret_cast<const u_int8*>(text.data());
}

TEST(CRC, BlockCalculationMatchesTheCheckValueAndLeavesTheRegisterAlone)
{
    constexpr std::string_view check = "123456789";
    initializeCRC();
    addCRC('1');
    EXPECT_EQ(calculateCRC(bytesOf(check), check.size()), 0xBB3D);
    EXPECT_EQ(calculateCRC(nullptr, 0), 0);
    for (char c : check.substr(1))
        addCRC(static_cast<u_int8>(c));
    EXPECT_EQ(getCRC(), 0xBB3D);
}

} // namespace

#include <gtest/gtest.h>

#include <vector>

#include "DisplaySync.h"
#include "HostPackages.h"

using namespace zop::host;

namespace {

class DisplaySyncTest : public ::testing::Test {
protected:
    // Draws the first picture so that later updates are incremental.
    void SetUp() override { sync.update(picture); }

    DisplaySync sync;
    LcdImage picture;
};

TEST_F(DisplaySyncTest, FirstUpdateClearsAndDrawsOnlyWhatIsNotBlank)
{
    DisplaySync fresh;
    LcdImage image;
    image.set(0, 5, DarkestLevel); // bank 1, column 0
    const auto packages = fresh.update(image);
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages[0], makeClearPackage());
    EXPECT_EQ(packages[1], makeBWPixelQuartetPackage(0, 1, std::vector<u_int8>{0x02}));
}

TEST_F(DisplaySyncTest, SendsNothingWhenNothingChanged)
{
    EXPECT_TRUE(sync.update(picture).empty());
}

TEST_F(DisplaySyncTest, SendsOnlyTheChangedColumnsOfChangedBanks)
{
    picture.set(11, 8, DarkestLevel); // bank 2
    picture.set(14, 11, DarkestLevel);
    picture.set(100, 79, DarkestLevel); // bank 19
    const auto packages = sync.update(picture);
    ASSERT_EQ(packages.size(), 2u);
    // Columns 10..15 as whole pairs: 11 top row in the high nibble, 14 bottom row.
    EXPECT_EQ(packages[0], makeBWPixelQuartetPackage(10, 2, std::vector<u_int8>{0x10, 0x00, 0x08}));
    EXPECT_EQ(packages[1], makeBWPixelQuartetPackage(100, 19, std::vector<u_int8>{0x08}));
    EXPECT_TRUE(sync.update(picture).empty());
}

TEST_F(DisplaySyncTest, GreyLevelsGoAsTwoBitPixels)
{
    picture.set(5, 0, 1);
    picture.set(5, 3, 2);
    picture.set(6, 1, DarkestLevel);
    const auto packages = sync.update(picture);
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages[0], makeColorPixelOctetPackage(5, 0, std::vector<u_int8>{0x81, 0x0C}));
}

TEST_F(DisplaySyncTest, AWholeGreyBankTakesTwoPackages)
{
    for (int column = 0; column < LcdColumns; ++column)
        picture.set(column, 40, 1);
    const auto packages = sync.update(picture);
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages[0],
              makeColorPixelOctetPackage(0, 10, std::vector<u_int8>(MaxPixelDataBytes, 0x01)));
    EXPECT_EQ(packages[1], makeColorPixelOctetPackage(127, 10, std::vector<u_int8>{0x01}));
}

TEST_F(DisplaySyncTest, ForgetRedrawsEverything)
{
    picture.set(0, 0, DarkestLevel);
    sync.update(picture);
    sync.forget();
    const auto packages = sync.update(picture);
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages[0], makeClearPackage());
}

} // namespace

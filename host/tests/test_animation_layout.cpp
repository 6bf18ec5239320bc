#include <gtest/gtest.h>

#include <vector>

#include "AnimationLayout.h"
#include "FlashPages.h"
#include "HostPackages.h"

using namespace zop::host;

using namespace animation;

namespace {

TEST(AnimationLayout, FramesSitAtTheirFlashAddresses)
{
    const std::pair<int, u_int32> cases[] = {{0, 127}, {1, 1535}, {9, 12799}};
    for (const auto& [frame, address] : cases)
        EXPECT_EQ(frameAddress(frame), address) << "frame " << frame;
    EXPECT_EQ(frameAddress(9) + DelayOffset, 14079u) << "last delay byte";
    EXPECT_EQ(RecordsEnd, 14207u);
}

TEST(AnimationLayout, PictureBitsFollowBandsAndColumnPairs)
{
    struct Case {
        int column, row;
        std::size_t byte;
        u_int8 bit;
    };
    const Case cases[] = {
        {0, 0, 0, 0x01},                        // top left: band 0, pair 0, bit 0
        {0, 3, 0, 0x08},                        // bottom row of band 0
        {1, 0, 0, 0x10},                        // right column of the pair: the high nibble
        {1, 3, 0, 0x80},       {2, 0, 1, 0x01}, // the next pair
        {127, 2, 63, 0x40},                     // last pair of band 0
        {0, 4, 64, 0x01},                       // band 1
        {126, 79, 1279, 0x08},
    };
    for (const Case& c : cases) {
        LcdImage picture;
        picture.set(c.column, c.row, DarkestLevel);
        const auto packed = packPicture(picture);
        std::vector<u_int8> expected(PictureSize, 0);
        expected[c.byte] = c.bit;
        EXPECT_EQ(std::vector<u_int8>(packed.begin(), packed.end()), expected)
            << "pixel at column " << c.column << ", row " << c.row;
    }
}

TEST(AnimationLayout, RecordsHoldPictureAndDelayAndLeaveTheRestErased)
{
    std::vector<Frame> frames(FrameCount);
    for (int k = 0; k < FrameCount; ++k) {
        frames[k].picture.set(k, 0, DarkestLevel);
        frames[k].delayUnits = static_cast<u_int8>(10 + k);
    }
    const std::vector<u_int8> image = recordsImage(frames);
    ASSERT_EQ(image.size(), RecordsEnd - FirstFrameAddress);
    for (int k = 0; k < FrameCount; ++k) {
        const std::size_t record = frameAddress(k) - FirstFrameAddress;
        const auto picture = packPicture(frames[k].picture);
        EXPECT_TRUE(std::equal(picture.begin(), picture.end(), image.begin() + record))
            << "frame " << k;
        EXPECT_EQ(image[record + DelayOffset], 10 + k) << "frame " << k;
        for (std::size_t i = UsedRecordSize; i < FrameRecordSize; ++i)
            ASSERT_EQ(image[record + i], 0xFF) << "frame " << k << ", unused byte " << i;
    }
}

TEST(FlashPages, WritesStayInTheirPagesAndCoverTheRange)
{
    const std::pair<u_int32, u_int32> ranges[] = {
        {127, 14080}, {0, 256}, {255, 2}, {0x1FF00, 256}, {10, 0}};
    for (const auto& [address, length] : ranges) {
        u_int32 covered = 0;
        for (const FlashWrite& write : splitIntoPagePrograms(address, length)) {
            EXPECT_EQ(write.address, address + write.offset);
            EXPECT_EQ(write.offset, covered) << "in order, without gaps";
            EXPECT_GT(write.length, 0u);
            EXPECT_LE(write.length, u_int32(MaxPageProgramDataBytes));
            EXPECT_EQ(write.address / FlashPageSize,
                      (write.address + write.length - 1) / FlashPageSize)
                << "write at " << write.address;
            covered += write.length;
        }
        EXPECT_EQ(covered, length) << "range at " << address;
    }
}

} // namespace

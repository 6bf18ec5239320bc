#include <gtest/gtest.h>

#include <vector>

#include "PackageStream.h"

using namespace zop::host;

namespace {

const Package Watchdog = {0xE7, 4, 0, 2};
const Package Keyboard = {0xE7, 8, 0, 1, 0x40, 0x01, 0, 0};
const Package StatusReply = {0xE7, 5, 0, 7, 0};

std::vector<u_int8> concat(const std::vector<Package>& packages)
{
    std::vector<u_int8> bytes;
    for (const Package& p : packages)
        bytes.insert(bytes.end(), p.begin(), p.end());
    return bytes;
}

// Feeds `bytes` in pieces of `chunk` bytes and collects every package cut.
std::vector<Package> cut(const std::vector<u_int8>& bytes, std::size_t chunk, PackageStream& stream)
{
    std::vector<Package> packages;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        stream.append(std::span(bytes).subspan(at, std::min(chunk, bytes.size() - at)));
        while (auto p = stream.next())
            packages.push_back(*p);
    }
    return packages;
}

TEST(PackageStream, CutsByTheLengthByteHoweverTheReadsFall)
{
    Package longest(255, 0x5A);
    longest[0] = 0xE7;
    longest[1] = 255;
    longest[3] = 7;
    const std::vector<Package> sent = {Keyboard, Watchdog, longest, StatusReply, Watchdog};
    const std::vector<u_int8> bytes = concat(sent);
    for (std::size_t chunk :
         {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{254}, bytes.size()}) {
        PackageStream stream;
        EXPECT_EQ(cut(bytes, chunk, stream), sent) << "reads of " << chunk << " bytes";
        EXPECT_EQ(stream.skippedBytes(), 0u);
    }
}

TEST(PackageStream, HoldsAPartPackageBack)
{
    PackageStream stream;
    stream.append(std::span(Keyboard).first(5));
    EXPECT_EQ(stream.next(), std::nullopt);
    stream.append(std::span(Keyboard).subspan(5));
    EXPECT_EQ(stream.next(), Keyboard);
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(PackageStream, SkipsBytesThatCannotStartAPackage)
{
    // A serial line opened mid-package, a stray zero, a start byte with an
    // impossible length.
    const std::vector<u_int8> bytes =
        concat({{0x40, 0x01, 0x00}, {0xE7, 0x02}, Watchdog, {0x00}, Keyboard});
    PackageStream stream;
    EXPECT_EQ(cut(bytes, 2, stream), (std::vector<Package>{Watchdog, Keyboard}));
    EXPECT_EQ(stream.skippedBytes(), 6u);
}

TEST(PackageStream, ClearDropsAPartPackage)
{
    PackageStream stream;
    stream.append(std::span(Keyboard).first(3));
    stream.clear();
    stream.append(Watchdog);
    EXPECT_EQ(stream.next(), Watchdog);
}

} // namespace

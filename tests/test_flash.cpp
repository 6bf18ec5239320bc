#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "ZOPHeaders.h"
#include "support/SimulatorFixture.h"

namespace {
using Bytes = std::vector<u_int8>;
constexpr int flashSize = FlashDriver::flashSize;

// CRC-16/ARC bit by bit, independent of the table-driven one under test.
u_int16 crc16arc(const Bytes& data)
{
    u_int16 crc = 0;
    for (u_int8 b : data) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// Every address holds its own mix of its bytes, so misplaced reads show.
u_int8 patternAt(u_int32 address)
{
    return static_cast<u_int8>(address * 7 + (address >> 8) * 13 + (address >> 16));
}

Bytes patternRange(u_int32 address, u_int32 length)
{
    Bytes bytes;
    for (u_int32 i = 0; i < length; ++i)
        bytes.push_back(patternAt((address + i) & 0x1FFFF));
    return bytes;
}

Bytes reply(const Bytes& payload)
{
    Bytes bytes = {0xE7, static_cast<u_int8>(payload.size() + 4), 0, FlashResponsePackageType};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Bytes crcReply(const Bytes& data)
{
    const u_int16 crc = crc16arc(data);
    return reply({static_cast<u_int8>(crc >> 8), static_cast<u_int8>(crc)});
}

Bytes dataReply(const Bytes& data)
{
    Bytes payload = data;
    const Bytes crc = crcReply(data);
    payload.insert(payload.end(), crc.begin() + 4, crc.end());
    return reply(payload);
}

class FlashTest : public SimulatorFixture {
protected:
    // Sends a flash command (from its sub-command on); returns the replies.
    std::vector<Bytes> command(const Bytes& payload)
    {
        Bytes package = {0xE7, static_cast<u_int8>(payload.size() + 4), 0, FlashPackageType};
        package.insert(package.end(), payload.begin(), payload.end());
        const std::size_t before = link.packages.size();
        receive(package);
        return {link.packages.begin() + static_cast<long>(before), link.packages.end()};
    }

    u_int8 readStatus() { return command({FlashReadStatusPackageType}).at(0).at(4); }

    void writeFlashFile(const Bytes& content)
    {
        std::ofstream(scratch / "flash.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<long>(content.size()));
    }

    std::string initializeFlash()
    {
        testing::internal::CaptureStdout();
        sim->flash.initializeFlash();
        return testing::internal::GetCapturedStdout();
    }

    void loadPattern()
    {
        writeFlashFile(patternRange(0, flashSize));
        initializeFlash();
    }

    Bytes image() const
    {
        const auto& bits = sim->flash.getBits(0);
        return {bits.begin(), bits.end()};
    }

    Bytes fileContent() const
    {
        std::ifstream file(scratch / "flash.bin", std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }
};

TEST_F(FlashTest, RepliesAreByteExact)
{
    const struct {
        const char* name;
        Bytes command;
        std::vector<Bytes> replies;
    } cases[] = {
        {"status, nothing erased", {FlashReadStatusPackageType}, {{0xE7, 5, 0, 7, 0}}},
        {"signature", {FlashReadSignaturePackageType}, {{0xE7, 5, 0, 7, 0x10}}},
        {"read of nothing", {FlashReadDataPackageType, 0, 0, 0, 0}, {{0xE7, 6, 0, 7, 0, 0}}},
        {"read",
         {FlashReadDataPackageType, 5, 0x00, 0x12, 0x34},
         {dataReply(patternRange(0x1234, 5))}},
        {"read wraps past the top",
         {FlashReadDataPackageType, 2, 0x01, 0xFF, 0xFF},
         {dataReply({patternAt(0x1FFFF), patternAt(0)})}},
        {"address bits above 17 ignored",
         {FlashReadDataPackageType, 1, 0xFF, 0x00, 0x05},
         {dataReply({patternAt(0x10005)})}},
        {"longest read fills a package",
         {FlashReadDataPackageType, 249, 0, 1, 0},
         {dataReply(patternRange(0x100, 249))}},
        {"longer read is cut to fit",
         {FlashReadDataPackageType, 250, 0, 1, 0},
         {dataReply(patternRange(0x100, 249))}},
        {"CRC of nothing", {FlashCalculateCRCPackageType, 0, 0, 0, 0}, {{0xE7, 6, 0, 7, 0, 0}}},
        {"CRC wraps past the top",
         {FlashCalculateCRCPackageType, 255, 0x01, 0xFF, 0x80},
         {crcReply(patternRange(0x1FF80, 255))}},
        {"long CRC of nothing",
         {FlashCalculateCRCExtPackageType, 0, 0, 0, 0, 0, 0},
         {{0xE7, 6, 0, 7, 0, 0}}},
        {"long CRC over more than the image",
         {FlashCalculateCRCExtPackageType, 0x02, 0x00, 0x05, 0x07, 0xFF, 0xFE},
         {crcReply(patternRange(0x1FFFE, 0x20005))}},
        {"unknown sub-command 8", {8, 1, 2, 3}, {}},
        {"unknown sub-command 255", {255}, {}},
    };
    loadPattern();
    for (const auto& c : cases) {
        EXPECT_EQ(command(c.command), c.replies) << c.name;
    }
    EXPECT_EQ(image(), patternRange(0, flashSize));
}

TEST_F(FlashTest, ReplyCRCIsTheStandardCheckValue)
{
    Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    digits.resize(flashSize, 0xFF);
    writeFlashFile(digits);
    initializeFlash();
    EXPECT_EQ(command({FlashCalculateCRCPackageType, 9, 0, 0, 0}),
              (std::vector<Bytes>{{0xE7, 6, 0, 7, 0xBB, 0x3D}}));
}

TEST_F(FlashTest, StatusReadsActOutTheEraseDuration)
{
    const struct {
        const char* name;
        Bytes erase;
        Bytes statuses;
    } cases[] = {
        {"bulk erase", {FlashBulkErasePackageType}, {1, 1, 1, 1, 0, 0}},
        {"sector erase", {FlashSectorErasePackageType, 0, 0, 0}, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        rebuild();
        EXPECT_EQ(readStatus(), 0) << c.name;
        EXPECT_EQ(readStatus(), 0) << c.name; // the count goes below 0 ...
        EXPECT_TRUE(command(c.erase).empty()) << c.name;
        Bytes statuses; // ... and an erase sets it afresh
        for (std::size_t i = 0; i < c.statuses.size(); ++i)
            statuses.push_back(readStatus());
        EXPECT_EQ(statuses, c.statuses) << c.name;
    }
}

TEST_F(FlashTest, ErasesSetWholeSectorsToFF)
{
    const struct {
        const char* name;
        Bytes command;
        u_int32 first;
        u_int32 end;
    } cases[] = {
        {"bulk", {FlashBulkErasePackageType}, 0, flashSize},
        {"any address in the sector",
         {FlashSectorErasePackageType, 0x00, 0xFF, 0xFF},
         0x8000,
         0x10000},
        {"address bits above 17 ignored",
         {FlashSectorErasePackageType, 0x02, 0x00, 0x00},
         0,
         0x8000},
        {"last sector", {FlashSectorErasePackageType, 0x01, 0x80, 0x00}, 0x18000, 0x20000},
    };
    for (const auto& c : cases) {
        rebuild();
        loadPattern();
        command(c.command);
        Bytes expected = patternRange(0, flashSize);
        std::fill(expected.begin() + c.first, expected.begin() + c.end, 0xFF);
        EXPECT_TRUE(image() == expected) << c.name;
    }
}

TEST_F(FlashTest, PageProgramClearsBitsWithinOnePage)
{
    const struct {
        const char* name;
        Bytes command;
        std::vector<std::pair<u_int32, u_int8>> written; // address, value afterwards
    } cases[] = {
        {"programming ANDs",
         {FlashPageProgramPackageType, 5, 0, 0x10, 0x20, 0x0F, 0xFF},
         {{0x1020, 0xF3 & 0x0F}, {0x1021, 0xF3}}},
        {"wraps inside the page",
         {FlashPageProgramPackageType, 7, 0x01, 0x00, 0xFE, 0x01, 0x02, 0x03, 0x04},
         {{0x100FE, 0x01}, {0x100FF, 0x02}, {0x10000, 0x03}, {0x10001, 0x00}}},
        {"address bits above 17 ignored",
         {FlashPageProgramPackageType, 4, 0x03, 0x00, 0x07, 0x00},
         {{0x10007, 0x00}}},
        {"length without data", {FlashPageProgramPackageType, 3, 0, 0, 0, 0x00}, {}},
    };
    for (const auto& c : cases) {
        rebuild();
        const Bytes start(flashSize, 0xF3);
        writeFlashFile(start);
        initializeFlash();
        sim->keyboard.setTimerCount(0);

        EXPECT_TRUE(command(c.command).empty()) << c.name;

        Bytes expected = start;
        for (const auto& [address, value] : c.written)
            expected[address] = value;
        EXPECT_TRUE(image() == expected) << c.name;
        EXPECT_EQ(sim->keyboard.tickCount(), 7) << c.name;
    }
}

TEST_F(FlashTest, ReadDataCompletesTheTickCycle)
{
    sim->keyboard.setTimerCount(2);
    command({FlashReadDataPackageType, 1, 0, 0, 0});
    EXPECT_EQ(sim->keyboard.tickCount(), 7);
}

TEST_F(FlashTest, MissingFileGivesAnErasedFlash)
{
    EXPECT_EQ(initializeFlash(), "Reading flash file failed!!!!\n");
    EXPECT_EQ(command({FlashReadDataPackageType, 4, 0, 0, 0}),
              std::vector<Bytes>{dataReply({0xFF, 0xFF, 0xFF, 0xFF})});
}

TEST_F(FlashTest, ShortFileLeavesTheRestZero)
{
    writeFlashFile({1, 2, 3});
    EXPECT_EQ(initializeFlash(), "Reading flash file\n");
    Bytes expected(flashSize, 0);
    expected[0] = 1;
    expected[1] = 2;
    expected[2] = 3;
    EXPECT_TRUE(image() == expected);
}

TEST_F(FlashTest, ImageSurvivesTheEndOfTheRun)
{
    initializeFlash();
    command({FlashBulkErasePackageType});
    command({FlashPageProgramPackageType, 5, 0x01, 0x23, 0x45, 0x12, 0x34});
    const Bytes saved = image();

    testing::internal::CaptureStdout();
    EXPECT_EQ(sim->handleDestroy(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Writing flash file\n");
    EXPECT_TRUE(fileContent() == saved);
    // Saved in place: nothing else is left beside the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch), {}), 1);

    rebuild();
    EXPECT_EQ(initializeFlash(), "Reading flash file\n");
    EXPECT_TRUE(image() == saved);
}

TEST_F(FlashTest, FailedSaveIsReportedAndKeepsTheOldFile)
{
    const struct {
        const char* name;
        const char* obstacle; // a directory where the save needs a file
        bool oldFile;
    } cases[] = {
        {"temporary file cannot be made", "flash.bin.tmp", true},
        {"file cannot be replaced", "flash.bin", false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(scratch);
        std::filesystem::create_directories(scratch / c.obstacle);
        if (c.oldFile) writeFlashFile({1, 2, 3});
        rebuild();
        initializeFlash();
        command({FlashBulkErasePackageType});
        const std::vector<std::filesystem::path> entriesBefore(
            std::filesystem::directory_iterator(scratch), {});

        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(sim->handleDestroy(), FailureExitStatus) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Writing flash file\n") << c.name;
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(err.rfind("Writing flash file failed: ", 0), 0u) << c.name << ": " << err;
        EXPECT_EQ(
            std::vector<std::filesystem::path>(std::filesystem::directory_iterator(scratch), {}),
            entriesBefore)
            << c.name;
        if (c.oldFile) {
            EXPECT_EQ(fileContent(), (Bytes{1, 2, 3})) << c.name;
        }
    }
}
} // namespace

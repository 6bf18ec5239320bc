#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ZOPHeaders.h"
#include "support/ChildProcess.h"
#include "support/SimulatorFixture.h"
#include "support/SimulatorProbe.h"
#include "support/SmallFileSystem.h"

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
        probe(*sim).flash().initializeFlash();
        return testing::internal::GetCapturedStdout();
    }

    void loadPattern()
    {
        writeFlashFile(patternRange(0, flashSize));
        initializeFlash();
    }

    Bytes image() const
    {
        const auto& bits = probe(*sim).flash().getBits(0);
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
        EXPECT_EQ(readStatus(), 0) << c.name;
        EXPECT_TRUE(command(c.erase).empty()) << c.name;
        Bytes statuses;
        for (std::size_t i = 0; i < c.statuses.size(); ++i)
            statuses.push_back(readStatus());
        EXPECT_EQ(statuses, c.statuses) << c.name;
        // A new erase sets the count afresh, also while the last one is busy.
        command(c.erase);
        readStatus();
        command(c.erase);
        EXPECT_EQ(readStatus(), 1) << c.name;
    }
}

// A host polls the status for hours: idle reads leave the count at zero
// rather than winding it round to a flash that stays busy for ever.
TEST_F(FlashTest, IdleStatusReadsLeaveTheCountAtZero)
{
    command({FlashSectorErasePackageType, 0, 0, 0});
    for (int i = 0; i < 5; ++i)
        readStatus();
    EXPECT_EQ(probe(*sim).flashBusyStatusReads(), 0);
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
        probe(*sim).panelTick().setTimerCount(0);

        EXPECT_TRUE(command(c.command).empty()) << c.name;

        Bytes expected = start;
        for (const auto& [address, value] : c.written)
            expected[address] = value;
        EXPECT_TRUE(image() == expected) << c.name;
        EXPECT_EQ(probe(*sim).panelTick().tickCount(), 7) << c.name;
    }
}

TEST_F(FlashTest, ReadDataCompletesTheTickCycle)
{
    probe(*sim).panelTick().setTimerCount(2);
    command({FlashReadDataPackageType, 1, 0, 0, 0});
    EXPECT_EQ(probe(*sim).panelTick().tickCount(), 7);
}

TEST_F(FlashTest, MissingFileGivesAnErasedFlash)
{
    EXPECT_EQ(initializeFlash(), "Reading flash file failed!!!!\nNo flash file " +
                                     (scratch / "flash.bin").string() +
                                     " yet: starting with an erased flash image\n");
    EXPECT_EQ(command({FlashReadDataPackageType, 4, 0, 0, 0}),
              std::vector<Bytes>{dataReply({0xFF, 0xFF, 0xFF, 0xFF})});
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

Bytes readAll(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

void writeAll(const std::filesystem::path& path, const Bytes& content)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<long>(content.size()));
}

// The files beside the flash file that hold a run's image it had to keep.
std::vector<std::filesystem::path> filesBeside(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("flash.bin."))
            found.push_back(entry.path());
    return found;
}

// Every kind of flash file the run may meet: what is loaded, whether the
// file is replaced or kept, and where the run's image ends up.
TEST_F(FlashTest, FlashFileIsLoadedAndSavedOrKept)
{
    namespace fs = std::filesystem;
    const Bytes pattern = patternRange(0, flashSize);
    const struct {
        const char* name;
        bool unprivileged; // a permission case
        std::function<void(const fs::path&)> prepare;
        bool loaded = false;       // the run starts with the file's image (else erased)
        bool written = false;      // the file (a link's target) gets the run's image
        bool failureShown = false; // a message at start that the file cannot be loaded
        fs::path target = {};      // where the image is read and written, if not flash.bin
        unsigned mode = 0;         // the file's mode after the run, when not 0
        bool inPlace = false;      // an existing file is overwritten, not replaced by a new one
    } cases[] = {
        {"missing file", false, [](const fs::path&) {}, false, true, false},
        {"whole file", false, [&](const fs::path& f) { writeAll(f, pattern); }, true, true},
        {"replaced file keeps its mode",
         false,
         [&](const fs::path& f) {
             writeAll(f, pattern);
             fs::permissions(f, fs::perms(0640));
         },
         true,
         true,
         false,
         {},
         0640},
        {"short file", false,
         [](const fs::path& f) {
             writeAll(f, {1, 2, 3});
         },
         false, false, true},
        {"long file", false, [](const fs::path& f) { writeAll(f, Bytes(flashSize + 1, 5)); }, false,
         false, true},
        {"folder", false, [](const fs::path& f) { fs::create_directory(f); }, false, false, true},
        {"FIFO", false, [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }, false,
         false, true},
        {"unreadable file",
         true,
         [&](const fs::path& f) {
             writeAll(f, pattern);
             fs::permissions(f, fs::perms(0200));
         },
         false,
         false,
         true,
         {},
         0200},
        {"write-protected file",
         true,
         [&](const fs::path& f) {
             writeAll(f, pattern);
             fs::permissions(f, fs::perms(0444));
         },
         true,
         false,
         false,
         {},
         0444},
        // Root may write any file: the mode itself protects it.
        {"write-protected file, run by root",
         false,
         [&](const fs::path& f) {
             writeAll(f, pattern);
             fs::permissions(f, fs::perms(0444));
         },
         true,
         false,
         false,
         {},
         0444},
        {"symbolic link to a file elsewhere", false,
         [&](const fs::path& f) {
             fs::create_directory(f.parent_path() / "store");
             writeAll(f.parent_path() / "store" / "image", pattern);
             fs::create_symlink("store/image", f);
         },
         true, true, false, "store/image"},
        {"symbolic link to a new file", false,
         [&](const fs::path& f) {
             fs::create_directory(f.parent_path() / "store");
             fs::create_symlink("store/image", f);
         },
         false, true, false, "store/image"},
        {"folder locked, file writable",
         true,
         [&](const fs::path& f) {
             writeAll(f, pattern);
             fs::permissions(f.parent_path(), fs::perms(0555));
         },
         true,
         true,
         false,
         {},
         0,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        const fs::path flash = scratch / "flash.bin";
        const fs::path target = c.target.empty() ? flash : scratch / c.target;
        const bool passed = passesInChildProcess(
            [&] {
                c.prepare(flash);
                const auto typeBefore = fs::symlink_status(flash).type();
                // Held open like a reader that has the old image: a save that
                // puts a whole new file in place leaves this one as it was.
                const int before = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                struct stat beforeStatus {};
                const bool regularBefore = before >= 0 && ::fstat(before, &beforeStatus) == 0 &&
                                           S_ISREG(beforeStatus.st_mode);
                // Only the flash's messages on standard error, not the checker's.
                rebuild(Settings{.lintMode = "off"});
                testing::internal::CaptureStderr();
                const std::string loading = initializeFlash();
                const std::string loadErrors = testing::internal::GetCapturedStderr();
                EXPECT_TRUE(loading.starts_with(c.loaded ? "Reading flash file\n"
                                                         : "Reading flash file failed!!!!\n"))
                    << loading;
                // A missing file (also behind a link) is the first run: said on its own line.
                EXPECT_EQ(loading.find("yet: starting with an erased flash image") !=
                              std::string::npos,
                          !c.loaded && !c.failureShown)
                    << loading;
                EXPECT_EQ(
                    loadErrors.starts_with("Flash file cannot be loaded (" + flash.string() + ": "),
                    c.failureShown)
                    << loadErrors;
                EXPECT_TRUE(image() == (c.loaded ? pattern : Bytes(flashSize, 0xFF)));

                command({FlashSectorErasePackageType, 0, 0, 0});
                const Bytes run = image();
                testing::internal::CaptureStdout();
                testing::internal::CaptureStderr();
                const int status = sim->handleDestroy();
                const std::string saving = testing::internal::GetCapturedStdout();
                const std::string saveErrors = testing::internal::GetCapturedStderr();
                fs::permissions(scratch, fs::perms(0755));

                EXPECT_EQ(saving, "Writing flash file\n");
                EXPECT_EQ(status, c.written ? 0 : FailureExitStatus);
                if (typeBefore != fs::file_type::not_found) {
                    EXPECT_EQ(fs::symlink_status(flash).type(), typeBefore);
                }
                const auto beside = filesBeside(scratch);
                if (c.written) {
                    EXPECT_EQ(saveErrors, "");
                    EXPECT_TRUE(readAll(target) == run);
                    EXPECT_TRUE(beside.empty());
                    if (regularBefore) {
                        struct stat after {};
                        ASSERT_EQ(::stat(target.c_str(), &after), 0);
                        EXPECT_EQ(after.st_ino == beforeStatus.st_ino, c.inPlace);
                        Bytes held(flashSize + 1);
                        EXPECT_EQ(::pread(before, held.data(), held.size(), 0), flashSize);
                        held.resize(flashSize);
                        EXPECT_EQ(held == run, c.inPlace);
                    }
                } else {
                    ASSERT_EQ(beside.size(), 1u) << saveErrors;
                    EXPECT_TRUE(readAll(beside[0]) == run);
                    EXPECT_EQ(saveErrors.rfind("Writing flash file failed: ", 0), 0u);
                    EXPECT_NE(saveErrors.find(flash.string()), std::string::npos);
                    EXPECT_NE(saveErrors.find(beside[0].string()), std::string::npos) << saveErrors;
                    if (fs::is_regular_file(flash) && (c.mode == 0 || (c.mode & 0400))) {
                        EXPECT_FALSE(readAll(flash) == run);
                    }
                }
                if (c.mode != 0) {
                    EXPECT_EQ(static_cast<unsigned>(fs::status(target).permissions()), c.mode);
                }
                if (before >= 0) ::close(before);
                // Nothing else, such as a temporary file, is left behind.
                const auto entries = std::distance(fs::directory_iterator(scratch), {});
                EXPECT_EQ(entries,
                          1 + static_cast<long>(beside.size()) + (c.target.empty() ? 0 : 1));
            },
            c.unprivileged, scratch);
        EXPECT_TRUE(passed);
    }
}

// The file a run's image goes to beside a flash file that is kept may be read
// by no more people than that file (and always by its owner, the writer);
// by its owner only when the flash file's permissions are unknown.
TEST_F(FlashTest, FileBesideIsNoWiderThanTheFileItStandsFor)
{
    namespace fs = std::filesystem;
    const fs::path flash = scratch / "flash.bin";
    // A file of one byte (it cannot be loaded) or a folder, with its mode.
    const struct {
        const char* name;
        bool folder;
        unsigned mode;
        unsigned besideMode;
    } cases[] = {
        {"short file for the group", false, 0640, 0640},
        {"short file for others", false, 0604, 0604},
        {"short file read-only", false, 0444, 0644},
        {"short file for its owner", false, 0400, 0600},
        {"folder", true, 0755, 0600},
    };
    const mode_t mask = ::umask(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(flash);
        for (const fs::path& file : filesBeside(scratch))
            fs::remove(file);
        if (c.folder)
            fs::create_directory(flash);
        else
            writeAll(flash, {1});
        fs::permissions(flash, fs::perms(c.mode));
        rebuild(Settings{.lintMode = "off"});
        testing::internal::CaptureStderr();
        initializeFlash();
        testing::internal::CaptureStdout();
        EXPECT_EQ(sim->handleDestroy(), FailureExitStatus);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        const auto beside = filesBeside(scratch);
        ASSERT_EQ(beside.size(), 1u);
        EXPECT_EQ(static_cast<unsigned>(fs::status(beside[0]).permissions()), c.besideMode);
    }
    ::umask(mask);
}

// Another user plants flash.bin as a link to a file only root may read, in a
// folder everybody may write to: the link is followed neither to load nor
// to save, and the run's image goes beside it for its owner only.
TEST_F(FlashTest, AnotherUsersLinkInASharedFolderIsNeitherLoadedNorSaved)
{
    namespace fs = std::filesystem;
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const fs::path shared = scratch / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(01777));
    const fs::path secret = scratch / "secret";
    const Bytes pattern = patternRange(0, flashSize);
    writeAll(secret, pattern);
    fs::permissions(secret, fs::perms(0600));
    const fs::path flash = shared / "flash.bin";
    fs::create_symlink(secret, flash);
    ASSERT_EQ(::lchown(flash.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    const mode_t mask = ::umask(0);
    rebuild(Settings{.lintMode = "off"}, flash);
    testing::internal::CaptureStderr();
    EXPECT_EQ(initializeFlash().rfind("Reading flash file failed!!!!\n", 0), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Flash file cannot be loaded (" + flash.string() +
                  ": is another user's symbolic link in a shared folder: not followed): it is "
                  "left as it is, the run starts with an erased flash and its image will be "
                  "saved beside it\n");
    EXPECT_TRUE(image() == Bytes(flashSize, 0xFF));

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(sim->handleDestroy(), FailureExitStatus);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ::umask(mask);
    EXPECT_TRUE(readAll(secret) == pattern);
    EXPECT_EQ(fs::status(secret).permissions(), fs::perms(0600));
    EXPECT_TRUE(fs::is_symlink(flash));
    const auto beside = filesBeside(shared);
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_TRUE(readAll(beside[0]) == Bytes(flashSize, 0xFF));
    EXPECT_EQ(fs::status(beside[0]).permissions(), fs::perms(0600));
}

// A full disk has no room for the new file that replaces the flash file:
// the image is written into the existing file, which needs no new blocks,
// and the run says so. Without a file to write into, the image is lost and
// nothing is left half written.
TEST_F(FlashTest, FullDiskSavesTheImageInPlace)
{
    namespace fs = std::filesystem;
    if (!smallFileSystemsCanBeMounted())
        GTEST_SKIP() << "this system does not let the test mount a small file system";
    const fs::path disk = scratch / "disk";
    fs::create_directory(disk);
    const fs::path flash = disk / "flash.bin";
    const struct {
        const char* name;
        bool fileThere;
    } cases[] = {{"flash file there", true}, {"no flash file yet", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool passed = passesInChildProcess(
            [&] {
                ASSERT_TRUE(mountSmallFileSystem(disk, 256 * 1024));
                if (c.fileThere) writeAll(flash, patternRange(0, flashSize));
                fillFileSystem(disk);
                struct stat before {};
                ::stat(flash.c_str(), &before);
                rebuild(Settings{.lintMode = "off"}, flash);
                initializeFlash();
                command({FlashBulkErasePackageType});
                command({FlashPageProgramPackageType, 5, 0x01, 0x23, 0x45, 0x12, 0x34});
                const Bytes run = image();

                testing::internal::CaptureStdout();
                testing::internal::CaptureStderr();
                const int status = sim->handleDestroy();
                testing::internal::GetCapturedStdout();
                const std::string errors = testing::internal::GetCapturedStderr();
                const std::vector<std::string> left = [&] {
                    std::vector<std::string> names;
                    for (const auto& entry : fs::directory_iterator(disk))
                        names.push_back(entry.path().filename().string());
                    std::ranges::sort(names);
                    return names;
                }();
                if (c.fileThere) {
                    EXPECT_EQ(status, 0);
                    EXPECT_EQ(errors, "Flash file " + flash.string() +
                                          " written in place: no room on the disk for a new "
                                          "file (No space left on device)\n");
                    EXPECT_TRUE(readAll(flash) == run);
                    struct stat after {};
                    ::stat(flash.c_str(), &after);
                    EXPECT_EQ(after.st_ino, before.st_ino);
                    EXPECT_EQ(left, (std::vector<std::string>{"filler", "flash.bin"}));
                } else {
                    EXPECT_EQ(status, FailureExitStatus);
                    EXPECT_TRUE(errors.starts_with("Writing flash file failed: " + flash.string() +
                                                   ": No space left on device; this run's image "
                                                   "is lost too: "))
                        << errors;
                    EXPECT_EQ(left, std::vector<std::string>{"filler"});
                }
            },
            false, scratch);
        EXPECT_TRUE(passed);
    }
}

TEST_F(FlashTest, FlashOptionNamesTheFile)
{
    Settings settings;
    settings.flashFile = (scratch / "own image.bin ").string();
    sim = std::make_unique<Simulator>(platform, settings, artwork);
    initializeFlash();
    testing::internal::CaptureStdout();
    EXPECT_EQ(sim->handleDestroy(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readAll(settings.flashFile), Bytes(flashSize, 0xFF));
    EXPECT_FALSE(std::filesystem::exists(scratch / "flash.bin"));

    // The name with its trailing blank is read back as it was written.
    loadPattern();
    writeAll(settings.flashFile, patternRange(0, flashSize));
    sim = std::make_unique<Simulator>(platform, settings, artwork);
    EXPECT_EQ(initializeFlash(), "Reading flash file\n");
    EXPECT_TRUE(image() == patternRange(0, flashSize));
}

// The save keeps a descriptor in reserve: a process that has run out of
// them still saves its image.
TEST_F(FlashTest, SavesWhenTheProcessIsOutOfDescriptors)
{
    initializeFlash();
    command({FlashBulkErasePackageType});
    const bool passed = passesInChildProcess(
        [&] {
            // The undefined-behaviour sanitizer checks an object's dynamic type
            // through a pipe the first time it meets the type: let it meet the
            // records while descriptors are left.
            (void)sim->sessionRecords().active();
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = 64;
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
            while (::open("/dev/null", O_RDONLY) >= 0) {
            }
            ASSERT_EQ(errno, EMFILE);
            EXPECT_EQ(sim->handleDestroy(), 0);
        },
        false, scratch);
    EXPECT_TRUE(passed);
    EXPECT_EQ(fileContent(), Bytes(flashSize, 0xFF));
}
} // namespace

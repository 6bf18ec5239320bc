#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "automation/SessionRecorder.h"
#include "devices/FlashFile.h"
#include "files/SafeFile.h"
#include "render/ImageFiles.h"
#include "render/PanelSnapshot.h"
#include "render/ScreenShot.h"
#include "support/ChildProcess.h"
#include "support/ConcurrentSaves.h"
#include "support/SimulatorFixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string readText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

class SafeFileTest : public SimulatorFixture {
protected:
    fs::path victim = scratch / "victim";
    static constexpr const char* precious = "precious content\n";

    void SetUp() override { std::ofstream(victim) << precious; }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(scratch))
            names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
};

// Every way the program writes a file meets something at the target name that
// is no regular file: each refuses it with one line, and leaves it as it was.
TEST_F(SafeFileTest, WritersRefuseAnythingButARegularFileOrANewName)
{
    const Canvas picture(4, 3);
    const struct {
        const char* name;
        std::function<void(const fs::path&)> plant;
        fs::file_type type;
    } targets[] = {
        {"symbolic link", [&](const fs::path& p) { fs::create_symlink(victim, p); },
         fs::file_type::symlink},
        {"device node",
         [](const fs::path& p) {
             // Only root can make a device node; anyone else cannot replace /dev/null.
             if (::geteuid() == 0)
                 ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
             else
                 fs::create_symlink("/dev/null", p);
         },
         fs::file_type::character},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); },
         fs::file_type::fifo},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, fs::file_type::directory},
    };
    // Each writer gives what it reported (standard error or its error text).
    const struct {
        const char* name;
        std::function<std::string(const fs::path&)> write;
    } writers[] = {
        {"whole file",
         [](const fs::path& p) {
             return files::writeWholeFile(p, Bytes{1, 2}).value_or("");
         }},
        {"picture",
         [&](const fs::path& p) {
             std::string problem;
             return saveImage(p, picture, problem) ? "" : problem;
         }},
        {"panel snapshot",
         [&](const fs::path& p) {
             testing::internal::CaptureStderr();
             PanelSnapshot(sim->renderer(), sim->window(), p).update();
             return testing::internal::GetCapturedStderr();
         }},
        {"screen shot",
         [&](const fs::path& p) {
             testing::internal::CaptureStdout();
             testing::internal::CaptureStderr();
             writeBmpFile(p.string(), bitmapInfoFor(4, 3, 1, 32), picture);
             testing::internal::GetCapturedStdout();
             return testing::internal::GetCapturedStderr();
         }},
        {"trace",
         [&](const fs::path& p) {
             Settings settings;
             settings.traceFile = p.string();
             testing::internal::CaptureStderr();
             rebuild(settings);
             return testing::internal::GetCapturedStderr();
         }},
        {"record",
         [](const fs::path& p) {
             testing::internal::CaptureStderr();
             SessionRecorder(p.string()).recordPress(1);
             return testing::internal::GetCapturedStderr();
         }},
    };
    for (const auto& target : targets) {
        for (const auto& writer : writers) {
            SCOPED_TRACE(std::string(target.name) + ", " + writer.name);
            fs::path path = scratch / "target.png";
            fs::remove_all(path);
            target.plant(path);
            if (target.type == fs::file_type::character && ::geteuid() != 0) path = "/dev/null";

            const std::string reported = writer.write(path);
            EXPECT_NE(reported.find(path.string()), std::string::npos) << reported;
            EXPECT_LE(std::ranges::count(reported, '\n'), 1) << reported;
            EXPECT_EQ(fs::symlink_status(path).type(), target.type);
            EXPECT_EQ(readText(victim), precious);
            // No temporary file is left behind.
            for (const std::string& name : entries())
                EXPECT_TRUE(name == "flash.bin" || name == "target.png" || name == "victim")
                    << name;
        }
    }
}

// A regular file is replaced whole and keeps its mode; nothing but the
// target is left.
TEST_F(SafeFileTest, RegularFileIsReplacedWhole)
{
    const fs::path path = scratch / "data.bin";
    std::ofstream(path) << "a much longer old content";
    fs::permissions(path, fs::perms(0604));
    ASSERT_EQ(files::writeWholeFile(path, Bytes{'n', 'e', 'w'}), std::nullopt);
    EXPECT_EQ(readText(path), "new");
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0604));

    // A new file gets the mode any new file gets.
    const mode_t mask = ::umask(022);
    const fs::path fresh = scratch / "fresh.bin  ";
    ASSERT_EQ(files::writeWholeFile(fresh, Bytes{'x'}), std::nullopt);
    ::umask(mask);
    EXPECT_EQ(fs::status(fresh).permissions(), fs::perms(0644));
    EXPECT_EQ(readText(fresh), "x");
    EXPECT_EQ(entries(), (std::vector<std::string>{"data.bin", "fresh.bin  ", "victim"}));
}

// In a folder everybody may write to (sticky, like /tmp), a link is followed
// only when it is the writer's own or the folder owner's: another user's link
// there may have been planted to make this program overwrite the file it
// points to.
TEST_F(SafeFileTest, AnotherUsersLinkInASharedFolderIsNotFollowed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const fs::path shared = scratch / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(01777));
    const files::WriteOptions following{.followLink = true};

    const fs::path planted = shared / "flash.bin";
    fs::create_symlink(victim, planted);
    ASSERT_EQ(::lchown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    EXPECT_EQ(files::writeWholeFile(planted, Bytes{'x'}, following),
              planted.string() +
                  ": is another user's symbolic link in a shared folder: not followed");
    EXPECT_EQ(readText(victim), precious);

    const fs::path own = shared / "own.bin";
    fs::create_symlink(victim, own);
    EXPECT_EQ(files::writeWholeFile(own, Bytes{'x'}, following), std::nullopt);
    EXPECT_EQ(readText(victim), "x");
}

// The temporary files once had fixed names; a link planted under such a name
// must lead nowhere.
TEST_F(SafeFileTest, LinksAtTheOldTemporaryNamesAreNotFollowed)
{
    fs::create_symlink(victim, scratch / "flash.bin.tmp");
    fs::create_symlink(victim, scratch / "panel.png.part");
    FlashFile flash(scratch / "flash.bin");
    const Bytes image(16, 0xAB);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(flash.save(image));
    testing::internal::GetCapturedStdout();
    PanelSnapshot(sim->renderer(), sim->window(), scratch / "panel.png").update();

    EXPECT_EQ(readText(victim), precious);
    EXPECT_EQ(readText(scratch / "flash.bin").size(), image.size());
    EXPECT_TRUE(fs::is_regular_file(scratch / "panel.png"));
}

// Two writers of one file in one folder at the same time (two simulators
// ending together) never share a temporary file: each save is whole.
TEST_F(SafeFileTest, TwoWritersInOneFolderAtOnce)
{
    const fs::path path = scratch / "flash.bin";
    const Bytes first(131072, 0x11);
    const Bytes second(131072, 0x22);
    const std::vector<std::string> failures = saveFromTwoThreadsAtOnce(path, first, second, 40);

    EXPECT_TRUE(failures.empty()) << failures.front();
    const std::string content = readText(path);
    EXPECT_TRUE(content == std::string(first.begin(), first.end()) ||
                content == std::string(second.begin(), second.end()));
    EXPECT_EQ(entries(), (std::vector<std::string>{"flash.bin", "victim"}));
}

// A file without any write bit is kept from every writer, whoever runs the
// program: root passes the kernel's permission checks, so the mode counts.
TEST_F(SafeFileTest, ProtectedFileIsNotReplaced)
{
    const fs::path path = scratch / "kept.bin";
    const struct {
        const char* name;
        std::function<std::string()> write; // what it reported
    } writers[] = {
        {"whole file",
         [&] {
             return files::writeWholeFile(path, Bytes{'n', 'e', 'w'}).value_or("");
         }},
        {"written while running",
         [&] {
             std::string problem;
             if (const int fd = files::openForWriting(path, false, problem); fd >= 0) ::close(fd);
             return problem;
         }},
    };
    for (const bool unprivileged : {false, true}) {
        for (const auto& writer : writers) {
            SCOPED_TRACE(std::string(writer.name) + (unprivileged ? ", unprivileged" : ", root"));
            fs::remove(path);
            std::ofstream(path) << "old";
            fs::permissions(path, fs::perms(0444));
            const bool passed = passesInChildProcess(
                [&] { EXPECT_EQ(writer.write(), path.string() + ": Permission denied"); },
                unprivileged, scratch);
            EXPECT_TRUE(passed);
            EXPECT_EQ(readText(path), "old");
        }
    }
}

// A file written as the program runs is emptied at start (the trace) or
// appended to (the record), and written through the descriptor stream.
TEST_F(SafeFileTest, FilesWrittenWhileRunning)
{
    const fs::path path = scratch / "log file.txt ";
    std::ofstream(path) << "earlier\n";
    std::string problem;
    int fd = files::openForWriting(path, true, problem);
    ASSERT_GE(fd, 0) << problem;
    {
        files::DescriptorStream out(fd);
        out << "appended\n";
    }
    EXPECT_EQ(readText(path), "earlier\nappended\n");

    fd = files::openForWriting(path, false, problem);
    ASSERT_GE(fd, 0) << problem;
    {
        files::DescriptorStream out(fd);
        out << "fresh\n";
    }
    EXPECT_EQ(readText(path), "fresh\n");
}

} // namespace

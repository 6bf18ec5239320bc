// Whole-file writes, the same cases on POSIX systems and on Windows: what
// each system names a folder, a device, a link or a write-protected file
// differs, what the writers do with them does not.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "files/SafeFile.h"
#include "support/ConcurrentSaves.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string readText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The system's character device, under a name in the folder where it can be.
fs::path deviceIn(const fs::path& folder)
{
#ifdef _WIN32
    return folder / "NUL"; // the null device, in every folder
#else
    (void)folder;
    return "/dev/null";
#endif
}

class WholeFiles : public testing::Test {
protected:
    fs::path scratch;
    fs::path victim;
    static constexpr const char* precious = "precious content\n";

    void SetUp() override
    {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        scratch = fs::temp_directory_path() / ("zop-files-" + std::string(test->name()) + "-" +
                                               std::to_string(std::random_device{}()));
        fs::create_directories(scratch);
        victim = scratch / "victim";
        std::ofstream(victim, std::ios::binary) << precious;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::permissions(scratch / "kept.bin", fs::perms::owner_write, fs::perm_options::add,
                        ignored);
        fs::remove_all(scratch, ignored);
    }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(scratch))
            names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
};

// Each writer gives what it reported: nothing, or its one line.
const struct {
    const char* name;
    std::function<std::string(const fs::path&)> write;
} writers[] = {
    {"whole file",
     [](const fs::path& p) {
         return files::writeWholeFile(p, Bytes{1, 2}).value_or("");
     }},
    {"whole file or in place",
     [](const fs::path& p) {
         return files::writeWholeFileOrInPlace(p, Bytes{1, 2}, {}).error.value_or("");
     }},
    {"written while running",
     [](const fs::path& p) {
         std::string problem;
         if (const int fd = files::openForWriting(p, false, problem); fd >= 0)
             files::DescriptorStream closing(fd);
         return problem;
     }},
};

TEST_F(WholeFiles, ARegularFileIsReplacedWholeAndANewNameCreated)
{
    const fs::path path = scratch / "data.bin";
    std::ofstream(path, std::ios::binary) << "a much longer old content";
    ASSERT_EQ(files::writeWholeFile(path, Bytes{'n', 'e', 'w'}), std::nullopt);
    EXPECT_EQ(readText(path), "new");

    const fs::path fresh = scratch / "fresh.bin";
    ASSERT_EQ(files::writeWholeFile(fresh, Bytes{'x'}), std::nullopt);
    EXPECT_EQ(readText(fresh), "x");
    EXPECT_EQ(entries(), (std::vector<std::string>{"data.bin", "fresh.bin", "victim"}));
}

// A file that must not replace the target lands beside it, under a name of
// its own each time.
TEST_F(WholeFiles, ANewFileBesideTheTarget)
{
    const files::NewFile first = files::writeNewFileBeside(victim, Bytes{'a'}, std::nullopt);
    const files::NewFile second = files::writeNewFileBeside(victim, Bytes{'b'}, std::nullopt);
    ASSERT_TRUE(first.path && second.path) << first.error << second.error;
    EXPECT_NE(*first.path, *second.path);
    for (const fs::path& made : {*first.path, *second.path}) {
        EXPECT_EQ(made.parent_path(), scratch);
        EXPECT_TRUE(made.filename().string().starts_with("victim.")) << made;
    }
    EXPECT_EQ(readText(*first.path), "a");
    EXPECT_EQ(readText(*second.path), "b");
    EXPECT_EQ(readText(victim), precious);
}

// Every writer meets something at the name that is no regular file: each
// refuses it with one line that says what it is, and leaves it and the
// folder as they were. Reading it is refused too.
TEST_F(WholeFiles, WritersAndTheReaderRefuseWhatIsNoRegularFile)
{
    const fs::path folder = scratch / "folder";
    fs::create_directory(folder);
    const struct {
        fs::path target;
        const char* reason;
    } cases[] = {
        {folder, ": is a folder, not a regular file"},
        {deviceIn(scratch), ": is a device, not a regular file"},
    };
    for (const auto& c : cases) {
        const fs::file_type type = fs::status(c.target).type();
        const std::string reason = c.target.string() + c.reason;
        for (const auto& writer : writers) {
            SCOPED_TRACE(c.target.string() + ", " + writer.name);
            EXPECT_EQ(writer.write(c.target), reason);
            EXPECT_EQ(fs::status(c.target).type(), type);
            EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "victim"}));
        }
        Bytes into(4);
        const files::FileRead read = files::readWholeFile(c.target, into);
        EXPECT_EQ(read.outcome, files::FileRead::Outcome::Unusable);
        EXPECT_EQ(read.reason, reason);
        // Pictures and scenarios: the same refusal (on Linux without saying
        // what stands there).
        std::string error;
        EXPECT_EQ(files::readRegularFile(c.target, 16, error), std::nullopt);
        EXPECT_TRUE(error.starts_with("cannot read " + c.target.string() + ": ") &&
                    error.ends_with("not a regular file"))
            << error;
    }
}

// Pictures and scenarios are read whole, byte for byte, up to a limit.
TEST_F(WholeFiles, ARegularFileIsReadWholeWithinItsLimit)
{
    const std::string binary("\x89PNG\r\n\x1a\n\0end", 12);
    const struct {
        const char* name;
        std::optional<std::string> content; // nothing: no file
        std::size_t limit;
        std::string reason; // nothing read: "cannot read PATH" and this
    } cases[] = {
        {"missing", std::nullopt, 16, ": "},
        {"empty", "", 16, ""},
        {"binary", binary, binary.size(), ""},
        {"too large", binary, binary.size() - 1, ": larger than 11 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = scratch / c.name;
        if (c.content) std::ofstream(path, std::ios::binary) << *c.content;
        std::string error;
        const std::optional<std::string> read = files::readRegularFile(path, c.limit, error);
        if (c.reason.empty()) {
            EXPECT_EQ(read, c.content);
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(read, std::nullopt);
            EXPECT_TRUE(error.starts_with("cannot read " + path.string() + c.reason)) << error;
        }
    }
}

TEST_F(WholeFiles, OnlyAFileOfTheExactSizeIsRead)
{
    using Outcome = files::FileRead::Outcome;
    const struct {
        const char* name;
        const char* content; // nullptr: no file
        Outcome outcome;
        std::string reason;
    } cases[] = {
        {"missing", nullptr, Outcome::Missing, ""},
        {"short", "abc", Outcome::Unusable, ": holds 3 bytes, not 4"},
        {"long", "abcde", Outcome::Unusable, ": holds 5 bytes, not 4"},
        {"exact", "abcd", Outcome::Read, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = scratch / c.name;
        if (c.content) std::ofstream(path, std::ios::binary) << c.content;
        Bytes into(4, 0xEE);
        const files::FileRead read = files::readWholeFile(path, into);
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(read.reason, c.reason.empty() ? "" : path.string() + c.reason);
        if (c.outcome == Outcome::Read) {
            EXPECT_EQ(into, (Bytes{'a', 'b', 'c', 'd'}));
        }
    }
}

// A file its owner made read-only is kept from every writer.
TEST_F(WholeFiles, AWriteProtectedFileIsKept)
{
    const fs::path path = scratch / "kept.bin";
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ignored);
        std::ofstream(path, std::ios::binary) << "old";
        fs::permissions(path,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        const std::string reported = writer.write(path);
        EXPECT_TRUE(reported.starts_with(path.string() + ": ")) << reported;
        EXPECT_EQ(readText(path), "old");
        EXPECT_EQ(entries(), (std::vector<std::string>{"kept.bin", "victim"}));
    }
}

// A file written as the program runs is emptied at start (the trace) or
// appended to (the record), and written through the descriptor stream.
TEST_F(WholeFiles, FilesWrittenWhileRunning)
{
    const fs::path path = scratch / "log file.txt";
    std::ofstream(path, std::ios::binary) << "earlier\n";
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

    fd = files::openForWriting(scratch / "new.txt", true, problem);
    ASSERT_GE(fd, 0) << problem;
    files::DescriptorStream(fd) << "new\n";
    EXPECT_EQ(readText(scratch / "new.txt"), "new\n");
}

// Two writers of one file in one folder at the same time (two simulators
// ending together) never share a temporary file: the file holds one whole
// save, and a save that did not go through said why.
TEST_F(WholeFiles, TwoWritersAtOnceLeaveOneWholeSave)
{
    const fs::path path = scratch / "flash.bin";
    const Bytes first(131072, 0x11);
    const Bytes second(131072, 0x22);
    const std::vector<std::string> failures = saveFromTwoThreadsAtOnce(path, first, second, 20);

    for (const std::string& failure : failures)
        EXPECT_TRUE(failure.starts_with(path.string() + ": ")) << failure;
    const std::string content = readText(path);
    EXPECT_TRUE(content == std::string(first.begin(), first.end()) ||
                content == std::string(second.begin(), second.end()));
    EXPECT_EQ(entries(), (std::vector<std::string>{"flash.bin", "victim"}));
}

#ifdef _WIN32
// Windows never follows a reparse point at a name (a symbolic link, a
// junction): every writer and the reader refuse it, and the file it leads
// to is left alone.
TEST_F(WholeFiles, ALinkIsNeverFollowed)
{
    const fs::path link = scratch / "link.bin";
    if (!CreateSymbolicLinkW(link.c_str(), victim.c_str(), 0))
        GTEST_SKIP() << "this system makes no symbolic link here (error " << GetLastError() << ")";
    // Wine 8 says it made the link, but makes nothing.
    const DWORD attributes = GetFileAttributesW(link.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        GTEST_SKIP() << "this system made no symbolic link";
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        EXPECT_EQ(writer.write(link),
                  link.string() +
                      ": is a symbolic link or another reparse point, not a regular file");
        EXPECT_EQ(readText(victim), precious);
    }
    Bytes into(std::string_view(precious).size());
    EXPECT_EQ(files::readWholeFile(link, into).outcome, files::FileRead::Outcome::Unusable);
}
#endif

} // namespace

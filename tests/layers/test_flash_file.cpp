// The flash image's file on its own, the same cases on every system: what
// is loaded, and whether the save replaces the file or keeps it and puts the
// run's image beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "devices/FlashFile.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t imageSize = 4096;
constexpr std::uint8_t erased = 0xFF;

Bytes readAll(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

void writeAll(const fs::path& path, const Bytes& content)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
}

Bytes pattern(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

class FlashFileTest : public testing::Test {
protected:
    fs::path scratch =
        fs::temp_directory_path() / ("zop-flash-file-" + std::to_string(std::random_device{}()));
    fs::path flash = scratch / "flash.bin";

    void SetUp() override { fs::create_directories(scratch); }
    void TearDown() override
    {
        std::error_code ignored;
        fs::permissions(flash, fs::perms::owner_write, fs::perm_options::add, ignored);
        fs::remove_all(scratch, ignored);
    }

    std::vector<fs::path> filesBeside() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(scratch))
            if (entry.path().filename().string().starts_with("flash.bin."))
                found.push_back(entry.path());
        return found;
    }
};

TEST_F(FlashFileTest, IsLoadedAndReplacedOrKeptWithTheImageBesideIt)
{
    const Bytes stored = pattern(imageSize);
    const struct {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        bool loaded;  // the run starts with the file's image (else erased)
        bool written; // the file gets the run's image (else it is kept as it was)
    } cases[] = {
        {"missing file", [](const fs::path&) {}, false, true},
        {"whole file", [&](const fs::path& f) { writeAll(f, stored); }, true, true},
        {"short file", [&](const fs::path& f) { writeAll(f, pattern(3)); }, false, false},
        {"folder", [](const fs::path& f) { fs::create_directory(f); }, false, false},
        {"write-protected file",
         [&](const fs::path& f) {
             writeAll(f, stored);
             fs::permissions(
                 f, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                 fs::perm_options::remove);
         },
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.prepare(flash);
        const Bytes before = fs::is_regular_file(flash) ? readAll(flash) : Bytes{};

        Bytes image(imageSize);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        {
            FlashFile file(flash);
            file.load(image, erased);
            EXPECT_EQ(image == stored, c.loaded);
            if (!c.loaded) {
                EXPECT_EQ(image, Bytes(imageSize, erased));
            }
            image[0] = 0x5A; // this run's change
            EXPECT_EQ(file.save(image), c.written);
        }
        testing::internal::GetCapturedStdout();
        const std::string errors = testing::internal::GetCapturedStderr();

        const auto beside = filesBeside();
        if (c.written) {
            EXPECT_EQ(readAll(flash), image);
            EXPECT_TRUE(beside.empty());
            EXPECT_EQ(errors, "");
        } else {
            ASSERT_EQ(beside.size(), 1u) << errors;
            EXPECT_EQ(readAll(beside[0]), image);
            EXPECT_EQ(fs::is_regular_file(flash) ? readAll(flash) : Bytes{}, before);
            EXPECT_NE(errors.find("this run's image is in " + beside[0].string()),
                      std::string::npos)
                << errors;
        }
    }
}

} // namespace

// A full disk cuts the session's records off: each is said once on standard
// error, each file ends at the last whole piece written (a pcapng block, a
// PNG chunk with the end chunk after it, a trace line), and the run ends
// with a failure even though the flash image is saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/HostPackages.h"
#include "support/SimulatorFixture.h"
#include "support/SmallFileSystem.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<u_int8>;

Bytes readAll(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

u_int32 le32(const u_int8* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u_int32>(p[3]) << 24;
}

u_int32 be32(const u_int8* p)
{
    return static_cast<u_int32>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Whether the capture is a run of whole pcapng blocks, each with its total
// length at both ends.
bool wholeBlocks(const Bytes& capture)
{
    std::size_t at = 0;
    while (at + 12 <= capture.size()) {
        const u_int32 length = le32(&capture[at + 4]);
        if (length < 12 || at + length > capture.size()) return false;
        if (le32(&capture[at + length - 4]) != length) return false;
        at += length;
    }
    return at == capture.size();
}

// The chunk types of a PNG file, or nothing when a chunk is cut.
std::optional<std::vector<std::string>> chunkTypes(const Bytes& png)
{
    std::vector<std::string> types;
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        types.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
        at += 12 + be32(&png[at]);
    }
    if (at != png.size()) return std::nullopt;
    return types;
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class RecordsOnAFullDisk : public SimulatorFixture {};

TEST_F(RecordsOnAFullDisk, AreCutAtAWholePieceSaidOnceAndFailTheRun)
{
    if (!smallFileSystemsCanBeMounted())
        GTEST_SKIP() << "this system does not let the test mount a small file system";
    const fs::path disk = scratch / "disk";
    fs::create_directory(disk);
    const fs::path capture = disk / "link.pcapng", lcd = disk / "lcd.png",
                   trace = disk / "trace.txt";
    const bool passed = passesInChildProcess(
        [&] {
            ASSERT_TRUE(mountSmallFileSystem(disk, 256 * 1024));
            Settings settings;
            settings.lintMode = "off"; // the host here keeps no turns
            settings.traceFile = trace.string();
            settings.pcapFile = capture.string();
            settings.recordLcdFile = lcd.string();
            rebuild(settings);
            SessionFiles files;
            std::string error;
            ASSERT_TRUE(openSessionFiles(settings, files, error)) << error;
            sim->startRecords(files);
            // Room for a little of each record, not for all of it.
            fillFileSystem(disk, 3 * 4096);

            testing::internal::CaptureStderr();
            for (int i = 0; i < 2000; ++i) {
                platform.clock += std::chrono::milliseconds(25);
                receive(quartetPackage(static_cast<u_int8>(i % 128), static_cast<u_int8>(i % 20),
                                       static_cast<u_int8>(i)));
                sim->handleTimer(TickTimerId);
            }
            testing::internal::CaptureStdout();
            const int status = sim->handleDestroy();
            testing::internal::GetCapturedStdout();
            const std::string errors = testing::internal::GetCapturedStderr();

            EXPECT_EQ(status, FailureExitStatus);
            for (const fs::path& path : {capture, lcd, trace})
                EXPECT_EQ(occurrences(errors, path.string() + " is cut off ("), 1u) << errors;
            EXPECT_NE(errors.find("No space left on device"), std::string::npos) << errors;

            const Bytes captured = readAll(capture);
            EXPECT_GT(captured.size(), 0u);
            EXPECT_TRUE(wholeBlocks(captured));
            const auto types = chunkTypes(readAll(lcd));
            ASSERT_TRUE(types.has_value());
            EXPECT_GE(std::ranges::count(*types, "fcTL"), 1);
            EXPECT_EQ(types->back(), "IEND");
            const Bytes traced = readAll(trace);
            ASSERT_FALSE(traced.empty());
            EXPECT_EQ(traced.back(), '\n');
        },
        false, scratch);
    EXPECT_TRUE(passed);
}

} // namespace

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "ZOPHeaders.h"
#include "automation/SessionRecorder.h"

namespace {

class SessionRecorderTest : public ::testing::Test {
protected:
    SessionRecorderTest()
    {
        path = std::filesystem::temp_directory_path() /
               ("zop-record-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");
        std::filesystem::remove(path);
    }
    ~SessionRecorderTest() override { std::filesystem::remove(path); }

    std::string fileContent() const
    {
        std::stringstream content;
        content << std::ifstream(path).rdbuf();
        return content.str();
    }

    std::filesystem::path path;
};

TEST_F(SessionRecorderTest, WritesOneLinePerNewlyPressedKeyInTableOrder)
{
    const struct {
        int bits;
        std::string lines;
    } cases[] = {
        {UpKeyboardBit, "Up Pressed\n"},
        {InfoKeyboardBit, "Cancel Pressed\n"}, // the panel's label of bit 0x0020
        {CancelKeyboardBit, "Help Pressed\n"}, // and of bit 0x0080
        {OffKeyboardBit, "Off Pressed\n"},
        {QuickMenuKeyboardBit | ExtendedMenuKeyboardBit, "Quick Pressed\nExtended Pressed\n"},
        {ResetKeyboardBit | StatusKeyboardBit, "Status Pressed\nReset Pressed\n"},
        {NoKeyPressed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        std::filesystem::remove(path);
        SessionRecorder recorder(path.string());
        recorder.recordPress(c.bits);
        EXPECT_EQ(fileContent(), c.lines); // flushed at once, while still open
    }
}

TEST_F(SessionRecorderTest, AppendsToAnExistingLog)
{
    std::ofstream(path) << "LOG: earlier session\n";
    SessionRecorder recorder(path.string());
    recorder.recordPress(DownKeyboardBit);
    EXPECT_EQ(fileContent(), "LOG: earlier session\nDown Pressed\n");
}

TEST_F(SessionRecorderTest, UnwritableFileIsReportedAndRecordsNothing)
{
    const auto unwritable = path / "no-such-folder" / "session.log";
    ::testing::internal::CaptureStderr();
    SessionRecorder recorder(unwritable.string());
    recorder.recordPress(UpKeyboardBit);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Unable to open record file: " + unwritable.string() +
                  ": No such file or directory\n");
}

} // namespace

// How the session's LCD recording follows the picture: a change after a quiet
// spell is a frame at once; changes closer together than the sample period
// merge into one frame, taken by the sample timer with the latest picture.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/HostPackages.h"
#include "support/SimulatorFixture.h"

namespace {

using namespace std::chrono_literals;

u_int32 be32(const u_int8* p)
{
    return static_cast<u_int32>(p[0]) << 24 | static_cast<u_int32>(p[1]) << 16 |
           static_cast<u_int32>(p[2]) << 8 | p[3];
}

// The delays of the frames of an animated PNG, in milliseconds.
std::vector<int> frameDelaysMs(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<u_int8> data{std::istreambuf_iterator<char>(file),
                                   std::istreambuf_iterator<char>()};
    std::vector<int> delays;
    for (std::size_t at = 8; at + 12 <= data.size();) {
        const u_int32 length = be32(&data[at]);
        const std::string type(reinterpret_cast<const char*>(&data[at + 4]), 4);
        if (type == "fcTL") {
            const u_int8* body = &data[at + 8];
            const int numerator = body[20] << 8 | body[21];
            const int denominator = body[22] << 8 | body[23];
            delays.push_back(numerator * 1000 / denominator);
        }
        at += 12 + length;
    }
    return delays;
}

class SessionRecordsSampling : public SimulatorFixture {
protected:
    void SetUp() override { startRecording(); }

    // The LCD recording, and the panel's with `panelPath`.
    void startRecording(const std::filesystem::path& panelPath = {})
    {
        Settings settings;
        settings.lintMode = "off"; // the host here keeps no turns
        rebuild(settings);
        path = scratch / "lcd.png";
        SessionFiles files;
        files.lcd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(files.lcd, 0);
        files.lcdPath = path.string();
        if (!panelPath.empty()) {
            files.panel = ::open(panelPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(files.panel, 0);
            files.panelPath = panelPath.string();
        }
        platform.clock = start; // a clock well past its epoch, as a real one is
        drawn = 0;
        sim->startRecords(files);
    }

    // One more quartet drawn: the picture changes every time.
    void draw(std::chrono::milliseconds at)
    {
        platform.clock = start + at;
        receive(quartetPackage(static_cast<u_int8>(drawn++), 3, 0xFF));
    }
    bool sampleTimerArmed() const { return platform.timers.count(SampleTimerId) != 0; }

    std::filesystem::path path;
    std::chrono::steady_clock::time_point start = FakePlatform().clock + 1h;
    int drawn = 0;
};

TEST_F(SessionRecordsSampling, ChangesWithinThePeriodMergeIntoTheLaterPicture)
{
    draw(0ms); // after a quiet spell: a frame at once
    EXPECT_FALSE(sampleTimerArmed());
    draw(5ms); // too soon: the timer takes it when the period is over
    ASSERT_TRUE(sampleTimerArmed());
    EXPECT_EQ(platform.timers[SampleTimerId], 15);
    const std::size_t armings = platform.timerArmings.size();
    draw(8ms);
    draw(12ms); // merged with the change at 5 ms; nothing armed again
    EXPECT_EQ(platform.timerArmings.size(), armings);
    platform.clock = start + 20ms;
    sim->handleTimer(SampleTimerId);
    EXPECT_FALSE(sampleTimerArmed());
    draw(100ms); // quiet again: at once
    EXPECT_FALSE(sampleTimerArmed());
    platform.clock = start + 150ms;
    sim->sessionRecords().finish();

    // The first picture for 20 ms, the merged one (the picture of 12 ms)
    // from 20 ms to 100 ms, the last one until the end.
    EXPECT_EQ(frameDelaysMs(path), (std::vector<int>{20, 80, 50}));
}

// Headless nobody looks at the window: once a merged sample is due, the
// changes before it are not drawn as they come; the sample draws the latest
// picture. The
// recordings are the same files as with a window that shows every change.
TEST_F(SessionRecordsSampling, RecordingsAreTheSameWhetherTheWindowIsSeenOrNot)
{
    std::vector<std::string> recordings;
    for (const bool showing : {true, false}) {
        SCOPED_TRACE(showing ? "window" : "headless");
        const auto panelPath = scratch / (showing ? "panel-window.png" : "panel-headless.png");
        startRecording(panelPath);
        platform.showing = showing;
        platform.presented.clear();
        draw(0ms);
        draw(5ms); // the first change too soon arms the sample
        const std::size_t presentedBefore = platform.presented.size();
        draw(8ms);
        draw(12ms);
        if (!showing) {
            EXPECT_EQ(platform.presented.size(), presentedBefore) << "drawn before the sample";
        }
        platform.clock = start + 20ms;
        sim->handleTimer(SampleTimerId);
        draw(100ms);
        draw(110ms);
        platform.clock = start + 120ms;
        sim->handleTimer(SampleTimerId);
        platform.clock = start + 150ms;
        sim->sessionRecords().finish();
        EXPECT_EQ(frameDelaysMs(panelPath), (std::vector<int>{20, 80, 20, 30}));
        for (const auto& file : {path, panelPath}) {
            std::ifstream in(file, std::ios::binary);
            recordings.emplace_back(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
        }
    }
    ASSERT_EQ(recordings.size(), 4u);
    EXPECT_TRUE(recordings[0] == recordings[2]) << "the LCD recordings differ";
    EXPECT_TRUE(recordings[1] == recordings[3]) << "the panel recordings differ";
}

} // namespace

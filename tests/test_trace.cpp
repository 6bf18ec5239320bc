#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/SimulatorFixture.h"
#include "support/SimulatorProbe.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class TraceTest : public SimulatorFixture {
protected:
    TraceTest()
    {
        std::ofstream(tracePath) << "an earlier run\n";
        rebuildWithTrace(tracePath.string());
    }

    void rebuildWithTrace(const std::string& path)
    {
        Settings settings{};
        settings.traceFile = path;
        // The checker's lines in the trace are the checker's tests' business.
        settings.lintMode = "off";
        rebuild(settings);
    }

    Lines traceLines() const
    {
        std::ifstream file(tracePath);
        Lines lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    std::filesystem::path tracePath = scratch / "trace.txt";
};

TEST_F(TraceTest, TracesPackagesTokenAndDroppedBytesInOrder)
{
    probe(*sim).protocol().sendPowerUpPackage(0, 2, NoKeyPressed);
    platform.clock += 12500us;
    receive({0xE7, 0x05, 0x00, 0x06, 0x00}); // flash read status during the host's turn
    platform.clock += 1250us;
    receive({0xE7, 0x02, 0x00, 0xE7, 0x06, 0x00, 0x03, 0x09, 0x01});

    EXPECT_EQ(
        traceLines(),
        (Lines{
            "     0.000 panel→host E7 0B 00 00 02 00 00 00 00 01 07 | PowerUpPackageType version 2 "
            "NoKeyPressed",
            "     0.000 token → host",
            "    12.500 host→panel E7 05 00 06 00 | FlashPackageType FlashReadStatusPackageType",
            "    12.500 token → panel",
            "    12.500 panel→host E7 05 00 07 00 | FlashResponsePackageType status ready",
            "    13.750 host→panel E7 02 00 | [malformed: length 2] 3 bytes dropped",
            "    13.750 host→panel E7 06 00 03 09 01 | LEDPackageType WarningLEDID LEDOn",
        }));
}

TEST_F(TraceTest, AcknowledgeGivesTheTokenBack)
{
    probe(*sim).protocol().sendWatchDogPackage(0);
    receive({0xE7, 0x04, 0x00, 0x05});

    EXPECT_EQ(traceLines(), (Lines{
                                "     0.000 panel→host E7 04 00 02 | WatchdogPackageType",
                                "     0.000 token → host",
                                "     0.000 host→panel E7 04 00 05 | AcknowledgePackageType",
                                "     0.000 token → panel",
                            }));
}

// Packages that arrive while the panel already holds the token hand nothing
// over, so the trace shows no change of hands for them.
TEST_F(TraceTest, TokenToPanelIsTracedOnlyWhenItChangesHands)
{
    receive({0xE7, 0x04, 0x00, 0x05}); // the panel holds the token from the start
    probe(*sim).protocol().sendWatchDogPackage(0);
    receive({0xE7, 0x04, 0x00, 0x05});
    receive({0xE7, 0x04, 0x00, 0x05});

    EXPECT_EQ(traceLines(), (Lines{
                                "     0.000 host→panel E7 04 00 05 | AcknowledgePackageType",
                                "     0.000 panel→host E7 04 00 02 | WatchdogPackageType",
                                "     0.000 token → host",
                                "     0.000 host→panel E7 04 00 05 | AcknowledgePackageType",
                                "     0.000 token → panel",
                                "     0.000 host→panel E7 04 00 05 | AcknowledgePackageType",
                            }));
}

TEST_F(TraceTest, UnknownTypeIsTracedBeforeTheProgramEnds)
{
    EXPECT_THROW(receive({0xE7, 0x04, 0x00, 0x0C, 0xE7, 0x04, 0x00, 0x05}), ProcessEnded);

    EXPECT_EQ(traceLines(),
              Lines{"     0.000 host→panel E7 04 00 0C | type 12 [ends the panel's program]"});
}

TEST_F(TraceTest, DashTracesToStandardError)
{
    rebuildWithTrace("-");
    testing::internal::CaptureStderr();
    receive({0xE7, 0x04, 0x00, 0x05});
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_NE(errors.find("     0.000 host→panel E7 04 00 05 | AcknowledgePackageType\n"),
              std::string::npos);
}

TEST_F(TraceTest, UnopenableFileIsReportedAndThePanelRunsOn)
{
    const std::string path = (scratch / "missing" / "trace.txt").string();
    testing::internal::CaptureStderr();
    rebuildWithTrace(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to open trace file: " + path + ": No such file or directory\n");

    receive({0xE7, 0x05, 0x00, 0x06, 0x01}); // flash read signature
    EXPECT_EQ(link.packages, (std::vector<std::vector<u_int8>>{{0xE7, 0x05, 0x00, 0x07, 0x10}}));
}

} // namespace

#include <gtest/gtest.h>

#include <filesystem>

#include "render/ImageFiles.h"
#include "render/PanelSnapshot.h"
#include "support/SimulatorFixture.h"

namespace {

class PanelSnapshotTest : public SimulatorFixture {
protected:
    std::optional<Canvas> picture() const
    {
        std::string problem;
        return readPng(file, problem);
    }

    std::filesystem::path file = scratch / "panel.png";
};

TEST_F(PanelSnapshotTest, WritesThePanelAgainOnlyWhenItChanged)
{
    PanelSnapshot snapshot(sim->renderer(), sim->window(), file);
    snapshot.update();
    EXPECT_EQ(picture(), sim->window().canvas());
    EXPECT_FALSE(std::filesystem::exists(scratch / "panel.png.part"));

    std::filesystem::remove(file);
    snapshot.update();
    EXPECT_FALSE(std::filesystem::exists(file));

    sim->keyState().setKeyBits(UpKeyboardBit, true);
    snapshot.update();
    EXPECT_EQ(picture(), sim->window().canvas());
}

TEST_F(PanelSnapshotTest, ReportsAFailureOnceAndWritesWhenItCanAgain)
{
    file = scratch / "later" / "panel.png";
    PanelSnapshot snapshot(sim->renderer(), sim->window(), file);
    testing::internal::CaptureStderr();
    snapshot.update();
    snapshot.update();
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reported.rfind("Unable to write the panel snapshot " + file.string() + ": ", 0), 0u);
    EXPECT_EQ(reported.find('\n'), reported.size() - 1);

    std::filesystem::create_directory(scratch / "later");
    snapshot.update();
    EXPECT_EQ(picture(), sim->window().canvas());
}

} // namespace

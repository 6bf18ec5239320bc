#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "render/ImageFiles.h"
#include "render/PanelSnapshot.h"
#include "support/SimulatorFixture.h"
#include "support/SimulatorProbe.h"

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

    probe(*sim).keyboard().setKeyBits(UpKeyboardBit, true);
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

// A viewer that reloads the picture never reads half of one: each picture is
// a new file put in place whole, and one opened before keeps what it held.
TEST_F(PanelSnapshotTest, EachPictureIsANewFilePutInPlaceWhole)
{
    PanelSnapshot snapshot(sim->renderer(), sim->window(), file);
    snapshot.update();
    const auto size = std::filesystem::file_size(file);
    const int viewer = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(viewer, 0);
    struct stat before {};
    ASSERT_EQ(::fstat(viewer, &before), 0);
    std::vector<char> held(size);
    ASSERT_EQ(::pread(viewer, held.data(), held.size(), 0), static_cast<ssize_t>(size));

    probe(*sim).keyboard().setKeyBits(UpKeyboardBit, true);
    snapshot.update();
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    std::vector<char> stillHeld(size + 1);
    EXPECT_EQ(::pread(viewer, stillHeld.data(), stillHeld.size(), 0), static_cast<ssize_t>(size));
    stillHeld.resize(size);
    EXPECT_EQ(stillHeld, held);
    ::close(viewer);
    EXPECT_EQ(picture(), sim->window().canvas());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch), {}), 1);
}

} // namespace

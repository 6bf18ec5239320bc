// A pending wait for an LCD picture follows the surface in bands and
// compares only what a package may have changed. These tests hold it to the
// plain answer: the picture after any package equal to the reference, row
// for row, pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "automation/ControlCommands.h"
#include "automation/LcdComparison.h"
#include "devices/LCD.h"
#include "render/ImageFiles.h"
#include "support/HostPackages.h"
#include "support/SimulatorFixture.h"

namespace {

class LcdWaitTest : public SimulatorFixture {
protected:
    // Starts a wait that ends at the next poll; its reply lands in `replies`.
    void startWait(const std::string& arguments)
    {
        commands.execute("wait 0 " + arguments,
                         [this](const std::string& text) { replies.push_back(text); });
    }

    // Ends the waits and returns the one reply, "ok" or the start of an error.
    std::string poll()
    {
        commands.poll();
        EXPECT_EQ(replies.size(), 1u);
        const std::string reply = replies.empty() ? "(none)" : replies.back();
        replies.clear();
        return reply.substr(0, reply.find(':'));
    }

    void saveReference(const Canvas& picture)
    {
        std::string problem;
        ASSERT_TRUE(writePng(reference, picture, problem)) << problem;
    }

    std::filesystem::path reference = scratch / "reference.png";
    ControlCommands commands{*sim, [] { return Milliseconds{0}; }};
    std::vector<std::string> replies;
};

// A picture in every bank, a column package at a time as hosts draw.
std::vector<u_int8> wholePicture()
{
    std::vector<u_int8> bytes;
    for (u_int8 bank = 0; bank < LCD::banks; ++bank) {
        for (u_int8 column = 0; column < LCD::columns; column += 7) {
            const auto package =
                quartetPackage(column, bank, static_cast<u_int8>(bank * 13 + column));
            bytes.insert(bytes.end(), package.begin(), package.end());
        }
    }
    return bytes;
}

// The picture is shown and overwritten within one read, so only the
// comparison after each package can see it; the poll sees the cleared LCD.
TEST_F(LcdWaitTest, APictureShownForOnePackageMatchesOnlyWhenEveryPixelIsEqual)
{
    receive(wholePicture());
    const Canvas shown = sim->view().lcdSurface();
    receive(clearPackage());

    saveReference(shown);
    startWait("lcd " + reference.string());
    receive(joined({wholePicture(), clearPackage(), ledPackage(StatusButtonLEDID, false)}));
    EXPECT_EQ(poll(), "ok\n");

    // One pixel off in the first, a middle and the last row of a band, at
    // either edge, in the first and the last band.
    const std::array<Point, 8> pixels = {
        {{0, 0}, {255, 0}, {17, 7}, {100, 8}, {0, 83}, {200, 120}, {0, 159}, {255, 159}}};
    for (const Point& pixel : pixels) {
        SCOPED_TRACE(std::to_string(pixel.x) + "," + std::to_string(pixel.y));
        Canvas almost = shown;
        almost.setPixel(pixel.x, pixel.y, shown.pixel(pixel.x, pixel.y) ^ 1);
        saveReference(almost);
        startWait("lcd " + reference.string());
        receive(joined({wholePicture(), clearPackage(), ledPackage(StatusButtonLEDID, false)}));
        EXPECT_EQ(poll(), "error timeout after 0 ms");

        // The same wait in a region without that pixel matches.
        const Rect region = pixel.y < 80 ? Rect{0, 80, 256, 160} : Rect{0, 0, 256, 80};
        startWait("lcd-region " + std::to_string(region.left) + " " + std::to_string(region.top) +
                  " " + std::to_string(region.width()) + " " + std::to_string(region.height()) +
                  " " + reference.string());
        receive(joined({wholePicture(), clearPackage(), ledPackage(StatusButtonLEDID, false)}));
        EXPECT_EQ(poll(), "ok\n");
    }
}

// The surface changes without a display package too; the poll looks at all of it.
TEST_F(LcdWaitTest, ThePollSeesAPictureThatCameWithoutADisplayPackage)
{
    saveReference(sim->view().lcdSurface()); // the empty LCD
    receive(wholePicture());
    startWait("lcd " + reference.string());
    commands.execute("reset", [](const std::string&) {});
    EXPECT_EQ(poll(), "ok\n");
}

// Random drawing in a few cells of three banks, against a model of those
// cells: the wait must hold exactly when the cells were once, after some
// package, as in the reference (in the whole picture or in a region of the
// first two banks). Bands known to differ, known to match and redrawn to
// differ, and cleared all at once come up in every order.
TEST_F(LcdWaitTest, HoldsExactlyWhenSomePackageLeftThePicture)
{
    struct Cell {
        u_int8 column;
        u_int8 bank;
    };
    constexpr std::array<Cell, 6> cells = {{{0, 0}, {127, 0}, {5, 9}, {64, 9}, {0, 19}, {127, 19}}};
    constexpr int cellsInRegion = 4; // banks 0 and 9: surface rows 0 to 79
    constexpr u_int8 ink = 0xE4;
    using State = std::array<bool, cells.size()>;
    const auto draw = [&](std::size_t cell, bool inked) {
        return quartetPackage(cells[cell].column, cells[cell].bank, inked ? ink : 0);
    };

    std::mt19937 random(20261217);
    int held[2] = {0, 0};
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const bool inRegion = trial % 2 == 1;
        State target{};
        std::string name = "target-";
        for (bool& inked : target) {
            inked = random() % 2 == 0;
            name += inked ? '1' : '0';
        }
        // Drawn and saved once for each of the 64 targets.
        reference = scratch / (name + ".png");
        if (!std::filesystem::exists(reference)) {
            for (std::size_t cell = 0; cell < cells.size(); ++cell)
                receive(draw(cell, target[cell]));
            saveReference(sim->view().lcdSurface());
        }
        receive(clearPackage());

        const auto same = [&](const State& state) {
            const std::size_t count = inRegion ? cellsInRegion : cells.size();
            return std::equal(state.begin(), state.begin() + count, target.begin());
        };
        State state{};
        bool expected = same(state);
        std::vector<u_int8> bytes;
        for (int step = 0; step < 24; ++step) {
            std::vector<u_int8> package;
            if (random() % 6 == 0) {
                state = State{};
                package = clearPackage();
            } else {
                const std::size_t cell = random() % cells.size();
                state[cell] = random() % 2 == 0;
                package = draw(cell, state[cell]);
            }
            bytes.insert(bytes.end(), package.begin(), package.end());
            expected = expected || same(state);
        }
        // The last picture is seen by the package after it, and by the poll.
        const std::vector<u_int8> end = ledPackage(StatusButtonLEDID, false);
        bytes.insert(bytes.end(), end.begin(), end.end());

        startWait(inRegion ? "lcd-region 0 0 256 80 " + reference.string()
                           : "lcd " + reference.string());
        receive(bytes);
        EXPECT_EQ(poll(), expected ? "ok\n" : "error timeout after 0 ms");
        ++held[expected];
    }
    // Both answers came up often enough for the comparison to mean something.
    EXPECT_GT(held[0], 50);
    EXPECT_GT(held[1], 50);
}

} // namespace

namespace {

// Differences are told in LCD pixels (2 x 2 blocks of the surface), their
// columns, rows and grey levels; a region that cuts a block counts the part
// inside it.
TEST(LcdDifferenceText, CountsLcdPixelsWithTheirColumnsRowsAndGreyLevels)
{
    const std::array<Rgb, 4> levels = {rgb(235, 150, 0), rgb(160, 100, 0), rgb(80, 50, 0),
                                       rgb(0, 0, 0)};
    const Canvas blank(LCD::surfaceWidth, LCD::surfaceHeight, levels[0]);
    const struct {
        const char* name;
        std::vector<Point> darkSurfacePixels; // in the actual picture
        Rect region;
        std::string text;
    } cases[] = {
        {"equal", {}, blank.bounds(), "no LCD pixel differs"},
        {"one block seen whole",
         {{20, 46}, {21, 46}, {20, 47}, {21, 47}},
         blank.bounds(),
         "1 LCD pixel differs in column 10, row 23; the first at column 10, row 23: expected "
         "grey level 0, seen 3"},
        {"spread over columns and rows",
         {{4, 10}, {200, 10}, {100, 150}},
         blank.bounds(),
         "3 LCD pixels differ in columns 2 to 100, rows 5 to 75; the first at column 2, row 5: "
         "expected grey level 0, seen 3"},
        {"outside the region", {{4, 10}}, {100, 100, 120, 120}, "no LCD pixel differs"},
        {"a region cutting the block",
         {{21, 47}},
         {21, 47, 30, 50},
         "1 LCD pixel differs in column 10, row 23; the first at column 10, row 23: expected "
         "grey level 0, seen 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas actual = blank;
        for (const Point& at : c.darkSurfacePixels)
            actual.setPixel(at.x, at.y, levels[3]);
        const LcdReference reference{"reference.png", blank, c.region};
        EXPECT_EQ(describeDifference(differenceFromReference(actual, reference, levels)), c.text);
    }
}

} // namespace

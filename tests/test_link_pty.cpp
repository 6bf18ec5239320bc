// The serial link on a pseudo-terminal of its own: the test plays the host,
// opening the terminal's device by name as host software would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "links/PtyLink.h"
#include "support/FakeSocketWatcher.h"
#include "support/LinkTestSupport.h"
#include "support/SimulatorFixture.h"
#include "support/SimulatorProbe.h"
#include "support/TestTime.h"

namespace {

namespace fs = std::filesystem;

class PtyLinkTest : public SimulatorFixture {
protected:
    ~PtyLinkTest() override
    {
        link.reset();
        if (sim) sim->endHostProgram(); // before the watcher it uses goes
    }

    Printed setUpLink(std::optional<std::string> linkPath = std::nullopt,
                      std::uint32_t lineBaud = 0)
    {
        Settings settings{};
        settings.usePty = true;
        settings.ptyLinkPath = std::move(linkPath);
        settings.lineBaud = lineBaud;
        settings.hostProgram = "true"; // a host that ends at once, quietly
        link.reset();                  // it refers to the simulator that is rebuilt
        rebuild(settings);
        link = makeLink(*sim, watcher);
        sim->useSocketWatcher(hostWatcher);
        return printedBy([&] { link->setupCommunication(); });
    }

    const std::string& deviceName() const { return dynamic_cast<PtyLink&>(*link).deviceName(); }

    FileDescriptor openAsHost(const std::string& path) const
    {
        FileDescriptor host(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        EXPECT_TRUE(host.isOpen()) << path;
        return host;
    }

    // Writes the host's acknowledge and runs the serial poll until the
    // simulator has the send token back (bounded).
    bool acknowledgeFrom(const FileDescriptor& host)
    {
        EXPECT_EQ(::write(host.get(), acknowledgePackage.data(), acknowledgePackage.size()),
                  static_cast<ssize_t>(acknowledgePackage.size()));
        return zop::test::eventually([&] { return probe(*sim).protocol().isAllowedToSend(); },
                                     [&] { sim->handleTimer(SerialPollTimerId); });
    }

    // Plays the line's one-shot timer as the event loop would, moving the
    // platform's clock (the line's time) to each deadline, until it rests.
    void runLine()
    {
        for (int expiry = 0; expiry < 200; ++expiry) {
            const auto due = platform.deadlines.find(LineTimerId);
            if (due == platform.deadlines.end()) return;
            const auto deadline = due->second;
            platform.deadlines.erase(due);
            platform.clock = std::max(platform.clock, deadline);
            sim->handleTimer(LineTimerId);
        }
        ADD_FAILURE() << "the line never came to rest";
    }

    FakeSocketWatcher watcher;

    FakeSocketWatcher hostWatcher; // the host program's output and end
    std::unique_ptr<Link> link;
};

TEST_F(PtyLinkTest, SetupAnnouncesTheDeviceAndSendsThePowerUpPackageToTheHost)
{
    const auto printed = setUpLink();
    ASSERT_TRUE(deviceName().starts_with("/dev/pts/")) << deviceName();
    EXPECT_EQ(printed.out, "Serial link on pseudo-terminal " + deviceName() +
                               "\n"
                               "starting simulator\n");
    EXPECT_EQ(platform.timers, (std::map<int, int>{{TickTimerId, TickPeriodMs},
                                                   {SerialPollTimerId, SerialPollPeriodMs}}));
    EXPECT_TRUE(watcher.isWatched(watcher.lastWatched)); // for the bytes of an open turn

    // The package waits in the terminal until a host opens it.
    const auto host = openAsHost(deviceName());
    EXPECT_EQ(readBytes(host.get(), powerUpPackage.size()), powerUpPackage);
    termios line{};
    ASSERT_EQ(::tcgetattr(host.get(), &line), 0);
    EXPECT_EQ(::cfgetispeed(&line), B38400);
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0u); // raw: 0x04 is data, nothing echoes back

    EXPECT_TRUE(acknowledgeFrom(host));
    EXPECT_EQ(sim->wire().bytesInBuffer(), 0);
}

// The host's side reads like a serial port: a blocking read waits for the
// next package instead of returning nothing, which hosts take for the end of
// the line; no flow control eats the protocol's 0x11 and 0x13 bytes.
TEST_F(PtyLinkTest, HostsBlockingReadWaitsForTheNextPackage)
{
    setUpLink();
    const auto host = openAsHost(deviceName());
    ASSERT_EQ(readBytes(host.get(), powerUpPackage.size()), powerUpPackage);
    ASSERT_TRUE(acknowledgeFrom(host));

    termios line{};
    ASSERT_EQ(::tcgetattr(host.get(), &line), 0);
    EXPECT_EQ(line.c_cc[VMIN], 1);
    EXPECT_EQ(line.c_cc[VTIME], 0);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY), 0u);

    auto firstRead = std::async(std::launch::async, [&] {
        u_int8 byte = 0;
        return ::read(host.get(), &byte, 1) == 1 ? int{byte} : -1;
    });
    // Longer than any read timeout a terminal could be left with.
    EXPECT_EQ(firstRead.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
    ASSERT_TRUE(probe(*sim).protocol().sendWatchDogPackage(0));
    ASSERT_EQ(firstRead.wait_for(zop::test::hangBound(std::chrono::seconds(5))),
              std::future_status::ready);
    EXPECT_EQ(firstRead.get(), 0xE7);
}

TEST_F(PtyLinkTest, HostThatClosesAndReopensTheDeviceGetsTheNextPackages)
{
    setUpLink();
    {
        const auto host = openAsHost(deviceName());
        ASSERT_EQ(readBytes(host.get(), powerUpPackage.size()), powerUpPackage);
        ASSERT_TRUE(acknowledgeFrom(host));
    }
    // Sent while no host has the device open.
    ASSERT_TRUE(probe(*sim).protocol().sendWatchDogPackage(0));

    const auto host = openAsHost(deviceName());
    const std::vector<u_int8> watchdog = {0xE7, 0x04, 0x00, WatchdogPackageType};
    EXPECT_EQ(readBytes(host.get(), watchdog.size()), watchdog);
    EXPECT_TRUE(acknowledgeFrom(host));
}

// On a line a byte is timed from the moment it is read, so the host's bytes
// are read as soon as the terminal has them: the readable event alone puts
// them on the line, and the panel has the acknowledge without a single run of
// the serial poll, which stays armed as without a line.
TEST_F(PtyLinkTest, WithALineTheReadableEventAloneBringsTheHostsBytesToThePanel)
{
    setUpLink(std::nullopt, 38400);
    const int master = watcher.lastWatched;
    ASSERT_TRUE(watcher.isWatched(master));
    EXPECT_EQ(platform.timers.at(SerialPollTimerId), SerialPollPeriodMs);
    auto host = openAsHost(deviceName());
    runLine();
    ASSERT_EQ(readBytes(host.get(), powerUpPackage.size()), powerUpPackage);
    ASSERT_FALSE(probe(*sim).protocol().isAllowedToSend());

    ASSERT_EQ(::write(host.get(), acknowledgePackage.data(), acknowledgePackage.size()),
              static_cast<ssize_t>(acknowledgePackage.size()));
    watcher.deliver(master);
    int waiting = -1;
    ASSERT_EQ(::ioctl(master, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 0) << "the bytes were left in the terminal";
    EXPECT_TRUE(platform.deadlines.contains(LineTimerId)) << "nothing went onto the line";
    EXPECT_FALSE(probe(*sim).protocol().isAllowedToSend()) << "the line did not pace the bytes";

    runLine();
    EXPECT_TRUE(probe(*sim).protocol().isAllowedToSend());
    EXPECT_EQ(sim->wire().bytesInBuffer(), 0);

    // A host that closes the terminal leaves it quiet (the link holds the
    // host's side open), so the watch, kept for the next host, sleeps.
    host.close();
    pollfd readable{master, POLLIN, 0};
    EXPECT_EQ(::poll(&readable, 1, 50), 0) << "revents " << readable.revents;
    EXPECT_TRUE(watcher.isWatched(master));
}

// The watch never outlives the link's use of the terminal: nothing may read
// it once the program is closing, nor after the link is gone.
TEST_F(PtyLinkTest, WithALineTheWatchEndsWithTeardownOrTheLink)
{
    for (const bool tearDownFirst : {true, false}) {
        SCOPED_TRACE(tearDownFirst ? "teardown" : "link destroyed");
        setUpLink(std::nullopt, 38400);
        const int master = watcher.lastWatched;
        ASSERT_TRUE(watcher.isWatched(master));
        if (tearDownFirst) {
            link->tearDownCommunication();
            EXPECT_FALSE(watcher.isWatched(master));
        }
        link.reset();
        EXPECT_TRUE(watcher.watched.empty());
    }
}

TEST_F(PtyLinkTest, SymbolicLinkLeadsToTheDeviceUntilTeardown)
{
    struct Case {
        const char* name;
        bool staleLinkThere;
    };
    for (const Case c : {Case{"fresh", false}, Case{"stale", true}}) {
        SCOPED_TRACE(c.name);
        const fs::path path = scratch / c.name;
        if (c.staleLinkThere) fs::create_symlink("/dev/pts/no-such-terminal", path);

        const auto printed = setUpLink(path.string());
        EXPECT_EQ(printed.out, "Serial link on pseudo-terminal " + deviceName() + " (" +
                                   path.string() + ")\nstarting simulator\n");
        EXPECT_EQ(fs::read_symlink(path), deviceName());
        const auto host = openAsHost(path);
        EXPECT_EQ(readBytes(host.get(), powerUpPackage.size()), powerUpPackage);

        link->tearDownCommunication();
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    }
}

TEST_F(PtyLinkTest, TeardownLeavesALinkThatNoLongerLeadsToItsDevice)
{
    const fs::path path = scratch / "panel";
    setUpLink(path.string());
    fs::remove(path);
    fs::create_symlink("/dev/pts/someone-else", path);

    link->tearDownCommunication();
    EXPECT_EQ(fs::read_symlink(path), "/dev/pts/someone-else");
}

TEST_F(PtyLinkTest, RegularFileInThePlaceOfTheLinkIsLeftAloneAndEndsTheProgram)
{
    const fs::path path = scratch / "notes.txt";
    std::ofstream(path) << "keep me";

    const auto printed = setUpLink(path.string());
    EXPECT_EQ(printed.exitStatus, FailureExitStatus);
    EXPECT_EQ(printed.err, "Cannot link " + path.string() +
                               " to the pseudo-terminal: a file that is not a symbolic link "
                               "is in the way\n");
    EXPECT_EQ(printed.out, "Writing flash file\n");
    EXPECT_TRUE(platform.timerArmings.empty());
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}

} // namespace

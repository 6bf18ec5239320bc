// The serial link over a pseudo-terminal: the test holds the master side,
// the link opens the slave device by its name.
#include <gtest/gtest.h>

#include <pty.h>

#include <fstream>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "links/SerialLink.h"
#include "support/FakeSocketWatcher.h"
#include "support/LinkTestSupport.h"
#include "support/SimulatorFixture.h"
#include "support/SimulatorProbe.h"
#include "support/TestTime.h"

namespace {

class SerialLinkTest : public SimulatorFixture {
protected:
    SerialLinkTest()
    {
        int master = -1, slave = -1;
        char name[256] = {};
        EXPECT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        hostSide = FileDescriptor(master);
        ::close(slave);
        deviceName = name;
    }
    ~SerialLinkTest() override
    {
        link.reset();
        if (sim) sim->endHostProgram(); // before the watcher it uses goes
    }

    Printed setUpLink(const std::string& device, std::uint32_t lineBaud = 0)
    {
        Settings settings{};
        settings.useRS232 = true;
        settings.devicePath = device;
        settings.lineBaud = lineBaud;
        settings.hostProgram = "true"; // a host that ends at once, quietly
        rebuild(settings);
        link = makeLink(*sim, watcher);
        sim->useSocketWatcher(hostWatcher);
        return printedBy([&] { link->setupCommunication(); });
    }

    void writeFromHost(const std::vector<u_int8>& bytes)
    {
        ASSERT_EQ(::write(hostSide.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    FileDescriptor hostSide;
    std::string deviceName;
    FakeSocketWatcher watcher;
    FakeSocketWatcher hostWatcher; // the host program's output and end
    std::unique_ptr<Link> link;
};

TEST_F(SerialLinkTest, SetupConfiguresTheLineSendsThePowerUpPackageAndStartsTheTimers)
{
    const auto printed = setUpLink(deviceName);
    EXPECT_EQ(printed.out, "hal/TransportLayer: Using RS232 - " + deviceName +
                               ", baudrate: 38400\n"
                               "GetCommState: 1\n"
                               "SetCommState: 1\n"
                               "starting simulator\n");
    EXPECT_EQ(readBytes(hostSide.get(), powerUpPackage.size()), powerUpPackage);
    EXPECT_EQ(platform.timers, (std::map<int, int>{{TickTimerId, TickPeriodMs},
                                                   {SerialPollTimerId, SerialPollPeriodMs}}));
    EXPECT_TRUE(watcher.isWatched(watcher.lastWatched)); // for the bytes of an open turn

    termios line{};
    ASSERT_EQ(::tcgetattr(hostSide.get(), &line), 0);
    EXPECT_EQ(::cfgetospeed(&line), B38400);
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
}

TEST_F(SerialLinkTest, HostPackagesArriveThroughTheSerialPoll)
{
    setUpLink(deviceName);
    ASSERT_EQ(readBytes(hostSide.get(), powerUpPackage.size()), powerUpPackage);
    ASSERT_FALSE(probe(*sim).protocol().isAllowedToSend());

    // The acknowledge holds 0x04, which a terminal in its usual cooked mode
    // would swallow as end of file.
    writeFromHost(acknowledgePackage);
    EXPECT_TRUE(zop::test::eventually([&] { return probe(*sim).protocol().isAllowedToSend(); },
                                      [&] { sim->handleTimer(SerialPollTimerId); }));
    EXPECT_EQ(sim->wire().bytesInBuffer(), 0);
}

// Without a line the poll opens the host's turn, as on the device: bytes
// that arrive while no turn is open are left to it. Within an open turn they
// are read as they arrive, with no poll between. A hang-up ends the watch
// (the port would read as readable for good); each poll during the turn
// renews it, so that a host that comes back is read.
TEST_F(SerialLinkTest, WithoutALineAnOpenTurnReadsTheHostsBytesAsTheyArrive)
{
    const std::vector<u_int8> ledOn = {0xE7, 0x06, 0x00, LEDPackageType, AutoOnButtonLEDID, 1};
    setUpLink(deviceName);
    const int port = watcher.lastWatched;
    ASSERT_EQ(readBytes(hostSide.get(), powerUpPackage.size()), powerUpPackage);

    writeFromHost(ledOn);
    watcher.deliver(port);
    int waiting = -1;
    ASSERT_EQ(::ioctl(port, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, static_cast<int>(ledOn.size())) << "read before the poll";
    EXPECT_FALSE(watcher.isWatched(port));

    sim->handleTimer(SerialPollTimerId);
    EXPECT_TRUE(sim->wire().serialTurnOpen());
    EXPECT_TRUE(watcher.isWatched(port)) << "the open turn waits for nothing";

    writeFromHost(acknowledgePackage);
    watcher.deliver(port);
    EXPECT_FALSE(sim->wire().serialTurnOpen());
    EXPECT_TRUE(probe(*sim).protocol().isAllowedToSend());
    EXPECT_EQ(sim->wire().bytesInBuffer(), 0);

    ASSERT_TRUE(probe(*sim).protocol().sendWatchDogPackage(0));
    writeFromHost(ledOn);
    watcher.deliver(port); // left to the poll again
    sim->handleTimer(SerialPollTimerId);
    ASSERT_TRUE(sim->wire().serialTurnOpen());
    hostSide.close();
    watcher.deliver(port);
    EXPECT_FALSE(watcher.isWatched(port)) << "a hung-up port would wake the loop for good";
    sim->handleTimer(SerialPollTimerId);
    EXPECT_TRUE(watcher.isWatched(port));
    EXPECT_TRUE(sim->wire().serialTurnOpen());
}

// With a line the port's bytes are read as they arrive. A port whose other
// end hung up reads as readable for good with nothing to read: the watch
// ends there rather than wake the loop on every pass, and the poll goes on.
TEST_F(SerialLinkTest, WithALineBytesAreReadAsTheyArriveUntilTheLineHangsUp)
{
    setUpLink(deviceName, 38400);
    const int port = watcher.lastWatched;
    ASSERT_TRUE(watcher.isWatched(port));

    writeFromHost(acknowledgePackage);
    watcher.deliver(port);
    int waiting = -1;
    ASSERT_EQ(::ioctl(port, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 0) << "the bytes were left in the port";
    EXPECT_TRUE(platform.deadlines.contains(LineTimerId)) << "nothing went onto the line";
    EXPECT_TRUE(watcher.isWatched(port));

    hostSide.close();
    watcher.deliver(port);
    EXPECT_FALSE(watcher.isWatched(port));
    sim->handleTimer(SerialPollTimerId); // finds nothing, as before
    EXPECT_EQ(platform.timers.at(SerialPollTimerId), SerialPollPeriodMs);
}

// The line's other end may rely on the flow control it was set up with; raw
// mode must not switch it off.
TEST_F(SerialLinkTest, FlowControlStaysAsItWasFound)
{
    const struct {
        tcflag_t software; // input flags
        tcflag_t hardware; // control flags
    } cases[] = {{0, 0}, {IXON | IXOFF | IXANY, 0}, {0, CRTSCTS}, {IXON | IXOFF, CRTSCTS}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.software << " " << c.hardware);
        termios line{};
        ASSERT_EQ(::tcgetattr(hostSide.get(), &line), 0);
        line.c_iflag = (line.c_iflag & ~(IXON | IXOFF | IXANY)) | c.software;
        line.c_cflag = (line.c_cflag & ~CRTSCTS) | c.hardware;
        ASSERT_EQ(::tcsetattr(hostSide.get(), TCSANOW, &line), 0);

        link.reset();
        setUpLink(deviceName);
        ASSERT_EQ(::tcgetattr(hostSide.get(), &line), 0);
        EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY), c.software);
        EXPECT_EQ(line.c_cflag & CRTSCTS, c.hardware);
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u); // raw all the same
        readBytes(hostSide.get(), powerUpPackage.size());
    }
}

// Anything but a terminal device would take the power-up package and never
// answer: it is refused before a byte is written.
TEST_F(SerialLinkTest, FileThatIsNotATerminalIsLeftUntouchedAndEndsTheProgram)
{
    const auto regularFile = scratch / "not-a-tty";
    std::ofstream(regularFile) << "keep me as I am";
    for (const std::string& path : {regularFile.string(), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        link.reset();
        const auto printed = setUpLink(path);
        EXPECT_EQ(printed.out, "hal/TransportLayer: Using RS232 - " + path +
                                   ", baudrate: 38400\n"
                                   "Writing flash file\n");
        EXPECT_EQ(printed.err, path + " is not a serial device (not a terminal)\n");
        EXPECT_EQ(printed.exitStatus, FailureExitStatus);
        EXPECT_TRUE(platform.timerArmings.empty());
    }
    std::ifstream in(regularFile);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me as I am");
}

TEST_F(SerialLinkTest, MissingDeviceEndsTheProgram)
{
    const auto printed = setUpLink("/nonexistent/ttyS9");
    EXPECT_EQ(printed.out, "hal/TransportLayer: Using RS232 - /nonexistent/ttyS9, baudrate: 38400\n"
                           "Writing flash file\n");
    EXPECT_EQ(printed.err, "Invalid handle\n");
    EXPECT_EQ(printed.exitStatus, FailureExitStatus);
    EXPECT_TRUE(platform.timerArmings.empty());
}

TEST(SerialDevicePathTest, DeviceComesFromTheOptionOrThePortNumber)
{
    struct Case {
        int comNumber;
        std::optional<std::string> devicePath;
        std::string expected;
    };
    const Case cases[] = {
        {1, std::nullopt, "/dev/ttyS0"},
        {3, std::nullopt, "/dev/ttyS2"},
        {3, "/dev/ttyUSB0", "/dev/ttyUSB0"},
    };
    for (const auto& c : cases) {
        Settings settings{};
        settings.comNumber = c.comNumber;
        settings.devicePath = c.devicePath;
        EXPECT_EQ(serialDevicePath(settings), c.expected) << "port " << c.comNumber;
    }
}

} // namespace

// Launching the host program after the link is up: which program, with
// which argument, and left running on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "links/TcpServer.h"
#include "support/FakeSocketWatcher.h"
#include "support/LinkTestSupport.h"
#include "support/SimulatorFixture.h"

namespace {

namespace fs = std::filesystem;

class HostProgramTest : public SimulatorFixture {
protected:
    ~HostProgramTest() override { link.reset(); }

    // A program that writes its argument count and arguments, one a line,
    // next to itself.
    fs::path writeHostScript(const std::string& name)
    {
        const fs::path script = scratch / name;
        std::ofstream(script) << "#!/bin/sh\n"
                                 "out=\"$(dirname \"$0\")/arguments\"\n"
                                 "printf '%s\\n' \"$#\" \"$@\" > \"$out.partial\"\n"
                                 "mv \"$out.partial\" \"$out\"\n";
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }

    std::string setUpLink(const Settings& settings)
    {
        rebuild(settings);
        link = makeLink(*sim, watcher);
        return printedBy([&] { link->setupCommunication(); }).out;
    }

    // What the program wrote, once it has; waits a bounded time for it.
    std::string argumentsSeenByHost()
    {
        const fs::path written = scratch / "arguments";
        for (int wait = 0; wait < 500 && !fs::exists(written); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(written);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    int boundPort() const { return dynamic_cast<TcpServer&>(*link).boundPort(); }

    FakeSocketWatcher watcher;
    std::unique_ptr<Link> link;
};

TEST_F(HostProgramTest, HostGivenOnTheCommandLineLearnsTheTcpAddress)
{
    Settings settings;
    settings.tcpPort = 0;
    settings.listenAddress = "127.0.0.2";
    settings.hostProgram = writeHostScript("host.sh").string();
    EXPECT_TRUE(setUpLink(settings).ends_with("Waiting for client!\nstarting simulator\n"));

    EXPECT_EQ(argumentsSeenByHost(), "1\ntcp:127.0.0.2:" + std::to_string(boundPort()) + "\n");
    // It belongs to the simulator, which reaps it when its link goes.
    link.reset();
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(HostProgramTest, HostGivenOnTheCommandLineEndsWithTheSimulator)
{
    const fs::path script = scratch / "lingering.sh";
    std::ofstream(script) << "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 60\n";
    fs::permissions(script, fs::perms::owner_all);
    Settings settings;
    settings.tcpPort = 0;
    settings.hostProgram = script.string();
    setUpLink(settings);
    for (int wait = 0; wait < 500 && !fs::exists(scratch / "pid"); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int pid = 0;
    std::ifstream(scratch / "pid") >> pid;
    ASSERT_GT(pid, 0);

    link.reset();
    EXPECT_NE(::kill(pid, 0), 0) << "the host program still runs";
}

// A wrapper script that starts the real host: both go when the simulator
// ends, also a child that was left behind by a wrapper that ended first.
TEST_F(HostProgramTest, ProgramsTheHostStartedEndWithTheSimulator)
{
    struct Case {
        const char* name;
        const char* waitForChild; // how the wrapper goes on after starting its child
    };
    for (const Case c : {Case{"wrapper waits", "wait\n"}, Case{"wrapper ended", "exit 0\n"}}) {
        SCOPED_TRACE(c.name);
        const fs::path childPid = scratch / "child-pid";
        fs::remove(childPid);
        const fs::path script = scratch / "wrapper.sh";
        std::ofstream(script) << "#!/bin/sh\nsleep 60 &\necho $! > \"$(dirname \"$0\")/child-pid."
                                 "partial\"\nmv \"$(dirname \"$0\")/child-pid.partial\" "
                                 "\"$(dirname \"$0\")/child-pid\"\n"
                              << c.waitForChild;
        fs::permissions(script, fs::perms::owner_all);
        Settings settings;
        settings.tcpPort = 0;
        settings.hostProgram = script.string();
        link.reset();
        setUpLink(settings);
        for (int wait = 0; wait < 500 && !fs::exists(childPid); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int pid = 0;
        std::ifstream(childPid) >> pid;
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(::kill(pid, 0), 0) << "the child ended too early";

        link.reset();
        EXPECT_NE(::kill(pid, 0), 0) << "the host's child still runs";
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    }
}

TEST_F(HostProgramTest, HostGivenOnTheCommandLineLearnsTheSerialDevice)
{
    int master = -1, slave = -1;
    char device[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, device, nullptr, nullptr), 0);
    FileDescriptor hostSide(master), unused(slave);

    Settings settings;
    settings.useRS232 = true;
    settings.devicePath = device;
    settings.hostProgram = writeHostScript("host.sh").string();
    setUpLink(settings);

    EXPECT_EQ(argumentsSeenByHost(), "1\nserial:" + std::string(device) + "\n");
}

TEST_F(HostProgramTest, HostGivenOnTheCommandLineLearnsTheLinkToThePseudoTerminal)
{
    Settings settings;
    settings.usePty = true;
    settings.ptyLinkPath = (scratch / "panel").string();
    settings.hostProgram = writeHostScript("host.sh").string();
    setUpLink(settings);

    EXPECT_EQ(argumentsSeenByHost(), "1\nserial:" + *settings.ptyLinkPath + "\n");
}

TEST_F(HostProgramTest, DefaultHostIsFoundInTheWorkingDirectoryAndGetsNoArguments)
{
    writeHostScript("mox.exe");
    const fs::path previous = fs::current_path();
    fs::current_path(scratch);
    Settings settings;
    settings.tcpPort = 0;
    setUpLink(settings);
    fs::current_path(previous);

    EXPECT_EQ(argumentsSeenByHost(), "0\n");
    // Not a child of ours: nothing to wait for, nothing left as a zombie.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

} // namespace

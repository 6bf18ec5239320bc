// Launching the host program after the link is up: which program, with
// which argument, and left running on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "links/TcpServer.h"
#include "support/FakeSocketWatcher.h"
#include "support/LinkTestSupport.h"
#include "support/SimulatorFixture.h"
#include "support/TestTime.h"

namespace {

namespace fs = std::filesystem;

class HostProgramTest : public SimulatorFixture {
protected:
    ~HostProgramTest() override { endSimulatorSide(); }

    // What ending the simulator does to the link and the host program it
    // started (before the watcher they use goes).
    void endSimulatorSide()
    {
        link.reset();
        if (sim) sim->endHostProgram();
    }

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
        zop::test::eventually([&] { return fs::exists(written); });
        std::ifstream in(written);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Plays the event loop until the host program's end has been reported
    // (bounded); returns what was printed meanwhile.
    Printed runUntilHostEnded()
    {
        return printedBy([&] {
            const auto giveUp =
                std::chrono::steady_clock::now() + zop::test::hangBound(std::chrono::seconds(5));
            while (std::chrono::steady_clock::now() < giveUp) {
                std::vector<pollfd> descriptors;
                for (const auto& [fd, callback] : watcher.watched)
                    descriptors.push_back({fd, POLLIN, 0});
                if (::poll(descriptors.data(), descriptors.size(), 10) <= 0) continue;
                bool ended = false;
                for (const auto& ready : descriptors) {
                    if (!(ready.revents & (POLLIN | POLLHUP)) || !watcher.isWatched(ready.fd))
                        continue;
                    const auto callback = watcher.watched[ready.fd];
                    callback();
                    ended = ended || !watcher.isWatched(ready.fd);
                }
                // The listening socket stays; the host's descriptors go.
                if (ended && watcher.watched.size() == 1) return;
            }
        });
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
    // It belongs to the simulator, which reaps it when it ends.
    endSimulatorSide();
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
    zop::test::eventually([&] { return fs::exists(scratch / "pid"); });
    int pid = 0;
    std::ifstream(scratch / "pid") >> pid;
    ASSERT_GT(pid, 0);

    endSimulatorSide();
    EXPECT_NE(::kill(pid, 0), 0) << "the host program still runs";
}

// A wrapper script that starts the real host: both go when the simulator
// ends, also a child that was left behind by a wrapper that ended first, or
// that left the host's process group.
TEST_F(HostProgramTest, ProgramsTheHostStartedEndWithTheSimulator)
{
    struct Case {
        const char* name;
        const char* startChild;   // how the wrapper starts its child
        const char* waitForChild; // how the wrapper goes on after starting it
    };
    for (const Case c : {Case{"wrapper waits", "sleep 60 &\n", "wait\n"},
                         Case{"wrapper ended", "sleep 60 &\n", "exit 0\n"},
                         Case{"child in a session of its own", "setsid sleep 60 &\n", "wait\n"}}) {
        SCOPED_TRACE(c.name);
        const fs::path childPid = scratch / "child-pid";
        fs::remove(childPid);
        const fs::path script = scratch / "wrapper.sh";
        std::ofstream(script) << "#!/bin/sh\n"
                              << c.startChild
                              << "echo $! > \"$(dirname \"$0\")/child-pid."
                                 "partial\"\nmv \"$(dirname \"$0\")/child-pid.partial\" "
                                 "\"$(dirname \"$0\")/child-pid\"\n"
                              << c.waitForChild;
        fs::permissions(script, fs::perms::owner_all);
        Settings settings;
        settings.tcpPort = 0;
        settings.hostProgram = script.string();
        endSimulatorSide();
        setUpLink(settings);
        zop::test::eventually([&] { return fs::exists(childPid); });
        int pid = 0;
        std::ifstream(childPid) >> pid;
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(::kill(pid, 0), 0) << "the child ended too early";

        endSimulatorSide();
        EXPECT_NE(::kill(pid, 0), 0) << "the host's child still runs";
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    }
}

// A program given with -host that is not there is reported; a scenario run
// cannot go on without it and fails at once.
TEST_F(HostProgramTest, MissingHostIsReportedAndEndsAScenarioRun)
{
    for (const bool scenario : {false, true}) {
        SCOPED_TRACE(scenario ? "scenario run" : "interactive");
        Settings settings;
        settings.tcpPort = 0;
        settings.hostProgram = (scratch / "no-such-host").string();
        if (scenario) settings.scenarioFile = (scratch / "run.yaml").string();
        endSimulatorSide();
        rebuild(settings);
        link = makeLink(*sim, watcher);
        const Printed printed = printedBy([&] { link->setupCommunication(); });
        EXPECT_NE(printed.out.find("starting simulator\n"), std::string::npos);
        EXPECT_EQ(printed.err, "Host program not found: " + *settings.hostProgram + "\n");
        EXPECT_EQ(printed.exitStatus, scenario ? std::optional(1) : std::nullopt);
    }
}

// What the host prints comes out line by line with its name in front, in
// its order, the last line even without its newline; its end is reported
// with its real status.
TEST_F(HostProgramTest, HostOutputIsPrefixedAndItsEndReported)
{
    struct Case {
        const char* script;
        const char* output;
        const char* end;
    };
    const Case cases[] = {
        {"echo one\necho two >&2\nprintf 'last'\nexit 3\n",
         "[host.sh] one\n[host.sh] two\n[host.sh] last\n", "ended with status 3\n"},
        {"echo going\nkill -USR1 $$\n", "[host.sh] going\n", "ended by signal 10\n"},
        {"exit 0\n", "", "ended with status 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const fs::path script = scratch / "host.sh";
        std::ofstream(script) << "#!/bin/sh\n" << c.script;
        fs::permissions(script, fs::perms::owner_all);
        Settings settings;
        settings.tcpPort = 0;
        settings.hostProgram = script.string();
        endSimulatorSide();
        setUpLink(settings);

        const Printed printed = runUntilHostEnded();
        EXPECT_EQ(printed.out, c.output);
        EXPECT_EQ(printed.err, "Host program " + script.string() + " " + c.end);
        EXPECT_FALSE(printed.exitStatus);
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

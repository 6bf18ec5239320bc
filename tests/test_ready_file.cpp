// -ready-file: the JSON that tells a test harness where the program listens,
// written once the link and the control channel are open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/Automation.h"
#include "app/ReadyFile.h"
#include "links/Link.h"
#include "links/PtyLink.h"
#include "links/TcpServer.h"
#include "support/FakeSocketWatcher.h"
#include "support/LinkTestSupport.h"
#include "support/SimulatorFixture.h"

namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct TextCase {
    ReadyInfo info;
    const char* expected;
};

TEST(ReadyFileText, IsOneJsonObjectWithNullForWhatIsAbsent)
{
    const TextCase cases[] = {
        {{.pid = 42},
         R"({"pid": 42, "tcp_port": null, "control_port": null, "pty": null, "live_view_url": null})"
         "\n"},
        {{.pid = 7, .tcpPort = 40123, .controlPort = 40124},
         R"({"pid": 7, "tcp_port": 40123, "control_port": 40124, "pty": null, "live_view_url": null})"
         "\n"},
        {{.pid = 7, .controlPort = 0, .pty = "/dev/pts/3"},
         R"({"pid": 7, "tcp_port": null, "control_port": 0, "pty": "/dev/pts/3", "live_view_url": null})"
         "\n"},
        {{.pid = 7, .liveViewUrl = "http://127.0.0.1:40125/"},
         R"({"pid": 7, "tcp_port": null, "control_port": null, "pty": null, "live_view_url": "http://127.0.0.1:40125/"})"
         "\n"},
        // Whatever a device name holds, the result stays valid JSON.
        {{.pid = 1, .pty = "a\"b\\c\nd\x01"},
         R"({"pid": 1, "tcp_port": null, "control_port": null, "pty": "a\"b\\c\nd\u0001", "live_view_url": null})"
         "\n"},
    };
    for (const auto& [info, expected] : cases)
        EXPECT_EQ(readyFileText(info), expected);
}

// The whole announcement on real links: the ports and device the system chose.
class AnnounceReadyTest : public SimulatorFixture {
protected:
    ~AnnounceReadyTest() override
    {
        automation.reset();
        link.reset();
        if (sim) sim->endHostProgram(); // before the watcher it uses goes
    }

    Printed setUp(Settings settings)
    {
        settings.hostProgram = "true"; // a host that ends at once, quietly
        automation.reset();
        link.reset(); // they refer to the simulator that is rebuilt
        rebuild(settings);
        link = makeLink(*sim, watcher);
        sim->useSocketWatcher(hostWatcher);
        return printedBy([&] {
            link->setupCommunication();
            automation = startAutomation(*sim, watcher, [] { return 0; });
            announceReady(*sim, *link, automation.get());
        });
    }

    FakeSocketWatcher watcher;

    FakeSocketWatcher hostWatcher; // the host program's output and end
    std::unique_ptr<Link> link;
    std::unique_ptr<AutomationSession> automation;
};

TEST_F(AnnounceReadyTest, TellsTheChosenTcpAndControlPorts)
{
    const fs::path path = scratch / "ready.json";
    const Printed printed = setUp({.tcpPort = 0, .controlPort = 0, .readyFile = path.string()});
    ASSERT_EQ(printed.exitStatus, std::nullopt) << printed.err;

    const int tcpPort = dynamic_cast<TcpServer&>(*link).boundPort();
    ASSERT_NE(tcpPort, 0);
    ASSERT_NE(automation->controlPort(), 0);
    EXPECT_EQ(contentOf(path), readyFileText({.pid = static_cast<long>(::getpid()),
                                              .tcpPort = tcpPort,
                                              .controlPort = automation->controlPort()}));
}

TEST_F(AnnounceReadyTest, TellsThePseudoTerminalAndNoPorts)
{
    const fs::path path = scratch / "ready.json";
    const Printed printed = setUp({.usePty = true, .readyFile = path.string()});
    ASSERT_EQ(printed.exitStatus, std::nullopt) << printed.err;

    const std::string device = dynamic_cast<PtyLink&>(*link).deviceName();
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u);
    EXPECT_EQ(contentOf(path),
              readyFileText({.pid = static_cast<long>(::getpid()), .pty = device}));
}

TEST_F(AnnounceReadyTest, WritesNothingUnlessAskedAndEndsWhenItCannotWrite)
{
    setUp({.tcpPort = 0});
    EXPECT_EQ(namesIn(scratch), (std::vector<std::string>{}));

    const Printed missingFolder =
        setUp({.tcpPort = 0, .readyFile = (scratch / "missing" / "ready.json").string()});
    EXPECT_EQ(missingFolder.exitStatus, FailureExitStatus);
    EXPECT_EQ(missingFolder.err.rfind("Ready file: ", 0), 0u) << missingFolder.err;
    EXPECT_NE(missingFolder.err.find((scratch / "missing").string()), std::string::npos)
        << missingFolder.err;

    // A link in the place is refused, and what it points to stays as it was.
    const fs::path target = scratch / "elsewhere.txt";
    std::ofstream(target) << "keep me";
    fs::create_symlink(target, scratch / "ready.json");
    const Printed link = setUp({.tcpPort = 0, .readyFile = (scratch / "ready.json").string()});
    EXPECT_EQ(link.exitStatus, FailureExitStatus);
    EXPECT_TRUE(fs::is_symlink(scratch / "ready.json"));
    EXPECT_EQ(contentOf(target), "keep me");
    for (const auto& name : namesIn(scratch))
        EXPECT_EQ(name.find(".ready.json"), std::string::npos) << "left behind: " << name;
}

} // namespace

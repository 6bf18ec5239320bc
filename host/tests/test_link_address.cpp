#include <gtest/gtest.h>

#include <string>

#include "HostLink.h"

using namespace zop::host;

namespace {

TEST(LinkAddress, ReadsTheArgumentTheSimulatorPasses)
{
    const std::pair<std::string, std::string> good[] = {
        {"tcp:127.0.0.1:9034", "tcp:127.0.0.1:9034"},
        {"tcp:localhost:1", "tcp:localhost:1"},
        {"serial:/dev/pts/3", "serial:/dev/pts/3"},
    };
    for (const auto& [text, described] : good) {
        const auto address = parseLinkAddress(text);
        ASSERT_TRUE(address) << text;
        EXPECT_EQ(address->describe(), described);
    }
    EXPECT_EQ(parseLinkAddress("tcp:host:9034")->port, 9034);
    EXPECT_EQ(parseLinkAddress("serial:/dev/ttyS0")->device, "/dev/ttyS0");

    const std::string bad[] = {"tcp:host", "tcp::9034",     "tcp:host:0", "tcp:host:70000",
                               "tcp:h:9x", "udp:host:9034", "serial:",    ""};
    for (const auto& text : bad)
        EXPECT_FALSE(parseLinkAddress(text)) << text;
}

} // namespace

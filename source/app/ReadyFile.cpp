#include "app/ReadyFile.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>
#include <utility>

#include "app/Automation.h"
#include "app/Simulator.h"
#include "files/SafeFile.h"
#include "links/PtyLink.h"
#include "links/TcpServer.h"
#include "text/JsonText.h"

namespace {

std::string jsonNumber(const std::optional<int>& number)
{
    return number ? std::to_string(*number) : "null";
}

} // namespace

std::string readyFileText(const ReadyInfo& info)
{
    return "{\"pid\": " + std::to_string(info.pid) + ", \"tcp_port\": " + jsonNumber(info.tcpPort) +
           ", \"control_port\": " + jsonNumber(info.controlPort) +
           ", \"pty\": " + (info.pty ? jsonString(*info.pty) : "null") +
           ", \"live_view_url\": " + (info.liveViewUrl ? jsonString(*info.liveViewUrl) : "null") +
           "}\n";
}

ReadyInfo readyInfo(const Link& link, const AutomationSession* automation,
                    std::optional<std::string> liveViewUrl)
{
    ReadyInfo info;
    info.liveViewUrl = std::move(liveViewUrl);
    info.pid = static_cast<long>(::getpid());
    if (const auto* tcp = dynamic_cast<const TcpServer*>(&link)) info.tcpPort = tcp->boundPort();
    if (const auto* pty = dynamic_cast<const PtyLink*>(&link)) info.pty = pty->deviceName();
    if (automation != nullptr && automation->controlPort() != 0)
        info.controlPort = automation->controlPort();
    return info;
}

void announceReady(Simulator& simulator, const Link& link, const AutomationSession* automation,
                   std::optional<std::string> liveViewUrl)
{
    const auto& path = simulator.settings().readyFile;
    if (!path) return;
    const std::string text = readyFileText(readyInfo(link, automation, std::move(liveViewUrl)));
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (const auto error = files::writeWholeFile(*path, bytes)) {
        std::fprintf(stderr, "Ready file: %s\n", error->c_str());
        simulator.fatalError();
    }
}

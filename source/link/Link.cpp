#include "link/Link.h"

#include "Simulator.h"
#include "link/SerialLink.h"
#include "link/TcpServer.h"

std::unique_ptr<Link> makeLink(Simulator& simulator, SocketWatcher& watcher)
{
    if (simulator.settings.useRS232) return std::make_unique<SerialLink>(simulator);
    return std::make_unique<TcpServer>(simulator, watcher);
}

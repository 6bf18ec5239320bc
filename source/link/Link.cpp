#include "link/Link.h"

#include "Simulator.h"
#include "link/PtyLink.h"
#include "link/SerialLink.h"
#include "link/TcpServer.h"

std::unique_ptr<Link> makeLink(Simulator& simulator, SocketWatcher& watcher)
{
    if (simulator.settings.usePty) return std::make_unique<PtyLink>(simulator);
    if (simulator.settings.useRS232) return std::make_unique<SerialLink>(simulator);
    return std::make_unique<TcpServer>(simulator, watcher);
}

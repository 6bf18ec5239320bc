#include "links/Link.h"

#include "app/Simulator.h"
#include "links/PtyLink.h"
#include "links/SerialLink.h"
#include "links/TcpServer.h"

std::unique_ptr<Link> makeLink(Simulator& simulator, SocketWatcher& watcher)
{
    if (simulator.settings.usePty) return std::make_unique<PtyLink>(simulator);
    if (simulator.settings.useRS232) return std::make_unique<SerialLink>(simulator);
    return std::make_unique<TcpServer>(simulator, watcher);
}

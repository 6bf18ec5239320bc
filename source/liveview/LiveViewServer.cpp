#include "liveview/LiveViewServer.h"

#include <asio/write.hpp>

#include <cstdio>
#include <vector>

#include "liveview/Connection.h"
#include "liveview/LiveViewPage.h"
#include "liveview/PanelFace.h"
#include "platform/PeerUser.h"

namespace liveview {

namespace {

// While the system has no descriptor left for a new connection, accepting
// rests instead of spinning on the same error.
constexpr std::chrono::milliseconds acceptPause{100};

std::string replaced(std::string text, std::string_view placeholder, const std::string& value)
{
    const std::size_t at = text.find(placeholder);
    if (at != std::string::npos) text.replace(at, placeholder.size(), value);
    return text;
}

} // namespace

LiveViewServer::LiveViewServer(const asio::any_io_executor& executor, PanelAutomation& panel,
                               std::function<const PanelArtwork&()> artwork, bool readOnly)
    : executor(executor), panel(panel), artwork(std::move(artwork)), readOnlyView(readOnly),
      acceptor(executor), stateTimer(executor)
{
}

LiveViewServer::~LiveViewServer()
{
    alive.reset();
    asio::error_code ignored;
    acceptor.close(ignored);
    stateTimer.cancel();
    for (const auto& connection : std::vector(connections.begin(), connections.end()))
        connection->detach();
}

bool LiveViewServer::listen(int port, std::string& error)
{
    asio::error_code failure;
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(),
                                           static_cast<unsigned short>(port));
    acceptor.open(endpoint.protocol(), failure);
    if (!failure) acceptor.set_option(asio::socket_base::reuse_address(true), failure);
    if (!failure) acceptor.bind(endpoint, failure);
    if (!failure) acceptor.listen(asio::socket_base::max_listen_connections, failure);
    if (failure) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + failure.message();
        acceptor.close(failure);
        return false;
    }
    boundPort = acceptor.local_endpoint().port();
    acceptNext();
    return true;
}

std::string LiveViewServer::url() const
{
    return "http://127.0.0.1:" + std::to_string(boundPort) + "/";
}

bool LiveViewServer::ourOwnAddress(std::string_view host) const
{
    const std::string port = ":" + std::to_string(boundPort);
    return host == "127.0.0.1" + port || host == "localhost" + port;
}

bool LiveViewServer::ourOwnOrigin(std::string_view origin) const
{
    return origin.empty() || (origin.starts_with("http://") && ourOwnAddress(origin.substr(7)));
}

const std::string& LiveViewServer::page()
{
    if (builtPage.empty()) {
        builtPage =
            replaced(std::string(liveViewPage()), "{{PANEL}}", panelPicturesJson(artwork()));
        builtPage =
            replaced(std::move(builtPage), "{{READ_ONLY}}", readOnlyView ? "true" : "false");
    }
    return builtPage;
}

void LiveViewServer::acceptNext()
{
    acceptor.async_accept([this, alive = std::weak_ptr(alive)](const asio::error_code& error,
                                                               asio::ip::tcp::socket socket) {
        if (alive.expired() || error == asio::error::operation_aborted) return;
        if (!error) {
            accepted(std::move(socket));
            acceptNext();
            return;
        }
        // Out of descriptors, or the peer gave up before we got to it.
        auto pause = std::make_shared<asio::steady_timer>(executor, acceptPause);
        pause->async_wait([this, alive, pause](const asio::error_code&) {
            if (!alive.expired()) acceptNext();
        });
    });
}

void LiveViewServer::accepted(asio::ip::tcp::socket socket)
{
    if (const auto who = refusalOf(socket)) {
        reportRefusal(*who);
        asio::error_code ignored;
        asio::write(socket,
                    asio::buffer(std::string_view("HTTP/1.1 403 Forbidden\r\nConnection: "
                                                  "close\r\nContent-Length: 0\r\n\r\n")),
                    ignored);
        return;
    }
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(std::move(socket), *this);
    connections.insert(connection);
    connection->start();
}

// Only processes of the simulator's own user may watch and drive the panel,
// as on the control channel.
std::optional<std::string> LiveViewServer::refusalOf(asio::ip::tcp::socket& socket)
{
    return peerUserRefusal(socket.native_handle());
}

void LiveViewServer::reportRefusal(const std::string& who)
{
    if (!refusalsReported.insert(who).second) return;
    std::fprintf(stderr, "Live view: refused a connection from %s\n", who.c_str());
}

void LiveViewServer::viewerOpened(const std::shared_ptr<Connection>& viewer)
{
    viewers.insert(viewer);
    viewer->offer(encodePanelState(readPanelState(panel)), panelStatusJson(panel));
    scheduleState();
}

void LiveViewServer::connectionClosed(const std::shared_ptr<Connection>& connection)
{
    connections.erase(connection);
    viewers.erase(connection);
}

// The state is looked at 25 times a second while a page is open, and sent
// where it changed: a page never lags the panel by more than one period,
// and a flood of display packages costs the browser 25 pictures a second.
void LiveViewServer::scheduleState()
{
    if (stateScheduled || viewers.empty()) return;
    stateScheduled = true;
    stateTimer.expires_after(statePeriod);
    stateTimer.async_wait([this, alive = std::weak_ptr(alive)](const asio::error_code& error) {
        if (alive.expired()) return;
        stateScheduled = false;
        if (!error) sendState();
    });
}

void LiveViewServer::sendState()
{
    const std::string state = encodePanelState(readPanelState(panel));
    const std::string status = panelStatusJson(panel);
    for (const auto& viewer : std::vector(viewers.begin(), viewers.end()))
        viewer->offer(state, status);
    scheduleState();
}

} // namespace liveview

// The live view: an HTTP and WebSocket server on the loopback address that
// shows the panel in a browser and, unless it is read-only, takes clicks and
// PC keys from it as the window does. Its handlers run on the thread that
// drives the panel: on the program's event loop, through the executor it is
// given.
//
// Only processes of the simulator's own user are served, as on the control
// channel. The page is one built-in file; after it loads, a WebSocket
// carries the panel's state (LCD levels, LED and key state: no pictures) at
// most 25 times a second, and only when it changed. A browser that does not
// read gets the latest state once it reads again, never a backlog: each
// connection has at most one message on its way.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

class PanelAutomation;
struct PanelArtwork;

namespace liveview {

class Connection;

class LiveViewServer {
public:
    static constexpr std::chrono::milliseconds statePeriod{40};

    // Every handler runs through `executor`, which must run them on the
    // panel's thread. `artwork` is asked for the panel's pictures when the
    // first page is served.
    LiveViewServer(const asio::any_io_executor& executor, PanelAutomation& panel,
                   std::function<const PanelArtwork&()> artwork, bool readOnly);
    ~LiveViewServer();
    LiveViewServer(const LiveViewServer&) = delete;
    LiveViewServer& operator=(const LiveViewServer&) = delete;

    // Listens on 127.0.0.1:port (0: a free port); false, with the reason in
    // `error`, when it cannot.
    bool listen(int port, std::string& error);
    int port() const { return boundPort; }
    std::string url() const;

    std::size_t viewerCount() const { return viewers.size(); }

    // For the connections.
    PanelAutomation& panelAutomation() { return panel; }
    // The Host header names this server; an Origin header, when there is
    // one, is this server's page.
    bool ourOwnAddress(std::string_view host) const;
    bool ourOwnOrigin(std::string_view origin) const;
    bool readOnly() const { return readOnlyView; }
    const std::string& page();
    void viewerOpened(const std::shared_ptr<Connection>& viewer);
    void connectionClosed(const std::shared_ptr<Connection>& connection);

private:
    void acceptNext();
    void accepted(asio::ip::tcp::socket socket);
    static std::optional<std::string> refusalOf(asio::ip::tcp::socket& socket);
    void reportRefusal(const std::string& who);
    void scheduleState();
    void sendState();

    asio::any_io_executor executor;
    PanelAutomation& panel;
    std::function<const PanelArtwork&()> artwork;
    bool readOnlyView;
    asio::ip::tcp::acceptor acceptor;
    asio::steady_timer stateTimer;
    bool stateScheduled = false;
    int boundPort = 0;
    std::string builtPage;
    std::set<std::shared_ptr<Connection>> connections;
    std::set<std::shared_ptr<Connection>> viewers;
    std::set<std::string> refusalsReported;
    // Handlers of the acceptor and the timer that run after the server has
    // gone find this expired.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace liveview

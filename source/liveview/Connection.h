// One browser connection of the live view: an HTTP request (the page, the
// LCD as a BMP file, or the WebSocket upgrade), then, for a viewer, the
// WebSocket: the panel's state out, clicks and keys in.
#pragma once

#include <asio/ip/tcp.hpp>

#include <array>
#include <memory>
#include <string>

#include "liveview/WebSocketFrames.h"

namespace liveview {

class LiveViewServer;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // What a request may hold before it is refused.
    static constexpr std::size_t maximumRequest = 16 * 1024;

    Connection(asio::ip::tcp::socket socket, LiveViewServer& server);

    void start();
    // Ends the connection; its handlers still to come do nothing.
    void close();
    // The server is going: the connection ends without telling it.
    void detach();

    // The newest state and status: sent now if nothing is on its way, else
    // as soon as what is on its way has gone; what was already sent is not
    // sent again.
    void offer(const std::string& state, const std::string& status);

private:
    void readMore();
    void received(std::size_t size);
    void handleRequest();
    void respond(const std::string& status, const std::string& headers, const std::string& body);
    void upgrade(const std::string& key);
    void handleFrames();
    void handleInput(const std::string& line);
    void sendPending();
    void writeNow(std::string bytes);

    asio::ip::tcp::socket socket;
    LiveViewServer* server;
    std::array<char, 4096> readBuffer{};
    std::string request;
    bool isViewer = false;
    bool closing = false;
    bool closeAfterWrite = false;
    FrameReader frames;

    bool writing = false;
    std::string inFlight;       // on its way: never touched until it has gone
    std::string waitingControl; // control frames behind it
    std::string latestState, latestStatus;
    std::string sentState, sentStatus;
};

} // namespace liveview

#include "liveview/Connection.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <asio/write.hpp>

#include <sstream>
#include <utility>

#include "automation/PanelAutomation.h"
#include "liveview/LiveViewServer.h"
#include "panel/PanelDescription.h"
#include "render/ImageFiles.h"

namespace liveview {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view endOfHeaders = "\r\n\r\n";

std::string bmpOfLcd(const PanelView& panel)
{
    const auto file = encodeBmp(panel.lcdSurface());
    return {file.begin(), file.end()};
}

std::string_view standard(boost::beast::string_view text)
{
    return {text.data(), text.size()};
}

bool onPanel(int x, int y)
{
    return x >= 0 && x < panel::clientWidth && y >= 0 && y < panel::clientHeight;
}

} // namespace

Connection::Connection(asio::ip::tcp::socket socket, LiveViewServer& server)
    : socket(std::move(socket)), server(&server)
{
}

void Connection::start()
{
    readMore();
}

void Connection::detach()
{
    server = nullptr;
    close();
}

void Connection::close()
{
    if (closing) return;
    closing = true;
    asio::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    if (server != nullptr) server->connectionClosed(shared_from_this());
}

void Connection::readMore()
{
    socket.async_read_some(
        asio::buffer(readBuffer),
        [self = shared_from_this()](const asio::error_code& error, std::size_t size) {
            if (self->closing) return;
            if (error) {
                self->close();
                return;
            }
            self->received(size);
        });
}

void Connection::received(std::size_t size)
{
    const std::string_view bytes(readBuffer.data(), size);
    if (isViewer) {
        frames.append(bytes);
        handleFrames();
    } else {
        request.append(bytes);
        if (request.find(endOfHeaders) != std::string::npos) {
            handleRequest();
            return;
        }
        if (request.size() > maximumRequest) {
            respond("431 Request Header Fields Too Large", "", "");
            return;
        }
    }
    if (!closing) readMore();
}

// A page of any web site the user opens may try to reach a server on the
// loopback address; only our own page, under our own address, gets in.
void Connection::handleRequest()
{
    http::request_parser<http::empty_body> parser;
    boost::beast::error_code error;
    parser.put(boost::asio::const_buffer(request.data(), request.size()), error);
    if (error || !parser.is_header_done()) {
        respond("400 Bad Request", "", "");
        return;
    }
    const auto& message = parser.get();
    if (message.method() != http::verb::get) {
        respond("405 Method Not Allowed", "Allow: GET\r\n", "");
        return;
    }
    if (!server->ourOwnAddress(standard(message[http::field::host])) ||
        !server->ourOwnOrigin(standard(message[http::field::origin]))) {
        respond("403 Forbidden", "", "");
        return;
    }
    const std::string_view target = standard(message.target());
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/ws" && boost::beast::websocket::is_upgrade(message)) {
        upgrade(std::string(standard(message[http::field::sec_websocket_key])));
    } else if (path == "/") {
        respond("200 OK", "Content-Type: text/html; charset=utf-8\r\n", server->page());
    } else if (path == "/lcd.bmp") {
        respond(
            "200 OK",
            "Content-Type: image/bmp\r\nContent-Disposition: attachment; filename=\"lcd.bmp\"\r\n",
            bmpOfLcd(server->panelAutomation().view()));
    } else {
        respond("404 Not Found", "", "");
    }
}

void Connection::respond(const std::string& status, const std::string& headers,
                         const std::string& body)
{
    closeAfterWrite = true;
    writeNow("HTTP/1.1 " + status + "\r\n" + headers +
             "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body);
}

void Connection::upgrade(const std::string& key)
{
    if (key.empty()) {
        respond("400 Bad Request", "", "");
        return;
    }
    // What the browser sent after its request already belongs to the socket.
    frames.append(
        std::string_view(request).substr(request.find(endOfHeaders) + endOfHeaders.size()));
    request.clear();
    writeNow("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
             "Upgrade\r\nSec-WebSocket-Accept: " +
             websocketAcceptKey(key) + "\r\n\r\n");
    isViewer = true;
    server->viewerOpened(shared_from_this());
    handleFrames();
    if (!closing) readMore();
}

void Connection::handleFrames()
{
    std::string error;
    while (!closing) {
        const std::optional<Frame> frame = frames.next(error);
        if (!frame) break;
        switch (frame->opcode) {
        case Opcode::Text:
            handleInput(frame->payload);
            break;
        case Opcode::Ping:
            writeNow(encodeFrame(Opcode::Pong, frame->payload));
            break;
        case Opcode::Close:
            closeAfterWrite = true;
            writeNow(encodeFrame(Opcode::Close, ""));
            return;
        default:
            break;
        }
    }
    if (!error.empty()) close();
}

// One line a message: "down X Y", "up X Y" or "up X Y ctrl", "key CODE down"
// or "key CODE up", as the window gets them.
void Connection::handleInput(const std::string& line)
{
    if (server->readOnly()) return;
    PanelAutomation& panel = server->panelAutomation();
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "down" || verb == "up") {
        int x = -1, y = -1;
        if (!(words >> x >> y) || !onPanel(x, y)) return;
        std::string modifier;
        words >> modifier;
        if (verb == "down")
            panel.pointerDown(x, y);
        else
            panel.pointerUp(x, y, modifier == "ctrl" ? pointerControlHeld : 0);
    } else if (verb == "key") {
        unsigned code = 0;
        std::string direction;
        words >> code >> direction;
        if (code == 0 || code > 255 || (direction != "down" && direction != "up")) return;
        panel.pcKey(code, direction == "down");
    }
}

void Connection::offer(const std::string& state, const std::string& status)
{
    latestState = state;
    latestStatus = status;
    sendPending();
}

void Connection::sendPending()
{
    if (writing || closing || !isViewer) return;
    std::string batch;
    if (latestStatus != sentStatus) {
        batch += encodeFrame(Opcode::Text, latestStatus);
        sentStatus = latestStatus;
    }
    if (latestState != sentState) {
        batch += encodeFrame(Opcode::Binary, latestState);
        sentState = latestState;
    }
    if (!batch.empty()) writeNow(std::move(batch));
}

void Connection::writeNow(std::string bytes)
{
    if (writing) {
        // Only control frames come here while a state is on its way: they
        // are small and follow it.
        waitingControl += bytes;
        return;
    }
    writing = true;
    inFlight = std::move(bytes);
    asio::async_write(socket, asio::buffer(inFlight),
                      [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                          self->writing = false;
                          if (self->closing) return;
                          if (error) {
                              self->close();
                              return;
                          }
                          self->inFlight.clear();
                          if (!self->waitingControl.empty()) {
                              self->writeNow(std::exchange(self->waitingControl, {}));
                          } else if (self->closeAfterWrite) {
                              self->close();
                          } else {
                              self->sendPending();
                          }
                      });
}

} // namespace liveview

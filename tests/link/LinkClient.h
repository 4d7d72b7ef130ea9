#pragma once
// A real HTTP and WebSocket client for the link's tests, on Beast. Every operation runs with a
// generous deadline so that a server that never answers fails the test instead of hanging it.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace linktest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto deadline = std::chrono::seconds(10);

inline tcp::endpoint loopback(int port)
{
    return {asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)};
}

/** Polls `condition` until it holds or the deadline passes. */
inline bool eventually(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/**
 * Starts one asynchronous operation through `start(handler)` and runs the context until it ends.
 * Past the deadline `abort()` closes the socket so that the operation ends, and the test fails.
 */
template <class Start, class Abort>
beast::error_code runOne(asio::io_context& ioc, Start&& start, Abort&& abort)
{
    std::optional<beast::error_code> result;
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    ioc.restart();
    ioc.run_for(deadline);
    if (!result) {
        ADD_FAILURE() << "the link did not answer in time";
        abort();
        ioc.restart();
        ioc.run();
    }
    return result.value_or(asio::error::timed_out);
}

/** One HTTP connection. */
class HttpClient {
public:
    explicit HttpClient(int port) { stream.connect(loopback(port)); }

    beast::error_code send(http::request<http::string_body> request)
    {
        request.prepare_payload();
        return runOne(
            ioc, [&](auto handler) { http::async_write(stream, request, std::move(handler)); },
            [&] { stream.close(); });
    }

    /** The next response, or an error (end of stream when the server closed first). */
    beast::error_code receive(http::response<http::string_body>& response, bool toHead = false)
    {
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 << 20);
        parser.skip(toHead);
        const auto ec = runOne(
            ioc, [&](auto handler) { http::async_read(stream, buffer, parser, std::move(handler)); },
            [&] { stream.close(); });
        if (!ec) response = parser.release();
        return ec;
    }

    /** True once the server has closed the connection (nothing more to read). */
    bool closedByServer()
    {
        char byte = 0;
        const auto ec = runOne(
            ioc, [&](auto handler) { stream.async_read_some(asio::buffer(&byte, 1), std::move(handler)); },
            [&] { stream.close(); });
        return ec == asio::error::eof || ec == asio::error::connection_reset;
    }

private:
    asio::io_context ioc;
    beast::tcp_stream stream{ioc};
    beast::flat_buffer buffer;
};

/** A page socket as a browser opens it. */
class SocketClient {
public:
    /** The handshake's error; `handshake` holds the server's answer (101, or the refusal). */
    beast::error_code connect(int port, const std::string& target, const std::optional<std::string>& origin)
    {
        beast::get_lowest_layer(ws).connect(loopback(port));
        ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
            if (origin) request.set(http::field::origin, *origin);
        }));
        ws.read_message_max(std::size_t{64} << 20);
        const std::string host = "127.0.0.1:" + std::to_string(port);
        return runOne(
            ioc, [&](auto handler) { ws.async_handshake(handshake, host, target, std::move(handler)); }, abort());
    }

    beast::error_code sendText(const std::string& text)
    {
        ws.text(true);
        return runOne(
            ioc, [&](auto handler) { ws.async_write(asio::buffer(text), std::move(handler)); }, abort());
    }

    beast::error_code sendBinary(const std::string& bytes)
    {
        ws.binary(true);
        return runOne(
            ioc, [&](auto handler) { ws.async_write(asio::buffer(bytes), std::move(handler)); }, abort());
    }

    /** The next message, or the error that ended the socket. */
    beast::error_code receive(std::string& text)
    {
        beast::flat_buffer buffer;
        const auto ec = runOne(
            ioc, [&](auto handler) { ws.async_read(buffer, std::move(handler)); }, abort());
        if (!ec) text = beast::buffers_to_string(buffer.data());
        return ec;
    }

    websocket::response_type handshake;

private:
    std::function<void()> abort()
    {
        return [this] { beast::get_lowest_layer(ws).close(); };
    }

    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
};

} // namespace linktest

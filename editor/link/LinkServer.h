#pragma once
// The page link's server: a loopback HTTP and WebSocket server, one per open editor, that serves the
// instrument page and carries the page's events. No JUCE here: it is a static library of its own so
// that Boost's compile flags never reach the JUCE targets.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace dazive {

/** What the link answers to one page request: the body and its MIME type. */
struct LinkResource {
    std::string body;
    std::string mimeType;
};

/**
 * Listens on 127.0.0.1 at an ephemeral port, with one I/O thread. Every address carries a random
 * 128-bit token: `http://127.0.0.1:PORT/TOKEN/` is the page's root and `/TOKEN/link` its WebSocket.
 *
 * Refused: a request whose path does not start with `/TOKEN/`, a Host header other than
 * `127.0.0.1:PORT`, a WebSocket upgrade whose Origin is neither `dazive://app` nor
 * `http://127.0.0.1:PORT`. A WebSocket frame above `maxFrameBytes` closes its connection.
 */
class LinkServer {
public:
    static constexpr std::size_t maxFrameBytes = std::size_t{1} << 20;
    static constexpr const char* helperOrigin = "dazive://app";

    /**
     * Answers one request. Safe to call from any thread, at most once; calling it after the server
     * is gone does nothing, and a reply that is never called leaves the request unanswered until
     * the server closes. An empty optional answers 404.
     */
    using Reply = std::function<void(std::optional<LinkResource>)>;
    /** A GET below the token: `path` is what follows `/TOKEN/`, query included. I/O thread. */
    using RequestHandler = std::function<void(std::string path, Reply reply)>;
    /** One text frame from a page socket, unparsed. I/O thread. */
    using FrameHandler = std::function<void(std::string text)>;

    LinkServer(RequestHandler onRequest, FrameHandler onFrame);
    /** Closes every connection and joins the I/O thread; no handler runs after it returns. */
    ~LinkServer();

    LinkServer(const LinkServer&) = delete;
    LinkServer& operator=(const LinkServer&) = delete;

    /** Binds and starts the I/O thread; false when no port could be bound. */
    bool start();

    int port() const;
    const std::string& token() const;
    /** `http://127.0.0.1:PORT/TOKEN/` */
    std::string rootUrl() const;
    /** `ws://127.0.0.1:PORT/TOKEN/link` */
    std::string socketUrl() const;

    /** Queues one text frame to every open page socket. Any thread. */
    void send(std::string text);
    /** Page sockets open now. */
    int openSockets() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace dazive

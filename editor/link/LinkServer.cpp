#include "LinkServer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <fcntl.h>
#include <sys/random.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

namespace dazive {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A page that stops reading must not make the server hold its frames without bound: past either
// limit its socket is dropped (the page's shim reconnects and asks for a fresh state).
constexpr std::size_t maxQueuedFrames = 64;
constexpr std::size_t maxQueuedBytes = std::size_t{8} << 20;
// The page only ever GETs; a body is tolerated up to this size and the request then refused.
constexpr std::uint64_t maxRequestBodyBytes = 4096;
// An HTTP connection waiting for its next request is closed after this long.
constexpr auto idleTimeout = std::chrono::seconds(60);
constexpr auto acceptRetryDelay = std::chrono::milliseconds(100);

std::string_view view(beast::string_view s)
{
    return {s.data(), s.size()};
}

#ifdef _WIN32
/** Keeps a socket out of programs the host process starts (a browser opened on the link's address
    would otherwise hold the port, and the page's sockets, open after the editor closes). */
void closeOnExec(SOCKET socket)
{
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

/** 128 bits from the system's cryptographic source as 32 lowercase hex digits. */
std::string randomToken()
{
    unsigned char bytes[16];
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw std::runtime_error("no cryptographic random source for the link token");
#else
/** Keeps a descriptor out of programs the host process starts (a browser opened on the link's
    address would otherwise hold the port, and the page's sockets, open after the editor closes). */
void closeOnExec(int fd)
{
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

/** 128 bits from the kernel's cryptographic source as 32 lowercase hex digits. */
std::string randomToken()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const auto n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    if (got < sizeof bytes) {
        std::ifstream urandom("/dev/urandom", std::ios::binary);
        urandom.read(reinterpret_cast<char*>(bytes), sizeof bytes);
        if (!urandom) throw std::runtime_error("no cryptographic random source for the link token");
    }
#endif
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

/** Lets replies reach the I/O thread while the server lives, and nothing after. */
struct Gate {
    std::mutex mutex;
    asio::io_context* ioc = nullptr;
};

class HttpSession;
class PageSocket;

/** Everything the connections share. The connections run on the one I/O thread only. */
struct Core {
    Core(LinkServer::RequestHandler request, LinkServer::FrameHandler frame)
        : onRequest(std::move(request)),
          onFrame(std::move(frame)),
          token(randomToken())
    {}
    ~Core();

    bool start();
    void accept();
    void broadcast(const std::shared_ptr<const std::string>& frame);

    /** What follows `/TOKEN/` in `target`, or nothing when the token is missing or wrong. */
    std::optional<std::string_view> belowToken(std::string_view target) const
    {
        if (target.size() < token.size() + 2 || target.front() != '/' || target[token.size() + 1] != '/')
            return std::nullopt;
        // The token is the only secret here: compare all of it whatever differs, so that the
        // time taken tells nothing about a guess.
        unsigned difference = 0;
        for (std::size_t i = 0; i < token.size(); ++i)
            difference |= static_cast<unsigned char>(target[i + 1]) ^ static_cast<unsigned char>(token[i]);
        if (difference != 0) return std::nullopt;
        return target.substr(token.size() + 2);
    }

    LinkServer::RequestHandler onRequest;
    LinkServer::FrameHandler onFrame;
    const std::string token;
    int port = 0;
    std::string host;      // "127.0.0.1:PORT", the only Host header accepted
    std::string ownOrigin; // "http://127.0.0.1:PORT"

    std::unique_ptr<asio::io_context> ioc = std::make_unique<asio::io_context>(1);
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work =
        std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(ioc->get_executor());
    std::unique_ptr<tcp::acceptor> acceptor = std::make_unique<tcp::acceptor>(*ioc);
    std::unique_ptr<asio::steady_timer> acceptRetry = std::make_unique<asio::steady_timer>(*ioc);
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::thread thread;
    bool started = false;
    std::atomic<int> openSockets{0};

    // I/O thread only.
    std::unordered_set<std::shared_ptr<HttpSession>> awaitingReply; // between onRequest and its reply
    std::vector<std::weak_ptr<PageSocket>> sockets;
};

/** One page socket: reads text frames into onFrame, writes queued frames one at a time. */
class PageSocket : public std::enable_shared_from_this<PageSocket> {
public:
    PageSocket(Core& c, beast::tcp_stream&& stream) : core(c), ws(std::move(stream)) {}

    void accept(http::request<http::string_body>&& request)
    {
        upgrade = std::move(request);
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws.read_message_max(LinkServer::maxFrameBytes);
        ws.text(true);
        ws.async_accept(upgrade, [self = shared_from_this()](beast::error_code ec) { self->accepted(ec); });
    }

    void enqueue(const std::shared_ptr<const std::string>& frame)
    {
        if (!open) return;
        if (queue.size() >= maxQueuedFrames || queuedBytes + frame->size() > maxQueuedBytes) {
            drop();
            return;
        }
        queue.push_back(frame);
        queuedBytes += frame->size();
        if (!writing) writeNext();
    }

private:
    void accepted(beast::error_code ec)
    {
        if (ec) return;
        open = true;
        core.openSockets.fetch_add(1);
        core.sockets.push_back(weak_from_this());
        read();
    }

    void read()
    {
        ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->received(ec); });
    }

    void received(beast::error_code ec)
    {
        if (ec) {
            // Includes a message above maxFrameBytes: Beast has already failed the socket.
            finish();
            return;
        }
        if (ws.got_text()) core.onFrame(beast::buffers_to_string(buffer.data()));
        buffer.consume(buffer.size());
        read();
    }

    void writeNext()
    {
        writing = true;
        ws.async_write(asio::buffer(*queue.front()),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) { self->written(ec); });
    }

    void written(beast::error_code ec)
    {
        queuedBytes -= queue.front()->size();
        queue.pop_front();
        writing = false;
        if (ec) {
            queue.clear();
            queuedBytes = 0;
            finish();
            return;
        }
        if (open && !queue.empty()) writeNext();
    }

    void drop()
    {
        finish();
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws).close();
    }

    void finish()
    {
        if (!open) return;
        open = false;
        core.openSockets.fetch_sub(1);
    }

    Core& core;
    websocket::stream<beast::tcp_stream> ws;
    http::request<http::string_body> upgrade;
    beast::flat_buffer buffer;
    std::deque<std::shared_ptr<const std::string>> queue;
    std::size_t queuedBytes = 0;
    bool writing = false;
    bool open = false;
};

/** One HTTP connection: checks each request, hands GETs to onRequest, upgrades the page socket. */
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(Core& c, tcp::socket&& socket) : core(c), stream(std::move(socket)) {}

    void read()
    {
        parser.emplace();
        parser->body_limit(maxRequestBodyBytes);
        stream.expires_after(idleTimeout);
        http::async_read(stream, buffer, *parser,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->received(ec); });
    }

    /** The reply to the request in hand, on the I/O thread. */
    void respond(std::optional<LinkResource> resource)
    {
        auto self = shared_from_this();
        core.awaitingReply.erase(self);
        response.emplace();
        response->version(version);
        response->set(http::field::cache_control, "no-store");
        if (resource) {
            response->result(http::status::ok);
            response->set(http::field::content_type, resource->mimeType);
            response->body() = std::move(resource->body);
        } else {
            response->result(http::status::not_found);
            response->set(http::field::content_type, "text/plain; charset=utf-8");
            response->body() = "Not found\n";
        }
        response->keep_alive(keepAlive);
        response->prepare_payload();
        if (head) response->body().clear(); // Content-Length stays that of the body a GET would get
        write();
    }

private:
    void received(beast::error_code ec)
    {
        if (ec) {
            // End of stream, the idle timeout, a malformed or oversized request: just close.
            close();
            return;
        }
        auto& request = parser->get();
        if (view(request[http::field::host]) != core.host) {
            refuse(http::status::forbidden);
            return;
        }
        const auto rest = core.belowToken(view(request.target()));
        if (!rest) {
            refuse(http::status::not_found);
            return;
        }
        if (websocket::is_upgrade(request)) {
            if (*rest != "link" && rest->substr(0, 5) != "link?") {
                refuse(http::status::not_found);
                return;
            }
            const auto origin = view(request[http::field::origin]);
            if (origin != LinkServer::helperOrigin && origin != core.ownOrigin) {
                refuse(http::status::forbidden);
                return;
            }
            stream.expires_never();
            std::make_shared<PageSocket>(core, std::move(stream))->accept(parser->release());
            return;
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            refuse(http::status::method_not_allowed);
            return;
        }
        version = request.version();
        keepAlive = request.keep_alive();
        head = request.method() == http::verb::head;
        core.awaitingReply.insert(shared_from_this());
        core.onRequest(std::string(*rest), makeReply());
    }

    LinkServer::Reply makeReply()
    {
        auto once = std::make_shared<std::atomic<bool>>(false);
        return [gate = std::weak_ptr<Gate>(core.gate), session = weak_from_this(),
                once](std::optional<LinkResource> resource) {
            if (once->exchange(true)) return;
            const auto g = gate.lock();
            if (!g) return;
            const std::lock_guard lock(g->mutex);
            if (g->ioc == nullptr) return;
            asio::post(*g->ioc, [session, resource = std::move(resource)]() mutable {
                if (const auto s = session.lock()) s->respond(std::move(resource));
            });
        };
    }

    void refuse(http::status status)
    {
        response.emplace(status, parser->get().version());
        response->set(http::field::content_type, "text/plain; charset=utf-8");
        response->body() = std::string(http::obsolete_reason(status)) + "\n";
        response->keep_alive(false);
        response->prepare_payload();
        write();
    }

    void write()
    {
        stream.expires_after(idleTimeout);
        http::async_write(stream, *response, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec || !self->response->keep_alive()) self->close();
            else self->read();
        });
    }

    void close()
    {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream.close();
    }

    Core& core;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    std::optional<http::response<http::string_body>> response;
    unsigned version = 11;
    bool keepAlive = false;
    bool head = false;
};

bool Core::start()
{
    if (started) return false;
    beast::error_code ec;
    const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor->open(loopback.protocol(), ec);
    if (!ec) {
        closeOnExec(acceptor->native_handle());
        acceptor->bind(loopback, ec);
    }
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        acceptor->close(ec);
        return false;
    }
    port = acceptor->local_endpoint(ec).port();
    host = "127.0.0.1:" + std::to_string(port);
    ownOrigin = "http://" + host;
    gate->ioc = ioc.get();
    accept();
    started = true;
    thread = std::thread([this] {
        // A handler that throws must not end the thread (std::terminate would take the host with
        // it): the connection it was serving is dropped and the rest go on.
        for (;;) {
            try {
                ioc->run();
                return;
            } catch (...) {}
        }
    });
    return true;
}

void Core::accept()
{
    acceptor->async_accept(*ioc, [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (!ec) {
            closeOnExec(socket.native_handle());
            std::make_shared<HttpSession>(*this, std::move(socket))->read();
            accept();
            return;
        }
        // Out of descriptors and the like: try again shortly rather than spin.
        acceptRetry->expires_after(acceptRetryDelay);
        acceptRetry->async_wait([this](beast::error_code waitEc) {
            if (!waitEc) accept();
        });
    });
}

void Core::broadcast(const std::shared_ptr<const std::string>& frame)
{
    std::erase_if(sockets, [](const std::weak_ptr<PageSocket>& s) { return s.expired(); });
    for (const auto& weak : std::vector(sockets))
        if (const auto socket = weak.lock()) socket->enqueue(frame);
}

Core::~Core()
{
    {
        const std::lock_guard lock(gate->mutex);
        gate->ioc = nullptr;
    }
    ioc->stop();
    if (thread.joinable()) thread.join();
    // The I/O thread is gone: close everything here, sockets before the context that owns them.
    // Connections still held by pending operations die with the context.
    awaitingReply.clear();
    sockets.clear();
    acceptRetry.reset();
    acceptor.reset();
    work.reset();
    ioc.reset();
}

} // namespace

struct LinkServer::Impl {
    Impl(RequestHandler onRequest, FrameHandler onFrame) : core(std::move(onRequest), std::move(onFrame)) {}
    Core core;
};

LinkServer::LinkServer(RequestHandler onRequest, FrameHandler onFrame)
    : impl(std::make_unique<Impl>(std::move(onRequest), std::move(onFrame)))
{}

LinkServer::~LinkServer() = default;

bool LinkServer::start()
{
    return impl->core.start();
}

int LinkServer::port() const
{
    return impl->core.port;
}

const std::string& LinkServer::token() const
{
    return impl->core.token;
}

std::string LinkServer::rootUrl() const
{
    return "http://127.0.0.1:" + std::to_string(port()) + "/" + token() + "/";
}

std::string LinkServer::socketUrl() const
{
    return "ws://127.0.0.1:" + std::to_string(port()) + "/" + token() + "/link";
}

void LinkServer::send(std::string text)
{
    auto& core = impl->core;
    asio::post(*core.ioc,
               [&core, frame = std::make_shared<const std::string>(std::move(text))] { core.broadcast(frame); });
}

int LinkServer::openSockets() const
{
    return impl->core.openSockets.load();
}

} // namespace dazive

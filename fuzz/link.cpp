// The page link from the outside: any bytes over a loopback TCP connection to a real LinkServer.
// The input is the head of an HTTP request, then either raw bytes or, after "#F", WebSocket frames
// that the target masks and frames itself once the server has answered the upgrade. "@T", "@H" and
// "@O" stand for the token, the Host value and the link's own origin, so that inputs can reach the
// page socket. The server must answer and close every connection the client has finished with.
#include "LinkServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Generous on a loaded machine; a connection that is still open after this is a finding.
constexpr auto closeDeadline = std::chrono::seconds(5);

dazive::LinkServer& server()
{
    static dazive::LinkServer* link = [] {
        static dazive::LinkServer* self = nullptr;
        auto* s = new dazive::LinkServer(
            [](std::string path, dazive::LinkServer::Reply reply) {
                if (path.empty() || path == "index.html")
                    reply(dazive::LinkResource{"<!doctype html><title>page</title>", "text/html"});
                else if (path == "bridge.js") reply(dazive::LinkResource{"void 0;", "text/javascript"});
                else reply(std::nullopt);
            },
            [](std::string text) {
                // Echoed to every page socket: the write queue and its limits get exercised too.
                if (self != nullptr && text.size() < 4096) self->send(std::move(text));
            });
        self = s;
        if (!s->start()) {
            std::fprintf(stderr, "fuzz_link: no loopback port\n");
            std::abort();
        }
        return s;
    }();
    return *link;
}

void replaceAll(std::string& text, std::string_view from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool sendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

/** Reads until the end of the response's head; the head, or what arrived before the peer stopped. */
std::string readHead(int fd)
{
    std::string head;
    char c;
    while (head.size() < 16384 && ::recv(fd, &c, 1, 0) == 1) {
        head += c;
        if (head.ends_with("\r\n\r\n")) break;
    }
    return head;
}

/**
 * Client frames from "[flags+opcode][length][payload]..." records, masked with a zero key (the
 * payload goes out as it is). A length of 255 takes the rest of the input.
 */
std::string frames(std::string_view records)
{
    std::string out;
    while (records.size() >= 2) {
        const auto first = static_cast<unsigned char>(records[0]);
        std::size_t length = static_cast<unsigned char>(records[1]);
        records.remove_prefix(2);
        if (length == 255 || length > records.size()) length = records.size();
        out += static_cast<char>(first);
        if (length < 126) {
            out += static_cast<char>(0x80 | length);
        } else {
            out += static_cast<char>(0x80 | 126);
            out += static_cast<char>(length >> 8);
            out += static_cast<char>(length & 0xff);
        }
        out.append(4, '\0');
        out.append(records.substr(0, length));
        records.remove_prefix(length);
    }
    return out;
}

void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_link: %s\n", what);
    std::abort();
}

/**
 * Connects, riding out a signal: libFuzzer's timeout timer can interrupt `connect`, after which the
 * connection goes on by itself and is waited for.
 */
bool connectTo(int fd, const sockaddr_in& address)
{
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno != EINTR) {
        std::fprintf(stderr, "fuzz_link: connect: %s\n", std::strerror(errno));
        return false;
    }
    pollfd writable{fd, POLLOUT, 0};
    int ready;
    do ready = ::poll(&writable, 1, 5000);
    while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t length = sizeof error;
    if (ready != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        std::fprintf(stderr, "fuzz_link: connect after a signal: %s\n",
                     ready == 1 ? std::strerror(error) : "no answer");
        return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& link = server();
    const std::string host = "127.0.0.1:" + std::to_string(link.port());
    std::string input(reinterpret_cast<const char*>(data), size);
    replaceAll(input, "@T", link.token());
    replaceAll(input, "@H", host);
    replaceAll(input, "@O", "http://" + host);

    const auto headEnd = input.find("\r\n\r\n");
    const auto split = headEnd == std::string::npos ? input.size() : headEnd + 4;
    const std::string_view head(input.data(), split);
    std::string_view rest(input.data() + split, input.size() - split);
    const bool framed = rest.starts_with("#F");

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) fail("no socket");
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A reset instead of TIME_WAIT: a long run opens hundreds of thousands of connections.
    const linger noLinger{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(link.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!connectTo(fd, address)) fail("cannot connect to the link");

    bool open = sendAll(fd, head);
    if (open && framed) {
        // Frames go out only once the server has switched the connection to the page socket.
        if (readHead(fd).starts_with("HTTP/1.1 101")) open = sendAll(fd, frames(rest.substr(2)));
    } else if (open) {
        open = sendAll(fd, rest);
    }
    ::shutdown(fd, SHUT_WR);

    // Whatever the server makes of it, it must answer and then close the connection.
    const auto deadline = std::chrono::steady_clock::now() + closeDeadline;
    char buffer[4096];
    for (;;) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() > deadline) fail("the link kept a finished connection open");
    }
    ::close(fd);
    return 0;
}

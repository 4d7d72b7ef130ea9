/*
 * Exercises a running server over real loopback connections and checks what it serves, refuses,
 * relays and closes. For most tests a fixture starts one server whose handlers note every path and
 * text frame in a shared log and let a replaceable function answer page requests. Handlers run on
 * the server's I/O thread, so tests poll with `eventually` before reading what should have
 * arrived. The client calls yield something true on failure, hence the many `ASSERT_FALSE` around
 * them. Two tests at the end build their own servers, because they control starting and
 * destruction themselves.
 */
#include "LinkClient.h"
#include "LinkServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include <sys/resource.h>
#include <unistd.h>

using namespace linktest;
using dazive::LinkResource;
using dazive::LinkServer;

namespace {

/** What the server handed to its handlers, filled on the I/O thread and read by the test. */
struct Log {
    // The handlers append under this lock and the methods below read under it. It is not
    // recursive, so none of those methods may be called while it is held.
    std::mutex mutex;
    std::vector<std::string> paths;
    std::vector<std::string> frames;
    std::vector<LinkServer::Reply> replies;

    // Returns a copy, so that the caller can compare the paths after the lock is gone while the
    // I/O thread goes on appending.
    std::vector<std::string> seenPaths()
    {
        const std::lock_guard lock(mutex);
        return paths;
    }
    std::vector<std::string> seenFrames()
    {
        const std::lock_guard lock(mutex);
        return frames;
    }
    std::size_t heldReplies()
    {
        const std::lock_guard lock(mutex);
        return replies.size();
    }
};

const LinkResource indexPage{"<!doctype html><title>Dazive</title>", "text/html; charset=utf-8"};
const LinkResource bridgeScript{"window.bridge = 1;", "text/javascript"};

// Stands in for the page's files. The path is what follows the token and its slash, query
// included, so the bare root arrives as an empty string. No value means that there is no such
// file, which the client sees as a 404.
std::optional<LinkResource> servePage(const std::string& path)
{
    if (path.empty() || path == "index.html") return indexPage;
    // Searching backwards from position 0 can match at the start only, so this is a prefix test:
    // "bridge.js?v=3&x=%20" still finds the script. The index page is compared whole and would not
    // be found with a query.
    if (path.rfind("bridge.js", 0) == 0) return bridgeScript;
    return std::nullopt;
}

// Fills the placeholders of the refusal cases. `from` must not be empty: an empty string is found
// at every position and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Gives each test a started server of its own. Members are destroyed in reverse order, so the
// server, declared last, goes first, while `answer`, which its handler reaches through `this`,
// still exists.
class LinkServerTest : public ::testing::Test {
protected:
    /** How the page answers a request; by default at once, from servePage. */
    std::function<void(const std::string&, LinkServer::Reply&)> answer =
        [](const std::string& path, LinkServer::Reply& reply) { reply(servePage(path)); };

    void SetUp() override
    {
        // The port is used by nearly every helper below, so a server that did not start ends the
        // test here.
        server = makeServer();
        ASSERT_TRUE(server->start());
    }

    // Both handlers hold their own share of the log, while `answer` is looked up at each request.
    // A test can therefore replace it after the start, provided that it does so before sending the
    // request that should meet it.
    std::unique_ptr<LinkServer> makeServer()
    {
        return std::make_unique<LinkServer>(
            [log = log, this](std::string path, LinkServer::Reply reply) {
                {
                    // The lock ends with this inner block, before `answer` runs: the version of
                    // `answer` that holds replies takes the same mutex and would deadlock. Logging
                    // first also means that a client that has its response can rely on the path
                    // being in the log.
                    const std::lock_guard lock(log->mutex);
                    log->paths.push_back(path);
                }
                answer(path, reply);
            },
            [log = log](std::string text) {
                const std::lock_guard lock(log->mutex);
                log->frames.push_back(std::move(text));
            });
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }
    // An empty `rest` gives the root, "/token/", with the closing slash that the server insists
    // on.
    std::string below(const std::string& rest) const { return "/" + server->token() + "/" + rest; }

    // The number 11 is how Beast writes HTTP/1.1, where a connection stays open unless one side
    // says otherwise. The Host header has to name the numeric address and the port, or the server
    // refuses the request.
    http::request<http::string_body> get(const std::string& target, http::verb method = http::verb::get) const
    {
        http::request<http::string_body> request{method, target, 11};
        request.set(http::field::host, host());
        return request;
    }

    /** Sends a GET whose reply the page keeps instead of answering; returns once it is held. */
    void requestAndHoldTheReply(HttpClient& client, const std::string& rest)
    {
        // Set before the request goes out, so that the I/O thread meets the new function. It
        // stores a copy of the reply and returns without calling it, which leaves the request
        // open.
        answer = [log = log](const std::string&, LinkServer::Reply& reply) {
            const std::lock_guard lock(log->mutex);
            log->replies.push_back(reply);
        };
        ASSERT_FALSE(client.send(get(below(rest))));
        // Waits for exactly one held reply, and the list is not emptied, so this works once per
        // test. A failed assertion leaves this helper only; callers wrap it in
        // `ASSERT_NO_FATAL_FAILURE` to stop as well.
        ASSERT_TRUE(eventually([&] { return log->heldReplies() == 1; }));
    }

    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::unique_ptr<LinkServer> server;
};

TEST_F(LinkServerTest, tokensAre128RandomBitsInHexAndDifferBetweenServers)
{
    // This server is not started: the token has to exist from construction on.
    LinkServer other([](std::string, LinkServer::Reply) {}, [](std::string) {});
    for (const auto* token : {&server->token(), &other.token()}) {
        // 32 hex digits of 4 bits each make the 128 bits.
        EXPECT_EQ(token->size(), 32u);
        EXPECT_TRUE(std::all_of(token->begin(), token->end(), [](char c) {
            return std::isdigit(c) || (c >= 'a' && c <= 'f');
        })) << *token;
    }
    EXPECT_NE(server->token(), other.token());
    EXPECT_EQ(server->rootUrl(), "http://" + host() + "/" + server->token() + "/");
    EXPECT_EQ(server->socketUrl(), "ws://" + host() + "/" + server->token() + "/link");
}

/** The server's side of its TCP sockets, from /proc/net/tcp ("sl local remote st ... inode"). */
struct TcpSocket {
    std::string local; // hex address:port
    std::string state; // 0A listening, 01 established
    std::string inode;
};

// Picks the rows whose local port is the server's. That covers the listening socket and the
// accepted ends of connections; a client's own end has this port in the remote column and is left
// out.
std::vector<TcpSocket> serverSockets(int port)
{
    char portHex[8];
    // The table writes ports as four upper-case hex digits, so port 8080 has to be looked up as
    // "1F90".
    std::snprintf(portHex, sizeof portHex, "%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first line holds the column titles.
    std::getline(table, line);
    std::vector<TcpSocket> found;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // The two queue sizes are joined by a colon, and so are the timer and its expiry, so each
        // pair reads as one word and the inode is the tenth.
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (local.substr(local.find(':') + 1) == portHex) found.push_back({local, state, inode});
    }
    return found;
}

TEST_F(LinkServerTest, listensOnTheLoopbackAddressOnly)
{
    ASSERT_GT(server->port(), 0);
    std::vector<std::string> listening;
    for (const auto& socket : serverSockets(server->port()))
        if (socket.state == "0A") listening.push_back(socket.local);
    char portHex[8];
    std::snprintf(portHex, sizeof portHex, "%04X", server->port());
    EXPECT_EQ(listening, std::vector<std::string>{"0100007F:" + std::string(portHex)});
}

// Starts a child while the server has a listening and a connected socket, and looks for their
// inodes among the child's open descriptors.
TEST_F(LinkServerTest, programsStartedByTheHostInheritNoneOfItsSockets)
{
    SocketClient page;
    ASSERT_FALSE(page.connect(server->port(), below("link"), LinkServer::helperOrigin));
    const auto sockets = serverSockets(server->port());
    ASSERT_GE(sockets.size(), 2u); // listening and the page's

    std::string descriptors;
    // Here `self` is the `ls` process, so the listing shows what it inherited, with sockets as
    // "socket:[inode]".
    FILE* child = ::popen("ls -l /proc/self/fd", "r");
    ASSERT_NE(child, nullptr);
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, child)) > 0;) descriptors.append(chunk, n);
    ::pclose(child);
    // Guards against an empty success: if no socket at all were listed, the checks below would
    // pass without having tested anything.
    ASSERT_NE(descriptors.find("socket:["), std::string::npos) << "the test's own sockets should show";
    for (const auto& socket : sockets)
        EXPECT_EQ(descriptors.find("socket:[" + socket.inode + "]"), std::string::npos) << socket.local;
}

// One request that the server must turn away, with the status it must give. Placeholders are
// filled in at run time, because the token and the port are known only once the server is up.
struct Refusal {
    std::string name;
    http::verb method;
    std::string target; // {T} is the token, {X} another token
    std::string host;   // {P} is the port; empty: no Host header
    bool upgrade;       // a WebSocket upgrade request
    std::optional<std::string> origin;
    http::status status;
};

class LinkRefusalTest : public LinkServerTest, public ::testing::WithParamInterface<Refusal> {};

// Builds the request from the case, then checks the status, that the connection is closed after
// the answer, and that the page handler was not called.
TEST_P(LinkRefusalTest, refusesAndClosesWithoutReachingThePage)
{
    const auto& c = GetParam();
    const auto port = std::to_string(server->port());
    // Has the right length and alphabet but surely differs from the real token: the last digit is
    // 1, or 2 if the real token ends in 1.
    const auto otherToken = std::string(31, '0') + (server->token().back() == '1' ? "2" : "1");
    http::request<http::string_body> request{
        c.method, replaceAll(replaceAll(c.target, "{T}", server->token()), "{X}", otherToken), 11};
    // Leaving the header out altogether is a case of its own, distinct from a wrong value.
    if (!c.host.empty()) request.set(http::field::host, replaceAll(c.host, "{P}", port));
    if (c.upgrade) {
        request.set(http::field::connection, "Upgrade");
        request.set(http::field::upgrade, "websocket");
        request.set(http::field::sec_websocket_version, "13");
        request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    }
    // Without a value no Origin header is sent, which is what the upgrade without an origin tests.
    if (c.origin) request.set(http::field::origin, replaceAll(*c.origin, "{P}", port));

    HttpClient client(server->port());
    ASSERT_FALSE(client.send(request));
    http::response<http::string_body> response;
    ASSERT_FALSE(client.receive(response));
    EXPECT_EQ(response.result(), c.status);
    EXPECT_TRUE(client.closedByServer());
    EXPECT_TRUE(log->seenPaths().empty());
    EXPECT_EQ(server->openSockets(), 0);
}

const std::string goodHost = "127.0.0.1:{P}";
const std::optional<std::string> ownOrigin = "http://127.0.0.1:{P}";
using http::status;
using http::verb;

// Each row spoils one thing in an otherwise acceptable request, so a failure points at one check.
// Token and path faults give 404, a wrong Host or Origin 403, and a method other than GET 405. The
// name in each row becomes part of the test's name.
INSTANTIATE_TEST_SUITE_P(
    Link, LinkRefusalTest,
    ::testing::Values(
        Refusal{"noToken", verb::get, "/index.html", goodHost, false, {}, status::not_found},
        Refusal{"bareRoot", verb::get, "/", goodHost, false, {}, status::not_found},
        Refusal{"wrongToken", verb::get, "/{X}/index.html", goodHost, false, {}, status::not_found},
        Refusal{"tokenWithoutSlash", verb::get, "/{T}", goodHost, false, {}, status::not_found},
        Refusal{"tokenOneCharLonger", verb::get, "/{T}0/index.html", goodHost, false, {}, status::not_found},
        Refusal{"tokenInQuery", verb::get, "/index.html?{T}", goodHost, false, {}, status::not_found},
        Refusal{"hostLocalhost", verb::get, "/{T}/index.html", "localhost:{P}", false, {}, status::forbidden},
        Refusal{"hostOtherPort", verb::get, "/{T}/index.html", "127.0.0.1:1", false, {}, status::forbidden},
        Refusal{"hostWithoutPort", verb::get, "/{T}/index.html", "127.0.0.1", false, {}, status::forbidden},
        Refusal{"noHost", verb::get, "/{T}/index.html", "", false, {}, status::forbidden},
        Refusal{"post", verb::post, "/{T}/index.html", goodHost, false, {}, status::method_not_allowed},
        Refusal{"put", verb::put, "/{T}/index.html", goodHost, false, {}, status::method_not_allowed},
        Refusal{"delete", verb::delete_, "/{T}/index.html", goodHost, false, {}, status::method_not_allowed},
        Refusal{"options", verb::options, "/{T}/link", goodHost, false, {}, status::method_not_allowed},
        Refusal{"upgradeNoOrigin", verb::get, "/{T}/link", goodHost, true, {}, status::forbidden},
        Refusal{"upgradeOriginLocalhost", verb::get, "/{T}/link", goodHost, true, "http://localhost:{P}",
                status::forbidden},
        Refusal{"upgradeOriginWebSite", verb::get, "/{T}/link", goodHost, true, "https://example.com",
                status::forbidden},
        Refusal{"upgradeOriginNull", verb::get, "/{T}/link", goodHost, true, "null", status::forbidden},
        Refusal{"upgradeOriginHelperLookalike", verb::get, "/{T}/link", goodHost, true, "dazive://app.example",
                status::forbidden},
        Refusal{"upgradeOriginOtherPort", verb::get, "/{T}/link", goodHost, true, "http://127.0.0.1:1",
                status::forbidden},
        Refusal{"upgradeWrongHost", verb::get, "/{T}/link", "localhost:{P}", true, ownOrigin, status::forbidden},
        Refusal{"upgradeWrongToken", verb::get, "/{X}/link", goodHost, true, ownOrigin, status::not_found},
        Refusal{"upgradeNoToken", verb::get, "/link", goodHost, true, ownOrigin, status::not_found},
        Refusal{"upgradeOtherPath", verb::get, "/{T}/linked", goodHost, true, ownOrigin, status::not_found}),
    [](const ::testing::TestParamInfo<Refusal>& testCase) { return testCase.param.name; });

// Tries the header and the body separately, since either can exceed what the server is willing to
// read. Success here means that receiving fails: the connection ends without a response and the
// handler sees nothing.
TEST_F(LinkServerTest, oversizedRequestsAreClosedUnanswered)
{
    auto bigHeader = get(below("index.html"));
    // Four fields of 16 KiB bring the header above 64 KiB, though no single field is that large.
    for (const auto* name : {"X-Filler-1", "X-Filler-2", "X-Filler-3", "X-Filler-4"})
        bigHeader.set(name, std::string(16 << 10, 'a'));
    auto bigBody = get(below("index.html"));
    bigBody.body() = std::string(64 << 10, 'b');
    // A new connection for each request, because the server closes the one before.
    for (auto& request : {bigHeader, bigBody}) {
        HttpClient client(server->port());
        client.send(request); // may fail part-way: the server stops reading
        http::response<http::string_body> response;
        EXPECT_TRUE(client.receive(response)) << "answered " << response.result_int();
    }
    EXPECT_TRUE(log->seenPaths().empty());
}

TEST_F(LinkServerTest, servesEachPathBelowTheTokenOnOneKeptAliveConnection)
{
    struct Case {
        std::string rest;
        std::optional<LinkResource> expect;
    };
    // The root comes again at the end to show that the connection still serves pages after two
    // 404s.
    const std::vector<Case> cases{
        {"", indexPage},
        {"index.html", indexPage},
        {"bridge.js?v=3&x=%20", bridgeScript},
        {"missing.png", std::nullopt},
        {"link", std::nullopt}, // the socket's address without an upgrade is just a page request
        {"", indexPage},
    };
    // Made outside the loop, so all the requests share one connection.
    HttpClient client(server->port());
    for (const auto& c : cases) {
        SCOPED_TRACE("path '" + c.rest + "'");
        ASSERT_FALSE(client.send(get(below(c.rest))));
        http::response<http::string_body> response;
        ASSERT_FALSE(client.receive(response));
        EXPECT_EQ(response[http::field::cache_control], "no-store");
        // A missing page keeps the connection open, unlike a refused request, which closes it.
        EXPECT_TRUE(response.keep_alive());
        if (c.expect) {
            EXPECT_EQ(response.result(), status::ok);
            EXPECT_EQ(response[http::field::content_type], c.expect->mimeType);
            EXPECT_EQ(response.body(), c.expect->body);
        } else {
            EXPECT_EQ(response.result(), status::not_found);
        }
        // The handler gets the path as sent, with the query and "%20" left undecoded.
        EXPECT_EQ(log->seenPaths().back(), c.rest);
    }
    // Together with the check in the loop, this shows that each request reached the handler
    // exactly once.
    EXPECT_EQ(log->seenPaths().size(), cases.size());
}

TEST_F(LinkServerTest, headAnswersWithTheLengthAndNoBody)
{
    HttpClient client(server->port());
    ASSERT_FALSE(client.send(get(below("index.html"), verb::head)));
    http::response<http::string_body> response;
    // The header announces the 36 bytes of the index page, but none follow. The flag tells the
    // client so; waiting for them would stall it.
    ASSERT_FALSE(client.receive(response, true));
    EXPECT_EQ(response.result(), status::ok);
    EXPECT_EQ(response[http::field::content_length], std::to_string(indexPage.body.size()));
    EXPECT_EQ(response[http::field::content_type], indexPage.mimeType);
    // The connection carries on: a body sent after the HEAD answer would show up here.
    ASSERT_FALSE(client.send(get(below("bridge.js"))));
    ASSERT_FALSE(client.receive(response));
    EXPECT_EQ(response.body(), bridgeScript.body);
}

TEST_F(LinkServerTest, aReplyFromAnotherThreadAnswersTheRequest)
{
    HttpClient client(server->port());
    ASSERT_NO_FATAL_FAILURE(requestAndHoldTheReply(client, "index.html"));
    // The thread has its own copy of the reply and calls it away from the I/O thread, while the
    // client is already waiting for the response.
    std::thread replier([reply = log->replies.front()] { reply(servePage("index.html")); });
    http::response<http::string_body> response;
    ASSERT_FALSE(client.receive(response));
    replier.join();
    EXPECT_EQ(response.body(), indexPage.body);
}

TEST_F(LinkServerTest, aSecondCallOfAReplyIsIgnored)
{
    answer = [](const std::string& path, LinkServer::Reply& reply) {
        reply(servePage(path));
        // The copy has to share the used-up state of the original: calling it counts as a second
        // call too.
        auto copy = reply;
        copy(LinkResource{"second", "text/plain"});
        reply(std::nullopt);
    };
    HttpClient client(server->port());
    // The second request is what exposes a stray answer: an extra response to the first would
    // still be in the stream and be read here in place of the script.
    for (const auto* rest : {"index.html", "bridge.js"}) {
        ASSERT_FALSE(client.send(get(below(rest))));
        http::response<http::string_body> response;
        ASSERT_FALSE(client.receive(response));
        EXPECT_EQ(response.body(), servePage(rest)->body);
    }
}

TEST_F(LinkServerTest, unansweredRequestsEndWithTheServerAndLateRepliesDoNothing)
{
    HttpClient client(server->port());
    ASSERT_NO_FATAL_FAILURE(requestAndHoldTheReply(client, "index.html"));

    // Destroys the server while the request is still open; the client must see the connection
    // close instead of waiting on.
    server.reset();
    EXPECT_TRUE(client.closedByServer());
    // The held reply outlives its server, so this call must not reach into anything the server
    // owned.
    log->replies.front()(servePage("index.html"));
}

TEST_F(LinkServerTest, pageSocketsOpenFromEitherOriginAndCarryFramesInOrder)
{
    for (const auto& origin : {std::string(LinkServer::helperOrigin), "http://" + host()}) {
        SCOPED_TRACE(origin);
        // Both origins use the same server and log, so the first round's frames would otherwise
        // count in the second.
        log->frames.clear();
        {
            SocketClient page;
            ASSERT_FALSE(page.connect(server->port(), below("link?session=1"), origin));
            EXPECT_EQ(page.handshake.result(), status::switching_protocols);
            // The client can finish the handshake before the server counts the socket, and `send`
            // reaches only sockets that are open at that moment.
            ASSERT_TRUE(eventually([&] { return server->openSockets() == 1; }));

            // Sent ahead of the texts, so if it were passed on it would be the first frame in the
            // log and the comparison below would fail.
            ASSERT_FALSE(page.sendBinary("binary frames are not events"));
            for (const auto* text : {"one", "two", "{\"event\":\"toPlugin\",\"payload\":3}"})
                ASSERT_FALSE(page.sendText(text));
            const std::vector<std::string> sent{"one", "two", "{\"event\":\"toPlugin\",\"payload\":3}"};
            EXPECT_TRUE(eventually([&] { return log->seenFrames().size() >= sent.size(); }));
            EXPECT_EQ(log->seenFrames(), sent);

            // All 40 go out without waiting for the page to read, so the server has to queue them,
            // keep their order and keep them separate messages.
            for (int i = 0; i < 40; ++i) server->send("batch " + std::to_string(i));
            for (int i = 0; i < 40; ++i) {
                std::string text;
                ASSERT_FALSE(page.receive(text));
                EXPECT_EQ(text, "batch " + std::to_string(i));
            }
        }
        // The page has gone out of scope. Waiting for zero makes the count of one in the next
        // round mean the new socket.
        EXPECT_TRUE(eventually([&] { return server->openSockets() == 0; }));
    }
}

TEST_F(LinkServerTest, sendReachesEveryOpenSocketAndKeepsNothingForLaterOnes)
{
    // No socket is open yet, so this text must be dropped. Had it been kept, it would be the first
    // thing the pages below receive.
    server->send("before anyone listens");
    SocketClient first, second;
    ASSERT_FALSE(first.connect(server->port(), below("link"), LinkServer::helperOrigin));
    ASSERT_FALSE(second.connect(server->port(), below("link"), "http://" + host()));
    // Both have to be counted before sending, or the later one could miss the message.
    ASSERT_TRUE(eventually([&] { return server->openSockets() == 2; }));
    server->send("to both");
    for (auto* page : {&first, &second}) {
        std::string text;
        ASSERT_FALSE(page->receive(text));
        EXPECT_EQ(text, "to both");
    }
}

TEST_F(LinkServerTest, aMessageAboveOneMebibyteClosesItsSocket)
{
    SocketClient page;
    ASSERT_FALSE(page.connect(server->port(), below("link"), LinkServer::helperOrigin));
    // Exactly the limit must still arrive whole; one byte more, below, must close the socket.
    ASSERT_FALSE(page.sendText(std::string(LinkServer::maxFrameBytes, 'x')));
    ASSERT_TRUE(eventually([&] { return log->seenFrames().size() == 1; }));
    EXPECT_EQ(log->seenFrames().front().size(), LinkServer::maxFrameBytes);

    page.sendText(std::string(LinkServer::maxFrameBytes + 1, 'y')); // may fail once the server closes
    std::string text;
    // Receiving fails because the connection has ended, not because a message came.
    EXPECT_TRUE(page.receive(text));
    EXPECT_TRUE(eventually([&] { return server->openSockets() == 0; }));
    // The count is still one, so no part of the oversized message was passed on as a frame.
    EXPECT_EQ(log->seenFrames().size(), 1u);
}

// The page connects and then reads nothing, so whatever the kernel's buffers do not take piles up
// in the server until it gives the socket up.
TEST_F(LinkServerTest, aSocketThatStopsReadingIsDroppedInsteadOfQueuingWithoutBound)
{
    SocketClient stalled;
    ASSERT_FALSE(stalled.connect(server->port(), below("link"), LinkServer::helperOrigin));
    ASSERT_TRUE(eventually([&] { return server->openSockets() == 1; }));
    const std::string frame(256 << 10, 'f');
    // Up to 200 frames of 256 KiB, 50 MiB in all; the loop ends early once the socket has been
    // dropped.
    for (int i = 0; i < 200 && server->openSockets() > 0; ++i) server->send(frame);
    EXPECT_TRUE(eventually([&] { return server->openSockets() == 0; }));
}

TEST(LinkServerStart, failsWhenNoSocketCanBeOpenedAndCanBeStartedAgainLater)
{
    // Answers every page request with no resource, so the 404 at the end shows that the restarted
    // server reached its handler.
    LinkServer server([](std::string, LinkServer::Reply reply) { reply(std::nullopt); }, [](std::string) {});
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Lower the limit to the lowest free descriptor, so that the next socket cannot be had.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit exhausted = limit;
    // The limit is one above the highest number allowed, and new descriptors take the lowest free
    // one. With 0 to 6 in use, `dup` gives 7, and a limit of 7 leaves nothing to hand out.
    // Lowering the soft limit alone lets the test raise it again without privileges.
    exhausted.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
    const bool startedWithoutDescriptors = server.start();
    // Restored before the result is judged, so that reporting a failure and the tests that follow
    // can open files again.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    EXPECT_FALSE(startedWithoutDescriptors);
    // The same object is started again, so a failed start must leave it usable.
    ASSERT_TRUE(server.start());
    HttpClient client(server.port());
    http::request<http::string_body> request{verb::get, "/" + server.token() + "/", 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(server.port()));
    ASSERT_FALSE(client.send(request));
    http::response<http::string_body> response;
    ASSERT_FALSE(client.receive(response));
    EXPECT_EQ(response.result(), status::not_found);
}

TEST(LinkServerLifetime, destroyingTheServerInAnyStateIsSafe)
{
    // Shared with the handlers and kept across all the cycles, so the replies are still there
    // after every server is gone.
    auto replies = std::make_shared<std::vector<LinkServer::Reply>>();
    auto mutex = std::make_shared<std::mutex>();
    auto makeServer = [&] {
        return std::make_unique<LinkServer>(
            [replies, mutex](std::string, LinkServer::Reply reply) {
                const std::lock_guard lock(*mutex);
                replies->push_back(std::move(reply));
            },
            [](std::string) {});
    };
    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        {
            // The simplest state: started, then destroyed without having had a client.
            auto idle = makeServer();
            ASSERT_TRUE(idle->start());
        }
        auto server = makeServer();
        ASSERT_TRUE(server->start());
        const auto port = server->port();
        const auto token = "/" + server->token() + "/";

        SocketClient page; // connected, never reads: the big frames below stay mid-write
        ASSERT_FALSE(page.connect(port, token + "link", LinkServer::helperOrigin));
        HttpClient request(port);
        http::request<http::string_body> get{verb::get, token + "index.html", 11};
        get.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        ASSERT_FALSE(request.send(get));
        ASSERT_TRUE(eventually([&] {
            const std::lock_guard lock(*mutex);
            // The replies add up over the cycles: the first waits for 1, the last for 50. Waiting
            // here ensures that the server is destroyed with a request open.
            return replies->size() == static_cast<std::size_t>(cycle) + 1;
        }));
        // 4 MiB for a page that does not read, so that destruction meets unfinished writes as well
        // as the unanswered request.
        for (int i = 0; i < 4; ++i) server->send(std::string(1 << 20, 'f'));

        server.reset();
        EXPECT_TRUE(request.closedByServer());
    }
    // Replies that outlive their server do nothing.
    for (auto& reply : *replies) reply(servePage("index.html"));
}

} // namespace

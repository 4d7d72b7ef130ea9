#pragma once
// One page's connection to the processor, without any window: the page link (a loopback server
// that serves the page and carries its events), the message protocol, and the editor tick that
// sends batches and reloads the page when the host loads another state. The editor shows it in a
// web view; the headless test harness lets a browser open it directly.
#include "PageProtocol.h"
#include "PageResources.h"
#include "Processor.h"
#include "link/LinkServer.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dazive {

/** The page's text and the bridge's, compiled into the deliverables. */
struct PageAssets {
    std::string_view page;
    std::string_view bridge;
    std::string_view linkShim; // a function expression taking the socket's address and "inDaw"
};
PageAssets pageAssets();

/**
 * The page link of one editor and what goes over it. Lives on the message thread; the link's own
 * thread only parses frames and hands them over (`juce::MessageManager::callAsync`, guarded so that
 * a session that is gone is never touched).
 */
class PageSession {
public:
    static constexpr const char* userKey = "shaker.user";

    /** `inDaw`: the page runs inside a plug-in host (false in the standalone program). */
    PageSession(Processor& owner, bool inDaw);
    ~PageSession();

    PageSession(const PageSession&) = delete;
    PageSession& operator=(const PageSession&) = delete;

    /** Opens the link; false when no loopback port could be bound. */
    bool start();

    const LinkServer& link() const { return *server; }

    /** The page's address, token included (empty before `start`). */
    std::string rootUrl() const;

    /**
     * The editor's 33 ms tick. A newly loaded state reloads the page and ends the tick; otherwise,
     * once the page has said "hello", one batch goes out while the page is visible. A batch that
     * is not sent is dropped with the echoes and the peak it carried.
     */
    void tick(bool pageVisible);

    /** The resource for one requested path (the part behind the link's token). */
    std::optional<LinkResource> resource(std::string_view path) const;

    /** The page's messages, as the link delivers them; also for callers without a link. */
    PageProtocol& protocol() { return pageProtocol; }

private:
    /** Whether the session still exists, for work posted to the message thread. */
    struct Alive {
        PageSession* session;
    };

    PageInjection injection(const PageAssets& assets) const;
    void sendBatch();
    /** I/O thread: the page is built on the message thread, where the processor's settings live. */
    void onRequest(std::string path, LinkServer::Reply reply);
    /** I/O thread: parsed here, handled on the message thread. Frames that do not fit are ignored. */
    void onFrame(std::string text);

    static constexpr const char* reloadFrame = R"({"event":"__reload","payload":null})";

    Processor& processor;
    const bool inDaw;
    PageProtocol pageProtocol;
    int seenStateSerial;
    const std::shared_ptr<Alive> alive; // read by the link's thread, so set before it starts
    std::unique_ptr<LinkServer> server;
    std::string batch;
    std::string frame;
};

} // namespace dazive

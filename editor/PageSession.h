#pragma once
// One page's connection to the processor, without any window: the page link (a loopback server
// that serves the page and carries its events), the message protocol, and the editor tick that
// sends batches and reloads the page when the host loads another state. The editor shows it in a
// web view; the headless test harness lets a browser open it directly.
#include "JsonText.h"
#include "PageProtocol.h"
#include "PageResources.h"
#include "link/LinkServer.h"

#include <juce_events/juce_events.h>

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

template <typename Glue>
class PageSession {
public:
    static constexpr const char* userKey = "shaker.user";

    PageSession(Processor<Glue>& owner, bool inDawIn)
        : processor(owner),
          inDaw(inDawIn),
          protocol(owner),
          seenStateSerial(owner.stateSerial.load()),
          alive(std::make_shared<Alive>(Alive{this})),
          server(std::make_unique<LinkServer>(
              [this](std::string path, LinkServer::Reply reply) { onRequest(std::move(path), std::move(reply)); },
              [this](std::string text) { onFrame(std::move(text)); }))
    {}

    ~PageSession()
    {
        server.reset(); // joins the link's thread: no request or frame arrives after this
        alive->session = nullptr;
    }

    PageSession(const PageSession&) = delete;
    PageSession& operator=(const PageSession&) = delete;

    /** Opens the link; false when no loopback port could be bound. */
    bool start() { return server->start(); }

    const LinkServer& link() const { return *server; }

    /** The page's address, token included (empty before `start`). */
    std::string rootUrl() const { return server->port() > 0 ? server->rootUrl() : std::string(); }

    /**
     * The editor's 33 ms tick. A newly loaded state reloads the page and ends the tick; otherwise,
     * once the page has said "hello", one batch goes out while the page is visible. A batch that
     * is not sent is dropped with the echoes and the peak it carried.
     */
    void tick(bool pageVisible)
    {
        if (const int serial = processor.stateSerial.load(); serial != seenStateSerial) {
            seenStateSerial = serial;
            protocol.pageReady = false;
            server->send(reloadFrame);
            return;
        }
        if (!protocol.buildBatch(batch)) return;
        if (pageVisible) sendBatch();
    }

    /** The resource for one requested path (the part behind the link's token). */
    std::optional<LinkResource> resource(std::string_view path) const
    {
        const auto assets = pageAssets();
        switch (pageResourceFor(path)) {
        case PageResource::page: return LinkResource{buildPage(assets.page, injection(assets)), "text/html"};
        case PageResource::bridge: return LinkResource{std::string(assets.bridge), "text/javascript"};
        case PageResource::none: break;
        }
        return std::nullopt;
    }

    Processor<Glue>& processor;
    const bool inDaw;
    PageProtocol<Glue> protocol;
    int seenStateSerial;

private:
    /** Whether the session still exists, for work posted to the message thread. */
    struct Alive {
        PageSession* session;
    };

    PageInjection injection(const PageAssets& assets) const
    {
        PageInjection in;
        in.linkScript = "<script>" + std::string(assets.linkShim) + "(";
        appendJsonString(in.linkScript, server->socketUrl());
        in.linkScript += inDaw ? ", true, " : ", false, ";
        in.linkScript += std::to_string(processor.stateSerial.load()) + ");</script>";
        in.sampleRate = processor.engineSampleRate;
        in.userKey = userKey;
        // Written again from its parsed value: whatever a loaded state holds, the page gets JSON.
        in.savedJson =
            processor.hasPageSnapshot
                ? juce::JSON::toString(parseJsonText(processor.settingsJson.toStdString()), true).toStdString()
                : std::string("null");
        return in;
    }

    void sendBatch()
    {
        frame.clear();
        frame += R"({"event":"fromPlugin","payload":)";
        frame += batch;
        frame += '}';
        server->send(frame);
    }

    /** I/O thread: the page is built on the message thread, where the processor's settings live. */
    void onRequest(std::string path, LinkServer::Reply reply)
    {
        juce::MessageManager::callAsync([alive = alive, path = std::move(path), reply = std::move(reply)] {
            if (auto* session = alive->session) reply(session->resource(path));
            else reply(std::nullopt);
        });
    }

    /** I/O thread: parsed here, handled on the message thread. Frames that do not fit are ignored. */
    void onFrame(std::string text)
    {
        const auto message = parseJsonText(text);
        if (!message.isObject()) return;
        const auto event = message["event"].toString();
        if (event == "toPlugin") {
            juce::MessageManager::callAsync([alive = alive, payload = message["payload"]] {
                if (auto* session = alive->session) session->protocol.handle(payload);
            });
        } else if (event == "__page") {
            // A page built from an older state than the session's (loaded while it was loading).
            // Compared as a double: any number may come, and one beyond int's range has no int.
            const double serial = readNumber(message["payload"], 0);
            juce::MessageManager::callAsync([alive = alive, serial] {
                auto* session = alive->session;
                if (session == nullptr) return;
                if (serial != static_cast<double>(session->processor.stateSerial.load())) {
                    session->server->send(reloadFrame);
                } else {
                    // Every opening says "__page", a reconnection too: the socket that dropped may
                    // have taken the layout with it, and frames without one draw nothing.
                    session->protocol.sentLayoutVersion = -1;
                }
            });
        }
    }

    static constexpr const char* reloadFrame = R"({"event":"__reload","payload":null})";

    const std::shared_ptr<Alive> alive; // read by the link's thread, so set before it starts
    std::unique_ptr<LinkServer> server;
    std::string batch;
    std::string frame;
};

} // namespace dazive

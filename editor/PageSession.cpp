#include "PageSession.h"

#include "JsonText.h"
#include "LenientJson.h"

#include <juce_events/juce_events.h>

#include <utility>

namespace dazive {

PageSession::PageSession(Processor& owner, bool inDawIn)
    : processor(owner),
      inDaw(inDawIn),
      pageProtocol(owner),
      seenStateSerial(owner.stateSerial()),
      alive(std::make_shared<Alive>(Alive{this})),
      server(std::make_unique<LinkServer>(
          [this](std::string path, LinkServer::Reply reply) { onRequest(std::move(path), std::move(reply)); },
          [this](std::string text) { onFrame(std::move(text)); }))
{}

PageSession::~PageSession()
{
    server.reset(); // joins the link's thread: no request or frame arrives after this
    alive->session = nullptr;
}

bool PageSession::start()
{
    return server->start();
}

std::string PageSession::rootUrl() const
{
    return server->port() > 0 ? server->rootUrl() : std::string();
}

void PageSession::tick(bool pageVisible)
{
    if (const int serial = processor.stateSerial(); serial != seenStateSerial) {
        seenStateSerial = serial;
        pageProtocol.pageGone();
        server->send(reloadFrame);
        return;
    }
    if (!pageProtocol.buildBatch(batch)) return;
    if (pageVisible) sendBatch();
}

std::optional<LinkResource> PageSession::resource(std::string_view path) const
{
    const auto assets = pageAssets();
    switch (pageResourceFor(path)) {
    case PageResource::page: return LinkResource{buildPage(assets.page, injection(assets)), "text/html"};
    case PageResource::bridge: return LinkResource{std::string(assets.bridge), "text/javascript"};
    case PageResource::none: break;
    }
    return std::nullopt;
}

PageInjection PageSession::injection(const PageAssets& assets) const
{
    PageInjection in;
    in.linkScript = "<script>" + std::string(assets.linkShim) + "(";
    appendJsonString(in.linkScript, server->socketUrl());
    in.linkScript += inDaw ? ", true, " : ", false, ";
    in.linkScript += std::to_string(processor.stateSerial()) + ");</script>";
    in.sampleRate = processor.sampleRate();
    in.userKey = userKey;
    // Written again from its parsed value: whatever a loaded state holds, the page gets JSON.
    in.savedJson = processor.hasPageSnapshot()
                       ? juce::JSON::toString(parseJsonText(processor.settingsText().toStdString()), true).toStdString()
                       : std::string("null");
    return in;
}

void PageSession::sendBatch()
{
    frame.clear();
    frame += R"({"event":"fromPlugin","payload":)";
    frame += batch;
    frame += '}';
    server->send(frame);
}

void PageSession::onRequest(std::string path, LinkServer::Reply reply)
{
    juce::MessageManager::callAsync([alive = alive, path = std::move(path), reply = std::move(reply)] {
        if (auto* session = alive->session) reply(session->resource(path));
        else reply(std::nullopt);
    });
}

void PageSession::onFrame(std::string text)
{
    const auto message = parseJsonText(text);
    if (!message.isObject()) return;
    const auto event = message["event"].toString();
    if (event == "toPlugin") {
        juce::MessageManager::callAsync([alive = alive, payload = message["payload"]] {
            if (auto* session = alive->session) session->pageProtocol.handle(payload);
        });
    } else if (event == "__page") {
        // A page built from an older state than the session's (loaded while it was loading).
        // Compared as a double: any number may come, and one beyond int's range has no int.
        const double serial = readNumber(message["payload"], 0);
        juce::MessageManager::callAsync([alive = alive, serial] {
            auto* session = alive->session;
            if (session == nullptr) return;
            if (serial != static_cast<double>(session->processor.stateSerial())) {
                session->server->send(reloadFrame);
            } else {
                // Every opening says "__page", a reconnection too: the socket that dropped may
                // have taken the layout with it, and frames without one draw nothing.
                session->pageProtocol.resendLayout();
            }
        });
    }
}

} // namespace dazive

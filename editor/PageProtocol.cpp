/*
 * Translates between the page's JSON messages and the processor. Incoming messages are sorted by
 * their "type" text and end in processor calls, with engine messages nested one level deeper under
 * "m". In the other direction, one snapshot is copied from the processor and then written out as
 * text, piece by piece, into a single batch. A "hello" must come first, and the layout version
 * last sent decides whether the layout goes along.
 */
#include "PageProtocol.h"

#include "JsonText.h"
#include "LenientJson.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <utility>
#include <vector>

namespace dazive {

namespace {

// A missing or non-text field gives an empty string, which matches no message type, so the message
// falls through without effect.
juce::String textField(const juce::var& object, const char* name)
{
    const auto& value = object[name];
    return value.isString() ? value.toString() : juce::String();
}

} // namespace

void PageProtocol::handle(const juce::var& message)
{
    const auto type = textField(message, "type");
    if (type == "hello") {
        pageReady = true;
        // No layout counts as sent after a "hello", so a reloaded page gets it again even if the
        // engine has not changed.
        sentLayoutVersion = -1;
    } else if (type == "copy") {
        if (message["text"].isString()) juce::SystemClipboard::copyTextToClipboard(message["text"].toString());
    } else if (type == "engine") {
        handleEngineMessage(message["m"]);
    } else if (type == "wet") {
        processor.setWetLevel(readNumber(message["v"], 0));
    } else if (type == "roomSize") {
        processor.setRoomLength(readNumber(message["v"], Room::defaultRoomSec));
    } else if (type == "snap") {
        processor.keepPageSnapshot(message["s"]);
    }
}

void PageProtocol::handleEngineMessage(const juce::var& m)
{
    const auto type = textField(m, "type");
    if (type == "config") {
        processor.configure(m["cfg"]);
    } else if (type == "params") {
        // If "values" is not an object the whole message is dropped; otherwise all its entries
        // reach the processor in one call.
        if (auto* values = m["values"].getDynamicObject()) {
            std::vector<std::pair<juce::String, double>> list;
            for (const auto& [id, value] : values->getProperties())
                list.emplace_back(id.toString(), readNumber(value, 0));
            processor.setParams(list);
        }
    } else if (type == "param") {
        processor.setParam(textField(m, "name"), readNumber(m["value"], 0));
    } else if (type == "trigger") {
        // A trigger without a text "kind" plays as "alt".
        const auto kind = m["kind"].isString() ? m["kind"].toString().toStdString() : std::string("alt");
        processor.trigger(kind, readNumber(m["vel"], 0.8), readNumber(m["sharp"], 1));
    } else if (type == "drag") {
        processor.setDrag(static_cast<bool>(m["active"]), readNumber(m["x"], 0), readNumber(m["y"], 0));
    } else if (type == "pour") {
        processor.pour();
    }
}

bool PageProtocol::buildBatch(std::string& out)
{
    // Returns before `out` is cleared, so the caller's old text is still there when the result is
    // false.
    if (!pageReady) return false;
    processor.copyForPage(snapshot, sentLayoutVersion);
    // Remembered only when a layout was really copied, so later batches leave it out until the
    // version moves on.
    if (snapshot.hasLayout) sentLayoutVersion = snapshot.layoutVersion;
    const float level = processor.takePeakLevel();

    out.clear();
    out += R"({"t":"batch","list":[)";
    // The layout goes ahead of the frame, so a page working through the list in order knows the
    // beads before it gets their positions.
    if (snapshot.hasLayout) {
        writeLayout(out);
        out += ',';
    }
    writeFrame(out);
    // The frame is written in every batch, so each item after it can safely begin with a comma,
    // even when there are no echoes.
    for (const auto& echo : snapshot.echoes) {
        out += R"(,{"t":"sync","name":)";
        appendJsonString(out, echo.name);
        out += R"(,"value":)";
        appendJsonNumber(out, echo.value);
        out += '}';
    }
    out += R"(,{"t":"level","v":)";
    appendJsonNumber(out, level);
    out += "}]}";
    return true;
}

void PageProtocol::writeLayout(std::string& out) const
{
    const auto& s = snapshot;
    out += R"({"t":"engine","m":{"type":"layout","version":)";
    appendJsonNumber(out, s.layoutVersion);
    out += R"(,"N":)";
    appendJsonNumber(out, s.layoutN);
    out += R"(,"slotOf":)";
    appendNumberList(out, s.layoutSlotOf);
    out += R"(,"rad":)";
    appendNumberList(out, s.layoutRad);
    out += R"(,"slots":[)";
    for (size_t i = 0; i < s.layoutSlots.size(); ++i) {
        const auto& slot = s.layoutSlots[i];
        out += i > 0 ? R"(,{"key":)" : R"({"key":)";
        appendJsonString(out, slot.key);
        out += R"(,"count":)";
        appendJsonNumber(out, slot.count);
        out += R"(,"real":)";
        // Rounds halves upwards as JavaScript's Math.round does: 2.5 becomes 3 and -2.5 becomes
        // -2, where std::round would give -3.
        appendJsonNumber(out, std::floor(slot.real + 0.5));
        out += R"(,"mult":)";
        appendJsonNumber(out, slot.mult);
        out += '}';
    }
    out += R"(],"volume":)";
    appendJsonNumber(out, s.layoutVolume);
    out += "}}";
}

// Appends from the snapshot alone, so copyForPage has to run earlier in the same batch or old
// positions go out.
void PageProtocol::writeFrame(std::string& out) const
{
    const auto& s = snapshot;
    out += R"({"t":"engine","m":{"type":"frame","version":)";
    appendJsonNumber(out, s.frameVersion);
    out += R"(,"pos":)";
    appendNumberList(out, s.framePos);
    out += R"(,"cx":)";
    appendJsonNumber(out, s.frameCx);
    out += R"(,"cy":)";
    appendJsonNumber(out, s.frameCy);
    out += R"(,"theta":)";
    appendJsonNumber(out, s.frameTheta);
    out += R"(,"hits":)";
    appendJsonNumber(out, s.frameHits);
    out += "}}";
}

} // namespace dazive

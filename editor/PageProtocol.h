#pragma once
// The editor's side of the page's messages: "toPlugin" messages become engine calls and processor
// settings, and every editor tick gathers the engine's layout, its particle frame, the MIDI
// controller echoes and the output peak into one "fromPlugin" batch.
#include "JsonText.h"
#include "Processor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <string>
#include <vector>

namespace dazive {

/**
 * Message-thread state of one page: whether it has said "hello", and which engine layout it has.
 * `handle` and `buildBatch` take the processor's `engineLock` only to touch the engine, and hold it
 * only while values are copied; the batch's text is written after the lock is released.
 */
template <typename Glue>
class PageProtocol {
public:
    explicit PageProtocol(Processor<Glue>& owner) : processor(owner)
    {
        echoes.reserve(Processor<Glue>::midiEchoCapacity);
    }

    bool pageReady = false;
    int sentLayoutVersion = -1;

    /** One "toPlugin" message from the page. Unknown types and fields that do not fit are ignored. */
    void handle(const juce::var& message)
    {
        const auto type = textField(message, "type");
        if (type == "hello") {
            pageReady = true;
            sentLayoutVersion = -1;
        } else if (type == "copy") {
            if (message["text"].isString()) juce::SystemClipboard::copyTextToClipboard(message["text"].toString());
        } else if (type == "engine") {
            handleEngineMessage(message["m"]);
        } else if (type == "wet") {
            processor.setWetLevel(readNumber(message["v"], 0));
        } else if (type == "roomSize") {
            const double v = Processor<Glue>::clampRoomSec(readNumber(message["v"], Processor<Glue>::defaultRoomSec));
            if (std::abs(v - processor.roomSeconds.load()) > 0.001) {
                processor.roomSeconds = v;
                if (processor.engineSampleRate > 0) processor.buildRoom(processor.engineSampleRate);
            }
        } else if (type == "snap") {
            processor.settingsJson = juce::JSON::toString(message["s"], true);
            processor.hasPageSnapshot = true;
        }
    }

    /**
     * Writes the next batch's JSON text into `out` ({"t":"batch","list":[...]}), or returns false
     * and writes nothing before the page has said "hello". Reading the batch drains the echoes
     * and resets the output peak.
     */
    bool buildBatch(std::string& out)
    {
        if (!pageReady) return false;
        bool withLayout = false;
        {
            const juce::SpinLock::ScopedLockType lock(processor.engineLock);
            const auto& e = *processor.engine;
            const int version = static_cast<int>(e.version);
            if (version != sentLayoutVersion) {
                sentLayoutVersion = version;
                withLayout = true;
                copyLayout(e);
            }
            copyFrame(e);
            echoes.clear();
            for (const auto& echo : processor.midiEcho) echoes.push_back(echo);
            processor.midiEcho.clear();
        }
        const float level = processor.peakLevel.exchange(0.0f);

        out.clear();
        out += R"({"t":"batch","list":[)";
        if (withLayout) {
            writeLayout(out);
            out += ',';
        }
        writeFrame(out);
        for (const auto& echo : echoes) {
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

private:
    struct SlotCopy {
        std::string key;
        int count = 0;
        double real = 0;
        double mult = 0;
    };

    static juce::String textField(const juce::var& object, const char* name)
    {
        const auto& value = object[name];
        return value.isString() ? value.toString() : juce::String();
    }

    void handleEngineMessage(const juce::var& m)
    {
        const auto type = textField(m, "type");
        if (type == "config") {
            processor.engineConfig = m["cfg"].clone();
            // built outside the lock; the old configuration is freed outside it too
            auto prepared = processor.prepareEngine(Glue::configFromJson(processor.engineConfig));
            {
                const juce::SpinLock::ScopedLockType lock(processor.engineLock);
                processor.engine->adoptConfiguration(*prepared);
            }
            processor.startCalibration();
            return;
        }
        // The processor calibrates itself; the page's own measurement never reaches the engine.
        if (type == "param" && textField(m, "name") == "calib") return;

        const juce::SpinLock::ScopedLockType lock(processor.engineLock);
        auto& engine = *processor.engine;
        if (type == "params") {
            if (auto* values = m["values"].getDynamicObject())
                for (const auto& [id, value] : values->getProperties()) setParam(id.toString(), readNumber(value, 0));
        } else if (type == "param") {
            setParam(textField(m, "name"), readNumber(m["value"], 0));
        } else if (type == "trigger") {
            const auto kind = m["kind"].isString() ? m["kind"].toString().toStdString() : std::string("alt");
            engine.trigger(kind, readNumber(m["vel"], 0.8), readNumber(m["sharp"], 1));
        } else if (type == "drag") {
            engine.setDrag(static_cast<bool>(m["active"]), readNumber(m["x"], 0), readNumber(m["y"], 0));
        } else if (type == "pour") {
            engine.pour();
        }
    }

    /** The caller holds `engineLock`. */
    void setParam(const juce::String& name, double value)
    {
        if (name == "calib") return;
        if (name == "grip" && std::isfinite(value)) processor.heldGrip = value;
        processor.engine->setParam(name.toStdString(), value);
    }

    template <typename Engine>
    void copyLayout(const Engine& e)
    {
        layoutN = e.N;
        layoutVolume = e.volume;
        layoutSlotOf.assign(e.slotOf.begin(), e.slotOf.begin() + e.N);
        layoutRad.assign(e.rad.begin(), e.rad.begin() + e.N);
        layoutSlots.resize(e.slots.size());
        for (size_t i = 0; i < e.slots.size(); ++i)
            layoutSlots[i] = {e.slots[i].key, e.slots[i].count, e.slots[i].real, e.slots[i].mult};
    }

    template <typename Engine>
    void copyFrame(const Engine& e)
    {
        frameVersion = static_cast<int>(e.version);
        frameCx = e.cx;
        frameCy = e.cy;
        frameTheta = e.theta;
        frameHits = e.hits;
        framePos.resize(static_cast<size_t>(3 * e.N));
        for (int i = 0; i < e.N; ++i) {
            framePos[3 * i] = static_cast<float>(e.px[i]);
            framePos[3 * i + 1] = static_cast<float>(e.py[i]);
            framePos[3 * i + 2] = static_cast<float>(e.pz[i]);
        }
    }

    void writeLayout(std::string& out) const
    {
        out += R"({"t":"engine","m":{"type":"layout","version":)";
        appendJsonNumber(out, sentLayoutVersion);
        out += R"(,"N":)";
        appendJsonNumber(out, layoutN);
        out += R"(,"slotOf":)";
        appendNumberList(out, layoutSlotOf);
        out += R"(,"rad":)";
        appendNumberList(out, layoutRad);
        out += R"(,"slots":[)";
        for (size_t i = 0; i < layoutSlots.size(); ++i) {
            const auto& s = layoutSlots[i];
            out += i > 0 ? R"(,{"key":)" : R"({"key":)";
            appendJsonString(out, s.key);
            out += R"(,"count":)";
            appendJsonNumber(out, s.count);
            out += R"(,"real":)";
            appendJsonNumber(out, std::floor(s.real + 0.5));
            out += R"(,"mult":)";
            appendJsonNumber(out, s.mult);
            out += '}';
        }
        out += R"(],"volume":)";
        appendJsonNumber(out, layoutVolume);
        out += "}}";
    }

    void writeFrame(std::string& out) const
    {
        out += R"({"t":"engine","m":{"type":"frame","version":)";
        appendJsonNumber(out, frameVersion);
        out += R"(,"pos":)";
        appendNumberList(out, framePos);
        out += R"(,"cx":)";
        appendJsonNumber(out, frameCx);
        out += R"(,"cy":)";
        appendJsonNumber(out, frameCy);
        out += R"(,"theta":)";
        appendJsonNumber(out, frameTheta);
        out += R"(,"hits":)";
        appendJsonNumber(out, frameHits);
        out += "}}";
    }

    Processor<Glue>& processor;

    // copies taken under the lock, written out after it
    int layoutN = 0;
    double layoutVolume = 0;
    std::vector<int> layoutSlotOf;
    std::vector<double> layoutRad;
    std::vector<SlotCopy> layoutSlots;
    int frameVersion = 0;
    double frameCx = 0, frameCy = 0, frameTheta = 0;
    long long frameHits = 0;
    std::vector<float> framePos;
    std::vector<ParamEcho> echoes;
};

} // namespace dazive

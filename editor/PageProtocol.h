#pragma once
// The editor's side of the page's messages: "toPlugin" messages become processor calls, and every
// editor tick gathers the engine's layout, its particle frame, the MIDI controller echoes and the
// output peak into one "fromPlugin" batch.
#include "EngineSnapshot.h"
#include "Processor.h"

#include <juce_core/juce_core.h>

#include <string>

namespace dazive {

/**
 * Message-thread state of one page: whether it has said "hello", and which engine layout it has.
 * The processor takes its engine lock for what it copies; the batch's text is written after.
 */
class PageProtocol {
public:
    explicit PageProtocol(Processor& owner) : processor(owner) {}

    /** One "toPlugin" message from the page. Unknown types and fields that do not fit are ignored. */
    void handle(const juce::var& message);

    /**
     * Writes the next batch's JSON text into `out` ({"t":"batch","list":[...]}), or returns false
     * and writes nothing before the page has said "hello". Reading the batch drains the echoes
     * and resets the output peak.
     */
    bool buildBatch(std::string& out);

    /** The page has said "hello" and gets batches. */
    bool ready() const { return pageReady; }
    /** The page is loading anew: nothing goes out until it says "hello" again. */
    void pageGone() { pageReady = false; }
    /** The next batch carries the layout again (a page that reconnected may have lost it). */
    void resendLayout() { sentLayoutVersion = -1; }

private:
    void handleEngineMessage(const juce::var& m);
    void writeLayout(std::string& out) const;
    void writeFrame(std::string& out) const;

    Processor& processor;
    bool pageReady = false;
    int sentLayoutVersion = -1;
    EngineSnapshot snapshot; // copied under the engine lock, written out after it
};

} // namespace dazive

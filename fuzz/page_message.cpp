// The page's messages: any bytes as the text of one WebSocket frame, taken the way the page session
// takes it (depth-bounded parse, "toPlugin" event, the protocol's handler on the real processor),
// then the next "fromPlugin" batch and a short render. The batch must be JSON, the sound finite,
// and a snapshot the page sent must add no markup to the page it is injected into.
#include "FuzzSupport.h"
#include "JsonText.h"
#include "PageProtocol.h"
#include "PageResources.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

using namespace fuzzsupport;

namespace {

long countMarkup(const std::string& text)
{
    return std::count(text.begin(), text.end(), '<');
}

/** The injection as the page session writes it for the processor's current snapshot. */
std::string injectionFor(const dazive::Processor& proc)
{
    dazive::PageInjection in;
    in.sampleRate = proc.sampleRate();
    in.userKey = "shaker.user";
    in.savedJson = juce::JSON::toString(dazive::parseJsonText(proc.settingsText().toStdString()), true).toStdString();
    return dazive::pageInjection(in);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& proc = processor();
    reset(proc);
    dazive::PageProtocol protocol(proc);
    protocol.handle(dazive::parseJsonText(R"({"type":"hello"})"));

    const auto frame = dazive::parseJsonText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (frame.isObject() && frame["event"].toString() == "toPlugin") protocol.handle(frame["payload"]);
    dropCalibration(proc);

    std::string batch;
    require(protocol.buildBatch(batch), "a page that said hello gets a batch");
    require(dazive::parseJsonText(batch).isObject(), "the batch is a JSON object");
    renderChecked(proc);
    proc.inspectEngine([](const dazive::ShakerEngine& e) { requireFinitePositions(e); });

    if (proc.hasPageSnapshot()) {
        static const long plainMarkup = countMarkup(
            dazive::pageInjection({.sampleRate = 48000, .userKey = "shaker.user"}));
        require(countMarkup(injectionFor(proc)) == plainMarkup, "a snapshot adds no markup to the page");
    }
    return 0;
}

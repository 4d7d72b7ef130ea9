/*
 * Turns untrusted JSON into an engine configuration by overwriting a default one field by field,
 * so a missing or mistyped field costs only itself.
 */
#include "ConfigFromJson.h"

#include "LenientJson.h"

namespace dazive {

ShakerConfig configFromJson(const juce::var& value)
{
    ShakerConfig config;
    auto* object = value.getDynamicObject();
    if (object == nullptr) return config;

    if (const auto& shape = object->getProperty("shape"); shape.isString())
        config.shape = shape.toString().toStdString();
    if (const auto& shell = object->getProperty("shell"); shell.isString())
        config.shell = shell.toString().toStdString();
    config.size = dazive::readNumber(object->getProperty("size"), config.size);
    config.maxParticles = dazive::readNumber(object->getProperty("maxParticles"), config.maxParticles);

    // A missing key and a null one read alike through getProperty, so hasProperty decides: without
    // "fills" the default list stays, while null or [] empties it.
    if (object->hasProperty("fills")) {
        config.fills.clear();
        if (const auto* fills = object->getProperty("fills").getArray()) {
            for (const auto& element : *fills) {
                FillEntry entry;
                // An element that is no object still adds an entry, with the default type.
                if (const auto& type = element["type"]; type.isString()) entry.type = type.toString().toStdString();
                entry.amount = dazive::readNumber(element["amount"], 0);
                config.fills.push_back(std::move(entry));
            }
        }
    }
    return config;
}

} // namespace dazive

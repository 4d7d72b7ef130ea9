// Reading an engine configuration and lenient numbers from JSON.
#include "ConfigFromJson.h"
#include "LenientJson.h"

#include <gtest/gtest.h>

#include <vector>

// One JSON text and the configuration it must turn into. The name becomes the test's suffix, so it
// has to be unique and made of letters, digits or underscores.
struct ConfigCase {
    const char* name;
    const char* json;
    dazive::ShakerConfig expect;
};

namespace {

using dazive::makeConfig;

// What a configuration gets when "fills" is missing. A "fills" that is present but empty or not an
// array gives no fills instead.
const std::vector<dazive::FillEntry> defaultFills{{"steel3", 30}};

} // namespace

class ConfigFromJson : public testing::TestWithParam<ConfigCase> {};

// Exact equality is enough for the numbers, as the expected doubles are written as the same
// decimals as in the JSON.
TEST_P(ConfigFromJson, ReadsKeysAsStringsAndNumbersLeniently)
{
    const auto& c = GetParam();
    const auto got = dazive::configFromJson(juce::JSON::parse(c.json));
    EXPECT_EQ(got.shape, c.expect.shape);
    EXPECT_EQ(got.shell, c.expect.shell);
    EXPECT_EQ(got.size, c.expect.size);
    EXPECT_EQ(got.maxParticles, c.expect.maxParticles);
    // Asserted rather than expected, because the loop below indexes both lists by the length of
    // the first.
    ASSERT_EQ(got.fills.size(), c.expect.fills.size());
    for (size_t i = 0; i < got.fills.size(); ++i) {
        EXPECT_EQ(got.fills[i].type, c.expect.fills[i].type) << i;
        EXPECT_EQ(got.fills[i].amount, c.expect.fills[i].amount) << i;
    }
}

// A missing key, null or an object keeps the default, while a string or boolean counts as a
// number: "big" gives size 0, not 1, and true gives 1 particle. A malformed fill entry is kept
// rather than dropped, so the three odd entries give three fills with amounts 1 (from true), 0 and
// 0. Shape and shell names are not checked against a list: "star" passes through.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigFromJson,
    testing::Values(ConfigCase{"notAnObject", "[1,2]", makeConfig("egg", "plastic", 1, defaultFills, 500)},
                    ConfigCase{"empty", "{}", makeConfig("egg", "plastic", 1, defaultFills, 500)},
                    ConfigCase{"full",
                               R"({"shape":"tube","shell":"steel","size":0.8,"maxParticles":120,)"
                               R"("fills":[{"type":"rice","amount":20},{"type":"sand","amount":"5.5"}]})",
                               makeConfig("tube", "steel", 0.8, {{"rice", 20}, {"sand", 5.5}}, 120)},
                    ConfigCase{"fillsNotAnArray", R"({"fills":3})", makeConfig("egg", "plastic", 1, {}, 500)},
                    ConfigCase{"fillsEmpty", R"({"fills":[]})", makeConfig("egg", "plastic", 1, {}, 500)},
                    ConfigCase{"oddFillEntries", R"({"fills":[{"type":7,"amount":true},"rice",{"type":"wood10"}]})",
                               makeConfig("egg", "plastic", 1, {{"", 1}, {"", 0}, {"wood10", 0}}, 500)},
                    ConfigCase{"sizeNumericString", R"({"size":"1.5"})",
                               makeConfig("egg", "plastic", 1.5, defaultFills, 500)},
                    ConfigCase{"sizeLetters", R"({"size":"big"})", makeConfig("egg", "plastic", 0, defaultFills, 500)},
                    ConfigCase{"sizeBoolean", R"({"size":false,"maxParticles":true})",
                               makeConfig("egg", "plastic", 0, defaultFills, 1)},
                    ConfigCase{"sizeNullOrObject", R"({"size":null,"maxParticles":{}})",
                               makeConfig("egg", "plastic", 1, defaultFills, 500)},
                    ConfigCase{"keysNotStrings", R"({"shape":3,"shell":["wood"]})",
                               makeConfig("egg", "plastic", 1, defaultFills, 500)},
                    ConfigCase{"unknownKeysKept", R"({"shape":"star","shell":"paper"})",
                               makeConfig("star", "paper", 1, defaultFills, 500)}),
    [](const auto& test) { return std::string(test.param.name); });

struct NumberCase {
    const char* json; // the value of "v"
    double expect;
};

class ReadNumber : public testing::TestWithParam<NumberCase> {};

// The fallback of -7 differs from each parsed result in the table, so a value that fell back
// cannot be mistaken for one read as 0.
TEST_P(ReadNumber, TakesNumbersBooleansAndLeadingDecimalsElseTheFallback)
{
    const auto c = GetParam();
    // Wrapped in an object because JUCE's parser takes only an object or array at the top level; a
    // bare 3 would not be read.
    const auto value = juce::JSON::parse(juce::String("{\"v\":") + c.json + "}")["v"];
    EXPECT_EQ(dazive::readNumber(value, -7), c.expect) << c.json;
}

// Strings never reach the fallback: "42abc" is read up to its first letter as 42, and "abc" has no
// leading number and gives 0. Null, arrays and objects do fall back.
INSTANTIATE_TEST_SUITE_P(Values, ReadNumber,
                         testing::Values(NumberCase{"3", 3}, NumberCase{"-2.25", -2.25}, NumberCase{"1e3", 1000},
                                         NumberCase{"true", 1}, NumberCase{"false", 0}, NumberCase{"\"42abc\"", 42},
                                         NumberCase{"\"-0.5\"", -0.5}, NumberCase{"\"abc\"", 0}, NumberCase{"\"\"", 0},
                                         NumberCase{"null", -7}, NumberCase{"[1]", -7}, NumberCase{"{}", -7}));

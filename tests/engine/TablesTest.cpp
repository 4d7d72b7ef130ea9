/*
 * Pins how the shape, shell and fill tables are searched by key, and which shapes have special
 * geometry.
 */
#include "Tables.h"

#include <gtest/gtest.h>

#include <string>

using namespace dazive;

TEST(Tables, KeysMatchExactlyAndUnknownKeysFallBack)
{
    // Compares addresses, so reordering a table breaks these checks too.
    EXPECT_EQ(findShape("torpedo"), &SHAPES[1]);
    EXPECT_EQ(findFill("wood10"), &FILLS[7]);
    EXPECT_EQ(&findShell("bronze"), &SHELLS[8]);

    for (const char* key : {"Egg", "", "egg ", "pear"}) EXPECT_EQ(findShape(key), nullptr) << key;
    // An unknown shell yields plastic, whereas unknown shapes and fills yield null.
    for (const char* key : {"Steel", "", "glass "}) EXPECT_EQ(findShell(key).key, "plastic") << key;
    for (const char* key : {"Steel3", "sand ", "", "steel"}) EXPECT_EQ(findFill(key), nullptr) << key;
}

TEST(Tables, OnlyTheMaracaHasAHandleAndOnlyTheEggIsLopsided)
{
    for (const auto& s : SHAPES) {
        EXPECT_EQ(s.handle, s.key == "maraca") << s.key;
        EXPECT_EQ(s.rx1 != s.rx2, s.key == "egg") << s.key;
        EXPECT_EQ(s.ratios[0], 1) << s.key;
    }
}

/*
 * Linear scans match keys exactly and return rows of the constant tables, which callers must not
 * free.
 */
#include "Tables.h"

namespace dazive {

const ShapeSpec* findShape(std::string_view key)
{
    for (const auto& row : SHAPES)
        if (row.key == key) return &row;
    return nullptr;
}

const ShellSpec& findShell(std::string_view key)
{
    for (const auto& row : SHELLS)
        if (row.key == key) return row;
    // Row 0 is plastic, so reordering SHELLS would change this fallback.
    return SHELLS[0];
}

const FillSpec* findFill(std::string_view key)
{
    for (const auto& row : FILLS)
        if (row.key == key) return &row;
    return nullptr;
}

} // namespace dazive

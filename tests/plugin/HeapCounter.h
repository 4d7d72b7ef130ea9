#pragma once
// Counts every heap allocation the calling thread makes while a HeapCount is alive: malloc,
// calloc, realloc and the aligned forms, so operator new and JUCE's HeapBlock alike. The C
// allocator is replaced in the test program for this; sanitizer builds bring their own
// allocator, and there the count is not available.
#include <cstddef>

namespace plugintest {

class HeapCount {
public:
    /** False in builds whose allocator cannot be replaced (ASan, TSan). */
    static bool available();

    HeapCount();
    ~HeapCount();
    HeapCount(const HeapCount&) = delete;
    HeapCount& operator=(const HeapCount&) = delete;

    /** Allocations of this thread since construction. */
    size_t count() const;
};

} // namespace plugintest

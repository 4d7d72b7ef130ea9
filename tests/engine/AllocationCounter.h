#pragma once
// Counts heap allocations made by this thread while a ScopedAllocationCount is alive.
#include <cstddef>

namespace dazive::test {

class ScopedAllocationCount {
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();
    ScopedAllocationCount(const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator=(const ScopedAllocationCount&) = delete;
    size_t count() const;
};

} // namespace dazive::test

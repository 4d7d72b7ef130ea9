/*
 * Replaces the global operator new and delete so that memory comes from malloc and free, and
 * counts this thread's allocations while counting is on. The constructor zeroes the total before
 * it switches counting on, and the destructor switches it off, so a thread holds one scope at a
 * time.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool counting = false;
thread_local size_t allocations = 0;

void* allocate(std::size_t size)
{
    if (counting) ++allocations;
    // malloc(0) may return null, which would look like exhaustion here, so an empty request
    // becomes one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace dazive::test {
ScopedAllocationCount::ScopedAllocationCount()
{
    allocations = 0;
    counting = true;
}
ScopedAllocationCount::~ScopedAllocationCount()
{
    counting = false;
}
size_t ScopedAllocationCount::count() const
{
    return allocations;
}
} // namespace dazive::test

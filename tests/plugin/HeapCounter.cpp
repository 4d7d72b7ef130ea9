/*
 * Replaces the C allocation functions with wrappers that add one to a counter and pass the call to
 * glibc. Counter and switch belong to the thread, not to the HeapCount: building one zeroes and
 * starts them, destroying it stops them. So keep one alive per thread at a time, since a second
 * would restart the first one's count. In sanitizer builds the wrappers are left out and the count
 * stays 0, so ask available() first.
 */
#include "HeapCounter.h"

#include <cerrno>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DAZIVE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define DAZIVE_SANITIZED 1
#endif
#endif

namespace {
thread_local bool counting = false;
thread_local size_t allocations = 0;
} // namespace

#ifndef DAZIVE_SANITIZED
namespace {
inline void note()
{
    if (counting) ++allocations;
}
} // namespace

// glibc's own entry points: the program's definitions below take the place of the library's for
// every caller in the process, and hand the work on unchanged.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size)
{
    note();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    note();
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size)
{
    note();
    return __libc_realloc(p, size);
}

void free(void* p)
{
    __libc_free(p);
}

void* memalign(size_t alignment, size_t size)
{
    note();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    note();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size)
{
    // Refuses an alignment that is not a power of two: 24 & 23 is 16, so 24 fails.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    note();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}
#endif

namespace plugintest {

bool HeapCount::available()
{
#ifdef DAZIVE_SANITIZED
    return false;
#else
    return true;
#endif
}

HeapCount::HeapCount()
{
    allocations = 0;
    counting = true;
}

HeapCount::~HeapCount()
{
    counting = false;
}

size_t HeapCount::count() const
{
    return allocations;
}

} // namespace plugintest

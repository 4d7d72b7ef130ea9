#include "FftwScratch.h"

#include <cstdint>
#include <cstdlib>

namespace dazive {

namespace {
thread_local FftwScratch* scratchOfThread = nullptr;

size_t alignScratch(size_t n)
{
    return (n + FftwScratch::alignment - 1) & ~(FftwScratch::alignment - 1);
}
} // namespace

FftwScratch::FftwScratch(size_t bytes) : storage(new std::byte[bytes + alignment]), capacity(bytes)
{
    const auto address = reinterpret_cast<std::uintptr_t>(storage.get());
    base = storage.get() + (alignScratch(address) - address);
}

FftwScratch::Scope::Scope(FftwScratch& scratch) : previous(scratchOfThread)
{
    scratchOfThread = &scratch;
}
FftwScratch::Scope::~Scope()
{
    scratchOfThread = previous;
}

void* FftwScratch::take(size_t bytes)
{
    const size_t size = alignScratch(bytes == 0 ? 1 : bytes);
    if (size > capacity - top) {
        ++overflowCount;
        return nullptr;
    }
    void* p = base + top;
    top += size;
    ++live;
    return p;
}

bool FftwScratch::giveBack(void* p)
{
    // compared as addresses: `p` may come from anywhere on the heap
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    if (address < start || address - start >= capacity) return false;
    if (--live == 0) top = 0;
    return true;
}

} // namespace dazive

#if DAZIVE_FFTW
// FFTW's own allocator, replaced: the static library then leaves out its version. Outside a
// scratch's scope (planning on JUCE's loader thread, transforms of an impulse) this is the heap
// with FFTW's alignment, as in FFTW.
extern "C" void* fftwf_kernel_malloc(size_t n)
{
    if (dazive::scratchOfThread != nullptr)
        if (void* p = dazive::scratchOfThread->take(n)) return p;
    void* p = nullptr;
    return posix_memalign(&p, dazive::FftwScratch::alignment, n == 0 ? 1 : n) == 0 ? p : nullptr;
}

extern "C" void fftwf_kernel_free(void* p)
{
    if (p == nullptr) return;
    if (dazive::scratchOfThread != nullptr && dazive::scratchOfThread->giveBack(p)) return;
    std::free(p);
}
#endif

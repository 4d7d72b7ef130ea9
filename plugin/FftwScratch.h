#pragma once
// Memory for FFTW's transforms while the room convolves, so that the audio thread allocates nothing.
#include <cstddef>
#include <memory>

namespace dazive {

/**
 * FFTW (under JUCE's FFT, when the build links it) takes a few kilobytes of working memory for some
 * transforms each time it runs one and gives them back before it returns. While a `Scope` is open
 * on a thread, that memory comes from this block, sized once outside the audio thread, instead of
 * the heap. Takes are stacked and the block starts over whenever everything has been given back;
 * a take that does not fit goes to the heap as before. One thread at a time uses a scratch.
 */
class FftwScratch {
public:
    static constexpr size_t defaultBytes = size_t{1} << 20;
    static constexpr size_t alignment = 64; // what FFTW's vector code needs, with room to spare

    explicit FftwScratch(size_t bytes = defaultBytes);

    /** Routes this thread's FFTW memory to `scratch` until destroyed (the previous route comes back). */
    class Scope {
    public:
        explicit Scope(FftwScratch& scratch);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        FftwScratch* previous;
    };

    /** Memory for FFTW, or null when it does not fit. */
    void* take(size_t bytes);
    /** Gives back `p` if it came from here. */
    bool giveBack(void* p);
    /** Takes that went to the heap because they did not fit. */
    int overflows() const { return overflowCount; }

private:
    std::unique_ptr<std::byte[]> storage;
    std::byte* base = nullptr;
    size_t capacity = 0;
    size_t top = 0;
    int live = 0;
    int overflowCount = 0;
};

} // namespace dazive

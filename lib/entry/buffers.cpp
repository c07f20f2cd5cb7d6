// Working buffers aligned for huge pages, and the advice that asks for them (see buffers.h).
#include "entry/buffers.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vandrel {

namespace {
constexpr size_t huge_block = size_t{1} << 21;
}

uint8_t* conversion_buffer_alloc(size_t size) {
#if defined(__linux__)
    size_t rounded = (size + huge_block - 1) & ~(huge_block - 1);
    void* p = std::aligned_alloc(huge_block, rounded);
#if defined(MADV_NOHUGEPAGE)
    // Small pages unless conversion_buffer_expect asks otherwise, also where the system gives
    // huge pages to every aligned block: a small input must not pay for zeroing 2 MiB.
    if (p != nullptr) madvise(p, rounded, MADV_NOHUGEPAGE);
#endif
    return static_cast<uint8_t*>(p);
#else
    return static_cast<uint8_t*>(std::malloc(size));
#endif
}

void conversion_buffer_free(uint8_t* p) { std::free(p); }

void conversion_buffer_expect(uint8_t* buf, size_t size, size_t used) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (used > size) used = size;
    auto start = reinterpret_cast<uintptr_t>(buf);
    uintptr_t first = (start + huge_block - 1) & ~(huge_block - 1);
    uintptr_t end = (start + used + huge_block / 2) & ~(huge_block - 1); // half-used blocks too
    uintptr_t buffer_end = (start + size) & ~(huge_block - 1);
    if (end > buffer_end) end = buffer_end;
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)buf;
    (void)size;
    (void)used;
#endif
}

} // namespace vandrel

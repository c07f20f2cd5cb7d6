// Working buffers aligned for huge pages, and the advice that asks for them (see buffers.h).
#include "entry/buffers.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vandrel {

namespace {
constexpr size_t huge_block = size_t{1} << 21;
}

// On Linux the block comes from malloc with 2 MiB to spare; the buffer starts at the first
// 2 MiB boundary that leaves room in front for malloc's own pointer, which free needs.
uint8_t* conversion_buffer_alloc(size_t size) {
#if defined(__linux__)
    if (size > SIZE_MAX - huge_block - sizeof(void*)) return nullptr;
    auto* block = static_cast<uint8_t*>(std::malloc(size + huge_block + sizeof(void*)));
    if (block == nullptr) return nullptr;
    auto at = reinterpret_cast<uintptr_t>(block) + sizeof(void*);
    auto* p = reinterpret_cast<uint8_t*>((at + huge_block - 1) & ~(huge_block - 1));
    std::memcpy(p - sizeof(void*), &block, sizeof(void*));
#if defined(MADV_NOHUGEPAGE)
    // Small pages unless conversion_buffer_expect asks otherwise, also where the system gives
    // huge pages to every aligned block: a small input must not pay for zeroing 2 MiB.
    madvise(p, (size + 4095) & ~size_t{4095}, MADV_NOHUGEPAGE);
#endif
    return p;
#else
    return static_cast<uint8_t*>(std::malloc(size));
#endif
}

void conversion_buffer_free(uint8_t* p) {
#if defined(__linux__)
    if (p == nullptr) return;
    void* block;
    std::memcpy(&block, p - sizeof(void*), sizeof(void*));
    std::free(block);
#else
    std::free(p);
#endif
}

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

/*
 * Replaces the global operator new so that every size requested between heap_bytes::Begin and End
 * is added to an atomic total; the memory itself comes from malloc and is released with free.
 */
#include "support/HeapBytes.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> measuring{false};
std::atomic<std::size_t> requested{0};
}  // namespace

void heap_bytes::Begin() {
    requested = 0;
    measuring = true;
}

std::size_t heap_bytes::End() {
    measuring = false;
    return requested;
}

void* operator new(std::size_t size) {
    if (measuring) requested += size;
    // A zero-byte request is served as one byte, so it still returns a distinct non-null block.
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

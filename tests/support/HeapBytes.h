// Bytes requested from the heap while a piece of work runs: a parser that sizes anything by a
// count it was given, instead of by the fields it has read, shows here whatever the machine's
// speed. A test program that uses it links HeapBytes.cpp, which replaces the global operator new.
#pragma once

#include <cstddef>

namespace heap_bytes {
void Begin();
std::size_t End();
}  // namespace heap_bytes

template <typename Work>
std::size_t HeapBytesOf(Work work) {
    heap_bytes::Begin();
    work();
    return heap_bytes::End();
}

// A global operator new that fails on request, so that a test can make the n-th allocation of an
// operation fail. Include this header in exactly one source file of a test executable: it
// defines that executable's operator new and delete. Without a limit it is plain malloc.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

// The replacement pairs malloc with free; the compiler, seeing the standard operator new inlined
// into the fixtures, would take the free for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tolvik::test {

// Allocations left before the next one fails; negative: no limit.
inline long AllocationsLeft = -1;
// An allocation failed because of the limit.
inline bool LimitReached = false;

} // namespace tolvik::test

void* operator new(std::size_t size) {
    if (tolvik::test::AllocationsLeft == 0) {
        tolvik::test::LimitReached = true;
        throw std::bad_alloc();
    }
    if (tolvik::test::AllocationsLeft > 0)
        --tolvik::test::AllocationsLeft;
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

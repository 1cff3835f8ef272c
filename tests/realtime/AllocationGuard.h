#pragma once
// Counts the heap calls (malloc, calloc, realloc, free, posix_memalign,
// aligned_alloc, memalign, and through them operator new and delete) that the
// calling thread makes while a Watch is alive. The functions are replaced for
// the whole test program, which is therefore built without the sanitizers'
// own allocator.

#include <cstddef>

namespace sondrell::test {

class AllocationWatch {
public:
    AllocationWatch();
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;
    // Heap calls of this thread since the watch began.
    std::size_t Calls() const;

private:
    std::size_t start;
};

}  // namespace sondrell::test

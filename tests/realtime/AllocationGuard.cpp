#include "AllocationGuard.h"

#include <cstdlib>
#include <cerrno>

// glibc's own entry points, which the replacements forward to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {
// Plain thread-local integers: static TLS of the executable, which reading
// inside malloc itself never allocates.
thread_local std::size_t heapCalls = 0;
thread_local int watching = 0;

// A place for a debugger's breakpoint: every heap call a watch counts.
[[gnu::noinline]] void HeapCallSeen() { ++heapCalls; }

inline void Note() {
    if (watching > 0) HeapCallSeen();
}
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    Note();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    Note();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    Note();
    return __libc_realloc(pointer, size);
}
void free(void* pointer) {
    if (pointer != nullptr) Note();
    __libc_free(pointer);
}
int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
    Note();
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) return ENOMEM;
    *result = pointer;
    return 0;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    Note();
    return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    Note();
    return __libc_memalign(alignment, size);
}
}

namespace sondrell::test {

AllocationWatch::AllocationWatch() : start(heapCalls) { ++watching; }
AllocationWatch::~AllocationWatch() { --watching; }
std::size_t AllocationWatch::Calls() const { return heapCalls - start; }

}  // namespace sondrell::test

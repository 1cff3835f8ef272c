#pragma once
// Subnormal floats (decaying tails of a host's input) make the chains'
// arithmetic several times slower. While a FlushSubnormals lives, results
// that would be subnormal are flushed to zero (FTZ, present on every SSE
// processor; DAZ is not used, as the earliest SSE2 processors lack it); the
// caller's control and status word is restored when it goes. Hold one around
// the chains only, never around a host's callback.
// [any thread] Affects the calling thread only.

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define SONDRELL_HAS_MXCSR 1
#endif

namespace sondrell {

class FlushSubnormals {
public:
#if SONDRELL_HAS_MXCSR
    FlushSubnormals() : saved(_mm_getcsr()) { _mm_setcsr(saved | _MM_FLUSH_ZERO_ON); }
    ~FlushSubnormals() { _mm_setcsr(saved); }
    FlushSubnormals(const FlushSubnormals&) = delete;
    FlushSubnormals& operator=(const FlushSubnormals&) = delete;

private:
    unsigned int saved;
#endif
};

}  // namespace sondrell

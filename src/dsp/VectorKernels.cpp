/*
 * Routes each public kernel call through a table of function pointers, one table per instruction
 * set. A call loads the active path from one atomic, maps it to its table and jumps. The first use
 * of that atomic picks the path from the environment or the processor, and it holds until
 * SelectVectorIsa stores another.
 */
#include "dsp/VectorKernels.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace sondrell {

extern const VectorKernelTable kSse2Kernels;
#if SONDRELL_HAVE_AVX2_KERNELS
extern const VectorKernelTable kAvx2Kernels;
#endif

namespace {

bool ProcessorHasAvx2() {
#if SONDRELL_HAVE_AVX2_KERNELS
    // Fills in the processor data the checks read, in case this runs before the runtime's own
    // constructor has.
    __builtin_cpu_init();
    // GCC's check includes the operating system's support for the YMM state.
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
#else
    return false;
#endif
}

const VectorKernelTable* TableOf(VectorIsa isa) {
#if SONDRELL_HAVE_AVX2_KERNELS
    if (isa == VectorIsa::Avx2) return &kAvx2Kernels;
#endif
    (void)isa;
    return &kSse2Kernels;
}

VectorIsa FirstChoice() {
    const char* forced = std::getenv("SONDRELL_VECTOR_ISA");
    // The match is exact: "AVX2" in capitals, like an unavailable "avx2", falls through to the
    // automatic choice.
    if (forced != nullptr) {
        if (std::strcmp(forced, "sse2") == 0) return VectorIsa::Sse2;
        if (std::strcmp(forced, "avx2") == 0 && VectorIsaAvailable(VectorIsa::Avx2)) return VectorIsa::Avx2;
    }
    return VectorIsaAvailable(VectorIsa::Avx2) ? VectorIsa::Avx2 : VectorIsa::Sse2;
}

std::atomic<int>& Active() {
    // Initialised once, on the first call, even with several threads; later changes to the
    // environment variable have no effect.
    static std::atomic<int> active{static_cast<int>(FirstChoice())};
    return active;
}

const VectorKernelTable& Kernels() {
    // Relaxed order is enough, as the tables are constants and the value publishes no other data.
    return *TableOf(static_cast<VectorIsa>(Active().load(std::memory_order_relaxed)));
}

}  // namespace

bool VectorIsaAvailable(VectorIsa isa) {
    if (isa == VectorIsa::Sse2) return true;
    static const bool avx2 = ProcessorHasAvx2();
    return avx2;
}

VectorIsa ActiveVectorIsa() { return static_cast<VectorIsa>(Active().load(std::memory_order_relaxed)); }

const char* VectorIsaName(VectorIsa isa) { return isa == VectorIsa::Avx2 ? "avx2" : "sse2"; }

bool SelectVectorIsa(VectorIsa isa) {
    // TableOf does not check the processor, so an unsupported path must be refused before it is
    // stored.
    if (!VectorIsaAvailable(isa)) return false;
    Active().store(static_cast<int>(isa), std::memory_order_relaxed);
    return true;
}

void AdvancePhasesKernel(const PhaseAdvance& step) { Kernels().advancePhases(step); }
void AdvanceLockedKernel(const LockedAdvance& step) { Kernels().advanceLocked(step); }
void WrapPhaseKernel(float* values, uint32_t n) { Kernels().wrapPhase(values, n); }
void PolarToCartKernel(const float* mag, const float* phase, SCplx* dst, uint32_t n) {
    Kernels().polarToCart(mag, phase, dst, n);
}
void WrappedPolarToCartKernel(const float* mag, const float* phase, SCplx* dst, uint32_t n) {
    Kernels().wrappedPolarToCart(mag, phase, dst, n);
}
void MagnitudeKernel(const SCplx* src, float* mag, uint32_t n) { Kernels().magnitude(src, mag, n); }

}  // namespace sondrell

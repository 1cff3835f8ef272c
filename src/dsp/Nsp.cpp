#include "dsp/Nsp.h"

#include <fftw3.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "dsp/VectorKernels.h"

namespace sondrell {
namespace {

// One forward and one inverse plan per order, made on first use and kept until
// the module is unloaded. FFTW's planner is not thread safe, so planning is
// serialised; executing a plan on new arrays is safe from any thread.
struct PlanPair {
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
    // The plan that the source-preserving inverse runs inside its buffer, when
    // it is one of FFTW's buffered plans; null when it works without one.
    fftwf_plan inverseInPlaceOfBuffer = nullptr;
    // The complex transforms of the same length (out of place, FFTW's complex
    // plans leave their source as it was).
    fftwf_plan complexForward = nullptr;
    fftwf_plan complexInverse = nullptr;
};

struct PlanTable {
    std::array<std::atomic<PlanPair*>, kNspMaxOrder + 1> pairs{};
    std::array<PlanPair, kNspMaxOrder + 1> storage{};
    std::mutex planning;

    // Runs when the module is unloaded or the process ends, after the last
    // transform; without it a module that is loaded and unloaded leaves its
    // plans behind (the leak checker of the sanitizer build reports them).
    ~PlanTable() {
        for (PlanPair& pair : storage) {
            if (pair.forward != nullptr) fftwf_destroy_plan(pair.forward);
            if (pair.inverse != nullptr) fftwf_destroy_plan(pair.inverse);
            for (fftwf_plan plan : {pair.inverseInPlaceOfBuffer, pair.complexForward, pair.complexInverse}) {
                if (plan != nullptr) fftwf_destroy_plan(plan);
            }
        }
        // The module links its own copy of FFTW, so its planner's memory is
        // ours to release too.
        fftwf_cleanup();
    }
};

PlanTable& Plans() {
    static PlanTable table;  // plans live until the module is unloaded
    return table;
}

// A plan's printed form with every run of white space made one blank.
std::string PlanText(fftwf_plan plan) {
    // FFTW's string, freed however this returns.
    const std::unique_ptr<char, void (*)(void*)> printed(fftwf_sprint_plan(plan), &std::free);
    std::string text;
    if (printed == nullptr) return text;
    bool blank = false;
    for (const char* c = printed.get(); *c != 0; ++c) {
        const bool space = *c == ' ' || *c == '\n' || *c == '\t';
        if (space) {
            blank = true;
            continue;
        }
        if (blank && !text.empty()) text += ' ';
        blank = false;
        text += *c;
    }
    return text;
}

// True when outer is FFTW's buffered solver with inner as its transform.
// Without the memory to compare the two, the answer is no: the preserving
// plan then serves, as it always can.
bool BufferedAround(fftwf_plan outer, fftwf_plan inner) noexcept {
    try {
        const std::string outerText = PlanText(outer);
        const std::string innerText = PlanText(inner);
        return !innerText.empty() && outerText.rfind("(rdft2-buffered", 0) == 0 &&
               outerText.find(innerText) != std::string::npos;
    } catch (...) {
        return false;
    }
}

const PlanPair& PlansFor(int order) {
    PlanTable& table = Plans();
    PlanPair* ready = table.pairs[static_cast<std::size_t>(order)].load(std::memory_order_acquire);
    if (ready != nullptr) return *ready;

    std::lock_guard<std::mutex> lock(table.planning);
    ready = table.pairs[static_cast<std::size_t>(order)].load(std::memory_order_relaxed);
    if (ready != nullptr) return *ready;

    const int n = 1 << order;
    float* real = fftwf_alloc_real(static_cast<std::size_t>(n));
    fftwf_complex* complex = fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
    PlanPair& pair = table.storage[static_cast<std::size_t>(order)];
    // FFTW_ESTIMATE picks the same algorithm in every process, so results are
    // reproducible across runs; the inverse must not scribble on its source.
    pair.forward = fftwf_plan_dft_r2c_1d(n, real, complex, FFTW_ESTIMATE);
    pair.inverse = fftwf_plan_dft_c2r_1d(n, complex, real, FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
    // A buffered plan copies its source into a buffer that it allocates and
    // frees on every execution, then runs a source-destroying child plan
    // there. Where the child is exactly the plan FFTW makes for the
    // source-destroying problem, running that plan on the caller's own
    // spectrum gives the same arithmetic without the buffer.
    fftwf_plan destroying = fftwf_plan_dft_c2r_1d(n, complex, real, FFTW_ESTIMATE);
    if (destroying != nullptr && BufferedAround(pair.inverse, destroying)) {
        pair.inverseInPlaceOfBuffer = destroying;
    } else if (destroying != nullptr) {
        fftwf_destroy_plan(destroying);
    }
    fftwf_complex* complexOut = fftwf_alloc_complex(static_cast<std::size_t>(n));
    fftwf_complex* complexIn = fftwf_alloc_complex(static_cast<std::size_t>(n));
    pair.complexForward = fftwf_plan_dft_1d(n, complexIn, complexOut, FFTW_FORWARD, FFTW_ESTIMATE);
    pair.complexInverse = fftwf_plan_dft_1d(n, complexIn, complexOut, FFTW_BACKWARD, FFTW_ESTIMATE);
    fftwf_free(complexIn);
    fftwf_free(complexOut);
    fftwf_free(real);
    fftwf_free(complex);
    table.pairs[static_cast<std::size_t>(order)].store(&pair, std::memory_order_release);
    return pair;
}

std::atomic<NspTransformCounts*> transformCounts{nullptr};

bool Aligned(const void* p) {
    // Plans are made on fftwf_alloc arrays; new-array execution needs the same
    // SIMD alignment as those.
    return (reinterpret_cast<std::uintptr_t>(p) % 16) == 0;
}

}  // namespace

void nspPrepareOrder(int order) { (void)PlansFor(order); }

void nspFreeTables() {}

void nspCountTransforms(NspTransformCounts* counts) { transformCounts.store(counts, std::memory_order_relaxed); }

void nspsRealFftNip(const float* src, SCplx* dst, int order, int /*flags*/) {
    const PlanPair& pair = PlansFor(order);
    if (NspTransformCounts* counts = transformCounts.load(std::memory_order_relaxed)) ++counts->forward[order];
    const int n = 1 << order;
    // FFTW's execute-on-new-array wants non-const pointers; the r2c transform
    // does not write its input.
    float* in = const_cast<float*>(src);
    auto* out = reinterpret_cast<fftwf_complex*>(dst);
    if (Aligned(in) && Aligned(out)) {
        fftwf_execute_dft_r2c(pair.forward, in, out);
    } else {
        // NB: the plans were made for SIMD-aligned arrays, so other arrays go
        // through aligned copies, allocated here: slower, and not for a
        // real-time thread. The engines' buffers are all aligned.
        float* alignedIn = fftwf_alloc_real(static_cast<std::size_t>(n));
        fftwf_complex* alignedOut = fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
        std::memcpy(alignedIn, src, sizeof(float) * static_cast<std::size_t>(n));
        fftwf_execute_dft_r2c(pair.forward, alignedIn, alignedOut);
        std::memcpy(dst, alignedOut, sizeof(SCplx) * static_cast<std::size_t>(n / 2 + 1));
        fftwf_free(alignedIn);
        fftwf_free(alignedOut);
    }
    dst[0].im = 0.0f;
    dst[n / 2].im = 0.0f;
}

void nspsCcsFftNip(const SCplx* src, float* dst, int order, int /*flags*/) {
    const PlanPair& pair = PlansFor(order);
    if (NspTransformCounts* counts = transformCounts.load(std::memory_order_relaxed)) ++counts->inverse[order];
    const int n = 1 << order;
    auto* in = reinterpret_cast<fftwf_complex*>(const_cast<SCplx*>(src));
    if (Aligned(in) && Aligned(dst)) {
        fftwf_execute_dft_c2r(pair.inverse, in, dst);
    } else {
        fftwf_complex* alignedIn = fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
        float* alignedOut = fftwf_alloc_real(static_cast<std::size_t>(n));
        std::memcpy(alignedIn, src, sizeof(SCplx) * static_cast<std::size_t>(n / 2 + 1));
        fftwf_execute_dft_c2r(pair.inverse, alignedIn, alignedOut);
        std::memcpy(dst, alignedOut, sizeof(float) * static_cast<std::size_t>(n));
        fftwf_free(alignedIn);
        fftwf_free(alignedOut);
    }
    nspsbMpy1(1.0f / static_cast<float>(n), dst, n);
}

void nspsCcsFftNipOverwriting(SCplx* src, float* dst, int order, int flags) {
    const PlanPair& pair = PlansFor(order);
    auto* in = reinterpret_cast<fftwf_complex*>(src);
    if (pair.inverseInPlaceOfBuffer == nullptr || !Aligned(in) || !Aligned(dst)) {
        nspsCcsFftNip(src, dst, order, flags);
        return;
    }
    if (NspTransformCounts* counts = transformCounts.load(std::memory_order_relaxed)) {
        ++counts->inverseOverwriting[order];
    }
    fftwf_execute_dft_c2r(pair.inverseInPlaceOfBuffer, in, dst);
    const int n = 1 << order;
    nspsbMpy1(1.0f / static_cast<float>(n), dst, n);
}

void nspcFftNip(const SCplx* src, SCplx* dst, int order, int flags) {
    const PlanPair& plans = PlansFor(order);
    const bool forward = flags != kNspInverse;
    if (NspTransformCounts* counts = transformCounts.load(std::memory_order_relaxed)) {
        ++(forward ? counts->complexForward : counts->complexInverse)[order];
    }
    const fftwf_plan plan = forward ? plans.complexForward : plans.complexInverse;
    auto* in = reinterpret_cast<fftwf_complex*>(const_cast<SCplx*>(src));
    auto* out = reinterpret_cast<fftwf_complex*>(dst);
    if (Aligned(in) && Aligned(out)) {
        fftwf_execute_dft(plan, in, out);
        return;
    }
    const auto n = static_cast<std::size_t>(1) << order;
    fftwf_complex* alignedIn = fftwf_alloc_complex(n);
    fftwf_complex* alignedOut = fftwf_alloc_complex(n);
    std::memcpy(alignedIn, src, sizeof(SCplx) * n);
    fftwf_execute_dft(plan, alignedIn, alignedOut);
    std::memcpy(dst, alignedOut, sizeof(SCplx) * n);
    fftwf_free(alignedIn);
    fftwf_free(alignedOut);
}

void nspcbMag(const SCplx* src, float* mag, int n) {
    if (n > 0) MagnitudeKernel(src, mag, static_cast<uint32_t>(n));
}

void nspcbPolarToCart(const float* mag, const float* phase, SCplx* dst, int n) {
    if (n > 0) PolarToCartKernel(mag, phase, dst, static_cast<uint32_t>(n));
}

void nspcbMpy2(const SCplx* src, SCplx* dst, int n) {
    for (int k = 0; k < n; ++k) {
        const double a = dst[k].re, b = dst[k].im;
        const double c = src[k].re, d = src[k].im;
        dst[k].re = static_cast<float>(a * c - b * d);
        dst[k].im = static_cast<float>(a * d + b * c);
    }
}

void nspcbConj2(const SCplx* src, SCplx* dst, int n) {
    for (int k = 0; k < n; ++k) {
        dst[k].re = src[k].re;
        dst[k].im = -src[k].im;
    }
}

// For one float sum or product, computing in double and rounding once gives
// the same float as computing in float, so these stay single precision and
// vectorise.
void nspsbAdd2(const float* src, float* dst, int n) {
    for (int k = 0; k < n; ++k) dst[k] += src[k];
}

void nspsbSub2(const float* src, float* dst, int n) {
    for (int k = 0; k < n; ++k) dst[k] -= src[k];
}

void nspsbMpy1(float value, float* dst, int n) {
    for (int k = 0; k < n; ++k) dst[k] *= value;
}

void nspsbMpy2(const float* src, float* dst, int n) {
    for (int k = 0; k < n; ++k) dst[k] *= src[k];
}

void nspsbMpy3(const float* srcA, const float* srcB, float* dst, int n) {
    for (int k = 0; k < n; ++k) dst[k] = srcA[k] * srcB[k];
}

float nspsMinExt(const float* src, int n, int* index) {
    int best = 0;
    for (int k = 1; k < n; ++k) {
        if (src[k] < src[best]) best = k;
    }
    *index = best;
    return src[best];
}

float nspsMaxExt(const float* src, int n, int* index) {
    int best = 0;
    for (int k = 1; k < n; ++k) {
        if (src[k] > src[best]) best = k;
    }
    *index = best;
    return src[best];
}

}  // namespace sondrell

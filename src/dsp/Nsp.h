#pragma once
// The signal-processing operations the voice chain is written against, under
// the names the chain uses. Transforms are backed by FFTW (single precision);
// nothing outside Nsp.cpp sees FFTW, so another backend can replace it.
//
// Transforms (N = 2^order, 1 <= order <= 16):
//  - nspsRealFftNip(src, dst, order, kNspForward):
//      dst[k] = sum_j src[j] * exp(-2*pi*i*j*k/N), k = 0..N/2, unscaled.
//      dst holds N/2 + 1 complex values (CCS packing, N + 2 floats); the
//      imaginary parts of bins 0 and N/2 are written as exactly 0.
//  - nspsCcsFftNip(src, dst, order, kNspInverse):
//      dst[j] = (1/N) * sum_k X[k] * exp(+2*pi*i*j*k/N) over the conjugate-
//      symmetric extension of the N/2 + 1 source bins; the imaginary parts of
//      bins 0 and N/2 are ignored.
//  - nspcFftNip(src, dst, order, kNspForward or kNspInverse): the complex
//      transform of N values, dst[k] = sum_j src[j] * exp(-+2*pi*i*j*k/N),
//      unscaled both ways.
//  In all, source and destination are distinct buffers and the source is
//  left unchanged. Buffers should be 64-byte aligned (AlignedBuffer); other
//  alignments work but take a slower path.
//
// Thread safety: a transform may run on any number of threads at once. Plans
// are made once per order, on first use, under a lock; the first transform of
// a new order therefore takes longer and may block briefly. Plans are kept until
// the module is unloaded; nspFreeTables() is accepted and releases nothing, so
// no instance can pull a plan from under another one.
//
// Determinism: the same input gives the same output, bit for bit, on every
// call in one process.
//
// Vector operations work on n elements, never allocate, and accept any
// alignment. "2" forms write into their second (dst) argument; sources are
// not changed.

#include <cstdint>

namespace sondrell {

struct SCplx {
    float re;
    float im;
};

constexpr int kNspForward = 1;
constexpr int kNspInverse = 2;
constexpr int kNspMaxOrder = 16;

void nspsRealFftNip(const float* src, SCplx* dst, int order, int flags);
void nspsCcsFftNip(const SCplx* src, float* dst, int order, int flags);
// The inverse transform for callers that no longer need their spectrum: the
// same result, bit for bit, but src is left undefined and, with aligned
// buffers, nothing is allocated. (FFTW's source-preserving plan copies the
// source into a buffer it allocates on every call for most orders; this form
// runs the plan inside that buffer on src itself.) [audio]
void nspsCcsFftNipOverwriting(SCplx* src, float* dst, int order, int flags);

void nspcFftNip(const SCplx* src, SCplx* dst, int order, int flags);

// Prepares the plans of an order (real and complex) ahead of the first
// transform (allocation and locking then stay out of processing). Optional.
void nspPrepareOrder(int order);

// Kept for the callers that release the library's cached tables; plans stay.
void nspFreeTables();

// Transforms run, by order and direction: what the benchmark's FFT floor is
// made of.
struct NspTransformCounts {
    uint64_t forward[kNspMaxOrder + 1];
    uint64_t inverse[kNspMaxOrder + 1];
    uint64_t inverseOverwriting[kNspMaxOrder + 1];  // nspsCcsFftNipOverwriting
    uint64_t complexForward[kNspMaxOrder + 1];      // nspcFftNip
    uint64_t complexInverse[kNspMaxOrder + 1];
};
// Counts every transform into *counts from now on (null stops counting).
// [benchmark] No transform may run on another thread meanwhile.
void nspCountTransforms(NspTransformCounts* counts);

// mag[k] = |src[k]|, in double precision, stored as float. (These two run
// the vector kernels of VectorKernels.h: the same floats as the element-wise
// forms in PhaseMath.h, on every instruction-set path.)
void nspcbMag(const SCplx* src, float* mag, int n);
// dst[k] = mag[k] * (cos phase[k], sin phase[k]), with the C library's cos
// and sin in double precision, stored as float.
void nspcbPolarToCart(const float* mag, const float* phase, SCplx* dst, int n);
// dst[k] = dst[k] * src[k] (complex product).
void nspcbMpy2(const SCplx* src, SCplx* dst, int n);
// dst[k] = conj(src[k]).
void nspcbConj2(const SCplx* src, SCplx* dst, int n);
// dst[k] += src[k].
void nspsbAdd2(const float* src, float* dst, int n);
// dst[k] -= src[k].
void nspsbSub2(const float* src, float* dst, int n);
// dst[k] *= value.
void nspsbMpy1(float value, float* dst, int n);
// dst[k] *= src[k].
void nspsbMpy2(const float* src, float* dst, int n);
// dst[k] = srcA[k] * srcB[k].
void nspsbMpy3(const float* srcA, const float* srcB, float* dst, int n);
// Smallest / largest of src[0..n) (n >= 1); *index receives its first position.
float nspsMinExt(const float* src, int n, int* index);
float nspsMaxExt(const float* src, int n, int* index);

}  // namespace sondrell

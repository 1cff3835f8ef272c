// The SSE2 path: the baseline of every build.
#define SONDRELL_KERNEL_LANES 2
#define SONDRELL_KERNEL_TABLE kSse2Kernels
#include "dsp/VectorKernelsImpl.h"

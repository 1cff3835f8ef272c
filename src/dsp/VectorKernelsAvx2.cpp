// The AVX2 path, compiled for AVX2 (see CMakeLists.txt) and taken only when
// the processor has it.
#define SONDRELL_KERNEL_LANES 4
#define SONDRELL_KERNEL_TABLE kAvx2Kernels
#include "dsp/VectorKernelsImpl.h"

// Instantiates the shared resampling loops with eight-float vectors, exported as kResamplerAvx2.
#define SONDRELL_RESAMPLER_LANES 8
#define SONDRELL_RESAMPLER_TABLE kResamplerAvx2
#include "dsp/StreamResamplerKernelsImpl.h"

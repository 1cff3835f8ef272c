#define SONDRELL_RESAMPLER_LANES 4
#define SONDRELL_RESAMPLER_TABLE kResamplerSse2
#include "dsp/StreamResamplerKernelsImpl.h"

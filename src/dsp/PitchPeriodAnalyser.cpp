#include "dsp/PitchPeriodAnalyser.h"

// Placeholder until the analyser lands: reports minLag as the only period.
namespace sondrell {
PitchPeriodAnalyser::~PitchPeriodAnalyser() = default;
void PitchPeriodAnalyser::Autocorrelate(const float*, uint32_t) {}
void PitchPeriodAnalyser::ReservePeriods(uint32_t count) { periods.reserve(count); }
uint32_t PitchPeriodAnalyser::FindPeriods(const float*, uint32_t, uint32_t, uint32_t minLag, const uint32_t** out) {
    periods.assign(1, minLag);
    *out = periods.data();
    return 1;
}
}  // namespace sondrell

#include "dsp/StreamResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "dsp/StreamResamplerKernels.h"
#include "dsp/VectorKernels.h"

namespace sondrell {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kFixedOne = 4294967296.0;  // 2^32, one input sample in the 32.32 positions
constexpr uint32_t kFractionBits = 32 - StreamResampler::kPhaseBits;
constexpr uint32_t kTapMultiple = 16;
// Filters kept for bands no resampler uses any more: a host that moves the
// pitch about makes a new one per factor, and each takes up to 0.6 MB.
constexpr std::size_t kCachedFilters = 6;

// The zeroth-order modified Bessel function of the first kind (its series
// converges for every argument the window takes, up to beta).
double BesselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    const double quarter = 0.25 * x * x;
    for (int k = 1; k < 200 && term > sum * 1e-17; ++k) {
        term *= quarter / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

// Kaiser's estimates: the shape that gives the stopband's attenuation, and
// the length that gives it over the transition.
double KaiserBeta() { return 0.1102 * (StreamResampler::kStopbandDb - 8.7); }

uint32_t TapsFor(double band) {
    const double transition = 0.5 * band * (1.0 - StreamResampler::kPassband);  // cycles per input sample
    const double length = (StreamResampler::kStopbandDb - 8.0) / (2.285 * 2.0 * kPi * transition);
    const auto taps = static_cast<uint32_t>(std::ceil(length));
    return (taps + kTapMultiple - 1) / kTapMultiple * kTapMultiple;
}

std::shared_ptr<const PolyphaseFilter> MakeFilter(double band) {
    auto filter = std::make_shared<PolyphaseFilter>();
    filter->band = band;
    const uint32_t taps = TapsFor(band);
    filter->taps = taps;
    filter->coefficients.Allocate(std::size_t{StreamResampler::kPhases + 1} * taps);
    // Tap k of phase q weighs the input sample k + 1 - taps/2 places from the
    // output position's sample below it, the output lying q / kPhases past
    // that sample: the kernel at u = k + 1 - taps/2 - q / kPhases.
    const double half = taps / 2;
    std::vector<double> row(taps);
    for (uint32_t q = 0; q <= StreamResampler::kPhases; ++q) {
        double sum = 0.0;
        for (uint32_t k = 0; k < taps; ++k) {
            const double u = static_cast<double>(k) + 1.0 - half - static_cast<double>(q) / StreamResampler::kPhases;
            row[k] = StreamResampler::Kernel(u, band, taps);
            sum += row[k];
        }
        // Each phase passes a constant exactly: no ripple at 0 Hz from phase to phase.
        float* out = filter->coefficients.Data() + std::size_t{q} * taps;
        for (uint32_t k = 0; k < taps; ++k) out[k] = static_cast<float>(row[k] / sum);
    }
    return filter;
}

struct FilterCache {
    std::mutex mutex;
    std::vector<std::shared_ptr<const PolyphaseFilter>> filters;  // most recently used last
};

FilterCache& Cache() {
    // Destroyed with the module (at exit, or when a host unloads it), which
    // frees the filters no chain holds: a chain keeps its own reference, so
    // one that outlives the cache keeps its filter. No chain may be
    // configured after that.
    static FilterCache cache;
    return cache;
}

const ResamplerKernels& KernelsForIsa() {
#if SONDRELL_HAVE_AVX2_KERNELS
    if (ActiveVectorIsa() == VectorIsa::Avx2) return kResamplerAvx2;
#endif
    return kResamplerSse2;
}
}  // namespace

double StreamResampler::Kernel(double u, double band, uint32_t taps) {
    const double half = taps / 2;
    if (std::fabs(u) >= half) return 0.0;
    const double cutoff = 0.5 * band * 0.5 * (1.0 + kPassband);  // cycles per input sample, the -6 dB point
    const double x = 2.0 * cutoff * u;
    const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    const double r = u / half;
    const double window = BesselI0(KaiserBeta() * std::sqrt(1.0 - r * r)) / BesselI0(KaiserBeta());
    return 2.0 * cutoff * sinc * window;
}

std::shared_ptr<const PolyphaseFilter> StreamResampler::FilterFor(double band) {
    FilterCache& cache = Cache();
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        for (auto it = cache.filters.begin(); it != cache.filters.end(); ++it) {
            if ((*it)->band == band) {
                std::shared_ptr<const PolyphaseFilter> found = *it;
                cache.filters.erase(it);
                cache.filters.push_back(found);
                return found;
            }
        }
    }
    // Made outside the lock: two threads may make the same filter at once,
    // and the second simply joins the cache beside the first.
    std::shared_ptr<const PolyphaseFilter> made = MakeFilter(band);
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.filters.push_back(made);
    if (cache.filters.size() > kCachedFilters) cache.filters.erase(cache.filters.begin());
    return made;
}

uint32_t StreamResampler::LargestCompressingHoldback() {
    // The taps come to at most length / ratio + 8 (rounded up to a multiple
    // of 8), length being TapsFor's for the whole band; the look-ahead of
    // half of them, in output samples, to within a sample of its rounding.
    const double length = (kStopbandDb - 8.0) / (2.285 * 2.0 * kPi * 0.5 * (1.0 - kPassband));
    return static_cast<uint32_t>(std::ceil(length / 2.0)) + 6;
}

void StreamResampler::Configure(double outputPerInput) {
    if (!(outputPerInput >= 0.25 && outputPerInput <= 4.0)) throw std::invalid_argument("resampling ratio out of range");
    filter = FilterFor(std::min(1.0, outputPerInput));
    kernels = &KernelsForIsa();
    // A group's last outputs may read up to 2 kMaximumLanes past what is
    // filled: a margin kept silent (Process), so that the taps of zero
    // weight there never meet a non-finite sample.
    const std::size_t capacity = std::size_t{filter->taps} + 2 * kBlockSamples + 2 * kMaximumLanes;
    if (history.Size() != capacity) history.Allocate(capacity);
    ratio = outputPerInput;
    step = static_cast<uint64_t>(std::llround(kFixedOne / ratio));
    if (outputPerInput > 1.0) {
        groupTaps.Allocate(std::size_t{filter->taps + 2 * kMaximumLanes} * 2 * kMaximumLanes);
    } else {
        groupTaps.Release();
    }

    // The hold-back: of the output that kProbe input samples call for, what
    // the resampler has not yet made (Process makes output j once the input
    // reaches taps/2 samples past its position).
    constexpr uint64_t kProbe = 8192;
    const uint64_t reach = kProbe - filter->taps / 2;
    const uint64_t produced = ((reach << 32) + step - 1) / step;
    const auto expected = static_cast<uint64_t>(std::llround(static_cast<double>(kProbe) * ratio));
    holdbackSamples = expected > produced ? static_cast<uint32_t>(expected - produced) : 0;
    Reset();
}

void StreamResampler::Reset() {
    // Silence before the first sample: the first output's taps reach taps/2 - 1 samples back.
    const uint32_t lead = filter->taps / 2 - 1;
    std::fill(history.Data(), history.Data() + history.Size(), 0.0f);
    filled = lead;
    position = uint64_t{lead} << 32;
    landing = false;
    landingShift = 0;
    groupKey = ~uint64_t{0};
}

double StreamResampler::TakeLandingShift() {
    const double shift = static_cast<double>(landingShift) / kFixedOne;
    landingShift = 0;
    return shift;
}

uint32_t StreamResampler::Run(float* output, uint32_t capacity) {
    const float* x = history.Data();
    constexpr uint64_t kPhase = uint64_t{1} << kFractionBits;
    const uint32_t half = filter->taps / 2;
    // Outputs at positions below `limit` are complete with this history.
    const uint64_t limit = filled > half ? uint64_t{filled - half} << 32 : 0;
    if (!landing || (step & (kPhase - 1)) != 0 || position >= limit) return Kernel(output, capacity);
    const uint64_t outputs = (limit - position + step - 1) / step;
    const uint64_t free = position + outputs * step;  // where the step alone would leave it
    // The phase nearest to it, on the side that keeps the outputs' count (limit is a phase).
    const uint64_t landed = std::max((free + kPhase / 2) & ~(kPhase - 1), limit);
    const uint64_t span = landed - position;
    if (outputs < kLandingOutputs || outputs > capacity || landed - span / outputs >= limit) {
        return Kernel(output, capacity);
    }
    // span / outputs apart, the remainder taken one 2^-32 of a sample at a time.
    const auto longer = static_cast<uint32_t>(span % outputs);
    uint32_t written = kernels->run(*filter, x, filled, position, span / outputs + 1, output, longer);
    written += kernels->run(*filter, x, filled, position, span / outputs, output + written,
                            static_cast<uint32_t>(outputs) - longer);
    landingShift += static_cast<int64_t>(landed - free);
    landing = false;
    return written;
}

void StreamResampler::BuildGroupTaps() {
    const uint32_t lanes = 2 * kernels->lanes;
    const uint32_t taps = filter->taps;
    const uint64_t first = static_cast<uint32_t>(position);  // the first output's place past its sample
    for (uint32_t j = 0; j < lanes; ++j) groupOffsets[j] = static_cast<uint32_t>((first + j * step) >> 32);
    float* table = groupTaps.Data();
    std::fill(table, table + std::size_t{taps + groupOffsets[lanes - 1]} * lanes, 0.0f);
    for (uint32_t j = 0; j < lanes; ++j) {
        const float* h = filter->Phase(static_cast<uint32_t>(first + j * step) >> kFractionBits);
        for (uint32_t t = 0; t < taps; ++t) table[std::size_t{groupOffsets[j] + t} * lanes + j] = h[t];
    }
    groupKey = step << 32 | first;
}

uint32_t StreamResampler::Kernel(float* output, uint32_t capacity) {
    constexpr uint64_t kPhase = uint64_t{1} << kFractionBits;
    const uint32_t lanes = kernels->lanes;
    const uint64_t stride = lanes * step;  // from group to group, a whole number of samples
    const uint32_t half = filter->taps / 2;
    const uint64_t limit = filled > half ? uint64_t{filled - half} << 32 : 0;
    if (groupTaps.Size() == 0 || step >= (uint64_t{1} << 32) || ((position | step) & (kPhase - 1)) != 0 ||
        static_cast<uint32_t>(stride) != 0 || position >= limit) {
        return kernels->run(*filter, history.Data(), filled, position, step, output, capacity);
    }
    // The first of the table's lanes whose place past its sample is the
    // position's: the places repeat from group to group, so one of the
    // first `lanes` has it unless the table is of another step or places.
    uint32_t lane = groupKey >> 32 == step ? 0 : lanes;
    const auto fraction = static_cast<uint32_t>(position);
    while (lane < lanes && static_cast<uint32_t>(groupKey + lane * step) != fraction) ++lane;
    if (lane == lanes) {
        BuildGroupTaps();
        lane = 0;
    }
    const float* table = groupTaps.Data() + std::size_t{groupOffsets[lane]} * 2 * lanes + lane;
    const uint32_t length = filter->taps + groupOffsets[lane + lanes - 1] - groupOffsets[lane];
    const float* x = history.Data() + (position >> 32) + 1 - half;
    const auto strideSamples = static_cast<uint32_t>(stride >> 32);
    const uint64_t last = position + (lanes - 1) * step;  // the group's last output
    const auto groups = static_cast<uint32_t>(
        last < limit ? std::min<uint64_t>((limit - last + stride - 1) / stride, capacity / lanes) : 0);
    kernels->runGroups(table, 2 * lanes, length, x, strideSamples, groups, output);
    uint32_t written = groups * lanes;
    position += groups * stride;
    // The outputs of the next group that are complete, from the whole group
    // (which reads past the filled history, into the silent margin).
    if (position >= limit || written == capacity) return written;
    const auto rest = static_cast<uint32_t>(
        std::min<uint64_t>({(limit - position + step - 1) / step, lanes - 1, capacity - written}));
    float group[kMaximumLanes];
    kernels->runGroups(table, 2 * lanes, length, x + groups * strideSamples, strideSamples, 1, group);
    std::memcpy(output + written, group, sizeof(float) * rest);
    position += rest * step;
    return written + rest;
}

void StreamResampler::SetRatio(double outputPerInput) {
    if (outputPerInput == ratio) return;
    ratio = outputPerInput;
    step = static_cast<uint64_t>(std::llround(kFixedOne / ratio));
}

uint32_t StreamResampler::Process(const float* input, uint32_t count, float* output, uint32_t capacity) {
    const uint32_t taps = filter->taps;
    const uint32_t half = taps / 2;
    const auto room = static_cast<uint32_t>(history.Size()) - 2 * kMaximumLanes;
    float* x = history.Data();
    uint32_t written = 0;
    while (count > 0) {
        if (filled + count > room) {
            // Keep what the next output reaches back to.
            const auto from = std::min(static_cast<uint32_t>(position >> 32) + 1 - half, filled);
            std::memmove(x, x + from, sizeof(float) * (filled - from));
            filled -= from;
            position -= uint64_t{from} << 32;
        }
        const uint32_t take = std::min(count, room - filled);
        if (take == 0) break;  // never reached: the output was too short to drain the history
        std::memcpy(x + filled, input, sizeof(float) * take);
        filled += take;
        std::fill(x + filled, x + filled + 2 * kMaximumLanes, 0.0f);
        input += take;
        count -= take;
        written += Run(output + written, capacity - written);
    }
    return written;
}

}  // namespace sondrell

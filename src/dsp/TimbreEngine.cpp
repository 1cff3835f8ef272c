#include "dsp/TimbreEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include "dsp/Resample.h"

namespace sondrell {

namespace {

// Below this distance from 1 the frame is left as it is.
constexpr double kUnchangedTolerance = 0.01;
// Keeps the envelope ratio finite where the envelope is silent. NB: an
// absolute floor in the samples' own scale, so how quiet a bin may be before
// its ratio tends to 1 depends on the scale the host feeds.
constexpr double kEnvelopeFloor = 0.00001;

// The peak hold spans 8 entries below and 6 above; the triangular sum has
// weights 1..8..1 over 15 entries, formed as two box sums of 8.
constexpr uint32_t kPeakBelow = 8;
constexpr uint32_t kPeakSpan = 15;
constexpr uint32_t kBoxLength = 8;
constexpr uint32_t kPad = 8;

void CopySamples(const float* from, uint32_t count, float* to) {
    if (count > 0) std::memcpy(to, from, sizeof(float) * count);
}

}  // namespace

TimbreEngine::~TimbreEngine() {
    frame.Release();
    heldInput.Release();
    heldTail.Release();
    spectrum.Release();
    envelope.Release();
    warpedEnvelope.Release();
}

uint32_t TimbreEngine::Configure(uint32_t sampleRate) {
    transformOrder = FftOrder(static_cast<uint32_t>(uint64_t{40} * sampleRate / 1000));
    frameSize = 1u << transformOrder;
    halfSize = frameSize / 2;
    binCount = halfSize + 1;

    // Allocate zeroes: the held halves start silent.
    frame.Allocate(frameSize);
    heldInput.Allocate(halfSize);
    heldTail.Allocate(halfSize);
    spectrum.Allocate(binCount);
    envelope.Allocate(binCount);
    warpedEnvelope.Allocate(binCount);
    paddedEnvelope.Allocate(halfSize + 16);
    paddedPeaks.Allocate(halfSize + 16);
    boxSums.Allocate(halfSize + 32);

    fadeOut.Build(halfSize, WindowShape::Falling);
    fadeIn.Build(halfSize, WindowShape::Rising);
    if (transformOrder >= 1) nspPrepareOrder(transformOrder);

    advancedTune = kDefaultAdvancedTune;
    return frameSize;
}

void TimbreEngine::SetTimbreFactor(float factor) { timbreFactor = factor; }

void TimbreEngine::SetAdvancedTune(uint32_t amount) { advancedTune = amount; }

float TimbreEngine::EffectiveTimbreFactor() const {
    if (std::isnan(timbreFactor)) return 1.0f;
    return std::min(std::max(timbreFactor, kMinTimbreFactor), kMaxTimbreFactor);
}

uint32_t TimbreEngine::EffectiveAdvancedTune() const { return std::min(advancedTune, kMaxAdvancedTune); }

uint32_t TimbreEngine::BoundaryBin() const {
    // Geometric interpolation between q (amount 0) and 2 (amount 100).
    const double alpha = static_cast<double>(EffectiveAdvancedTune()) * 0.01;
    const uint32_t q = binCount / 5;
    const double boundary = std::pow(2.0, alpha) * std::pow(static_cast<double>(q), 1.0 - alpha);
    // Only the tiniest frames (L <= 2) have a boundary above L/2.
    return std::min(static_cast<uint32_t>(boundary), halfSize);
}

void TimbreEngine::Process(const float* input, float* output) {
    const uint32_t half = halfSize;
    float* current = frame.Data();

    CopySamples(heldInput.Data(), half, current);
    CopySamples(input, half, current + half);
    Reshape(current);
    Join(output);
    CopySamples(current + half, half, heldTail.Data());

    CopySamples(input, frameSize, current);
    Reshape(current);
    Join(output + half);
    CopySamples(input + half, half, heldInput.Data());
    CopySamples(current + half, half, heldTail.Data());
}

void TimbreEngine::Join(float* output) {
    // output = fadeOut * heldTail + fadeIn * frame over the first half frame.
    fadeOut.ApplyTo(heldTail.Data(), output);
    fadeIn.Apply(frame.Data());
    nspsbAdd2(frame.Data(), output, static_cast<int>(halfSize));
}

void TimbreEngine::Reshape(float* samples) {
    const double t = EffectiveTimbreFactor();
    if (std::fabs(t - 1.0) < kUnchangedTolerance) return;
    if (halfSize == 0) return;  // a one-sample frame has no envelope to move

    const uint32_t half = halfSize;
    SCplx* bins = spectrum.Data();
    float* env = envelope.Data();
    float* warped = warpedEnvelope.Data();

    nspsRealFftNip(samples, bins, transformOrder, kNspForward);

    // Envelope of bins 1..L/2, weighted by the bin number.
    nspcbMag(bins + 1, env, static_cast<int>(half));
    for (uint32_t j = 0; j < half; ++j) env[j] *= static_cast<float>(j + 1);
    SmoothEnvelope(env, half);

    bins[0] = SCplx{0.0f, 0.0f};

    const uint32_t n = BoundaryBin();
    const uint32_t m = half - n;
    CopySamples(env, n, warped);
    if (m > 0) {
        if (t > 1.0) {
            // The first m/t entries above the boundary stretched over all m.
            const auto stretched = static_cast<int32_t>(static_cast<double>(m) / t);
            Resample(env + n, std::max<int32_t>(stretched, 1), warped + n, static_cast<int32_t>(m));
        } else {
            // All m entries compressed into the first m*t; the top stays empty.
            const auto compressed = static_cast<uint32_t>(static_cast<double>(m) * t);
            if (compressed > 0) {
                Resample(env + n, static_cast<int32_t>(m), warped + n, static_cast<int32_t>(compressed));
            }
            std::fill(warped + n + compressed, warped + half, 0.0f);
        }
    }

    for (uint32_t j = 0; j < half; ++j) {
        double ratio = (static_cast<double>(warped[j]) + kEnvelopeFloor) /
                       (static_cast<double>(env[j]) + kEnvelopeFloor);
        ratio = std::min(ratio, kMaxBinGain);
        SCplx& bin = bins[j + 1];
        bin.re = static_cast<float>(static_cast<double>(bin.re) * ratio);
        bin.im = static_cast<float>(static_cast<double>(bin.im) * ratio);
    }

    nspsCcsFftNipOverwriting(bins, samples, transformOrder, kNspInverse);
}

void TimbreEngine::SmoothEnvelope(float* values, uint32_t count) {
    // Entries outside 0..count-1 count as 0: both scratch arrays keep kPad
    // zeros before the values and at least 8 after them.
    float* padded = paddedEnvelope.Data();
    float* peaks = paddedPeaks.Data();
    float* sums = boxSums.Data();
    std::fill(padded, padded + kPad, 0.0f);
    std::fill(padded + kPad + count, padded + count + 16, 0.0f);
    std::fill(peaks, peaks + kPad, 0.0f);
    std::fill(peaks + kPad + count, peaks + count + 16, 0.0f);
    CopySamples(values, count, padded + kPad);

    // Peak hold: peak[u] = max(values[u - 8 .. u + 6]) = max(padded[u .. u + 14]).
    // Four peaks at a time held in a register over the fifteen offsets, the
    // maxima taken in the order of the offsets, instead of fourteen passes
    // over the array. _mm_max_ps(w, h) is (w > h) ? w : h, which is
    // std::max(h, w) for signed zeros and NaN too.
    float* peak = peaks + kPad;
    const float* window = padded + (kPad - kPeakBelow);
    uint32_t u = 0;
#if defined(__SSE__) || defined(_M_X64)
    for (; u + 4 <= count; u += 4) {
        __m128 highest = _mm_loadu_ps(window + u);
        for (uint32_t o = 1; o < kPeakSpan; ++o) highest = _mm_max_ps(_mm_loadu_ps(window + u + o), highest);
        _mm_storeu_ps(peak + u, highest);
    }
#endif
    for (; u < count; ++u) {
        float highest = window[u];
        for (uint32_t o = 1; o < kPeakSpan; ++o) highest = std::max(highest, window[u + o]);
        peak[u] = highest;
    }

    // Forward box sums: sums[z] = peak[z - 8 .. z - 1] (peaks[z .. z + 7]),
    // for z = 2 .. count + 8, that is the 8 peaks from x = z - 8 = -6 .. count.
    double running = 0.0;
    for (uint32_t a = 0; a < kBoxLength; ++a) running += peaks[2 + a];
    sums[2] = static_cast<float>(running);
    for (uint32_t z = 3; z <= count + 8; ++z) {
        running += static_cast<double>(peaks[z + kBoxLength - 1]) - static_cast<double>(peaks[z - 1]);
        sums[z] = static_cast<float>(running);
    }

    // Backward box sums of those: values[i] = sums[i + 2 .. i + 9], the
    // triangular weights 1..8..1 over peak[i - 6 .. i + 8].
    running = 0.0;
    for (uint32_t b = 0; b < kBoxLength; ++b) running += sums[count + 1 + b];
    values[count - 1] = static_cast<float>(running);
    for (uint32_t i = count - 1; i-- > 0;) {
        running += static_cast<double>(sums[i + 2]) - static_cast<double>(sums[i + 2 + kBoxLength]);
        values[i] = static_cast<float>(running);
    }
}

}  // namespace sondrell

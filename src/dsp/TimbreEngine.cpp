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
    secondFrame.Release();
    heldInput.Release();
    heldTail.Release();
    for (AlignedBuffer<SCplx>& bins : spectra) bins.Release();
    for (AlignedBuffer<float>& env : envelopes) env.Release();
    warpedEnvelope.Release();
}

uint32_t TimbreEngine::Configure(uint32_t sampleRate) {
    transformOrder = FftOrder(static_cast<uint32_t>(uint64_t{40} * sampleRate / 1000));
    frameSize = 1u << transformOrder;
    halfSize = frameSize / 2;
    binCount = halfSize + 1;

    // Allocate zeroes: the held halves start silent.
    frame.Allocate(frameSize);
    secondFrame.Allocate(frameSize);
    heldInput.Allocate(halfSize);
    heldTail.Allocate(halfSize);
    for (AlignedBuffer<SCplx>& bins : spectra) bins.Allocate(binCount);
    for (AlignedBuffer<float>& env : envelopes) env.Allocate(binCount);
    warpedEnvelope.Allocate(binCount);
    paddedEnvelope.Allocate(halfSize + 16);
    for (AlignedBuffer<float>& peaks : paddedPeaks) peaks.Allocate(halfSize + 16);
    for (AlignedBuffer<float>& sums : boxSums) sums.Allocate(halfSize + 32);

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
    float* first = frame.Data();
    float* second = secondFrame.Data();

    // The two frames overlap by half a frame but are reshaped independently,
    // so both are reshaped before they are joined: their envelope smoothing
    // (serial running sums) then runs side by side. Each frame sees the same
    // operations in the same order as one reshaped on its own.
    CopySamples(heldInput.Data(), half, first);
    CopySamples(input, half, first + half);
    CopySamples(input, frameSize, second);
    float* frames[kFramesPerCall] = {first, second};
    ReshapeFrames<kFramesPerCall>(frames);

    Join(heldTail.Data(), first, output);
    Join(first + half, second, output + half);
    CopySamples(input + half, half, heldInput.Data());
    CopySamples(second + half, half, heldTail.Data());
}

void TimbreEngine::Join(const float* tail, float* reshaped, float* output) {
    // output = fadeOut * tail + fadeIn * reshaped over the first half frame.
    fadeOut.ApplyTo(tail, output);
    fadeIn.Apply(reshaped);
    nspsbAdd2(reshaped, output, static_cast<int>(halfSize));
}

void TimbreEngine::Reshape(float* samples) {
    float* frames[1] = {samples};
    ReshapeFrames<1>(frames);
}

template <uint32_t kFrames>
void TimbreEngine::ReshapeFrames(float* const* samples) {
    const double t = EffectiveTimbreFactor();
    if (std::fabs(t - 1.0) < kUnchangedTolerance) return;
    if (halfSize == 0) return;  // a one-sample frame has no envelope to move

    const uint32_t half = halfSize;
    float* envs[kFrames];
    for (uint32_t k = 0; k < kFrames; ++k) {
        SCplx* bins = spectra[k].Data();
        float* env = envelopes[k].Data();
        envs[k] = env;
        nspsRealFftNip(samples[k], bins, transformOrder, kNspForward);

        // Envelope of bins 1..L/2, weighted by the bin number.
        nspcbMag(bins + 1, env, static_cast<int>(half));
        for (uint32_t j = 0; j < half; ++j) env[j] *= static_cast<float>(j + 1);
    }
    SmoothEnvelopes<kFrames>(envs, half);

    for (uint32_t k = 0; k < kFrames; ++k) ApplyEnvelope(t, spectra[k].Data(), envs[k], samples[k]);
}

void TimbreEngine::ApplyEnvelope(double t, SCplx* bins, const float* env, float* samples) {
    const uint32_t half = halfSize;
    float* warped = warpedEnvelope.Data();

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

void TimbreEngine::HoldPeaks(const float* values, uint32_t count, float* peaks) {
    // Entries outside 0..count-1 count as 0: the padded envelope and the
    // peaks keep kPad zeros before the values and at least 8 after them.
    float* padded = paddedEnvelope.Data();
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
}

template <uint32_t kFrames>
void TimbreEngine::SmoothEnvelopes(float* const* values, uint32_t count) {
    const float* peaks[kFrames];
    float* sums[kFrames];
    for (uint32_t k = 0; k < kFrames; ++k) {
        HoldPeaks(values[k], count, paddedPeaks[k].Data());
        peaks[k] = paddedPeaks[k].Data();
        sums[k] = boxSums[k].Data();
    }

    // The running sums are serial in double; the frames' sums are independent
    // of each other, so the loops below step them together (the order within
    // each frame is that of one frame alone).
    // Forward box sums: sums[z] = peak[z - 8 .. z - 1] (peaks[z .. z + 7]),
    // for z = 2 .. count + 8, that is the 8 peaks from x = z - 8 = -6 .. count.
    double running[kFrames];
    for (uint32_t k = 0; k < kFrames; ++k) {
        running[k] = 0.0;
        for (uint32_t a = 0; a < kBoxLength; ++a) running[k] += peaks[k][2 + a];
        sums[k][2] = static_cast<float>(running[k]);
    }
    for (uint32_t z = 3; z <= count + 8; ++z) {
        for (uint32_t k = 0; k < kFrames; ++k) {
            running[k] += static_cast<double>(peaks[k][z + kBoxLength - 1]) - static_cast<double>(peaks[k][z - 1]);
            sums[k][z] = static_cast<float>(running[k]);
        }
    }

    // Backward box sums of those: values[i] = sums[i + 2 .. i + 9], the
    // triangular weights 1..8..1 over peak[i - 6 .. i + 8].
    for (uint32_t k = 0; k < kFrames; ++k) {
        running[k] = 0.0;
        for (uint32_t b = 0; b < kBoxLength; ++b) running[k] += sums[k][count + 1 + b];
        values[k][count - 1] = static_cast<float>(running[k]);
    }
    for (uint32_t i = count - 1; i-- > 0;) {
        for (uint32_t k = 0; k < kFrames; ++k) {
            running[k] += static_cast<double>(sums[k][i + 2]) - static_cast<double>(sums[k][i + 2 + kBoxLength]);
            values[k][i] = static_cast<float>(running[k]);
        }
    }
}

}  // namespace sondrell

#include "dsp/FormantKeeper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/Resample.h"

namespace sondrell {

namespace {
constexpr double kPi = 3.14159265358979323846;
// The envelope keeps the quefrencies below this many seconds: below the
// periods of voices up to about 350 Hz. Lowering by p narrows the formants by
// p, so the lifter lengthens by 1/p there (the periods lengthen alike).
constexpr double kLifterSeconds = 0.0014;
constexpr double kLoweredLifterSeconds = 0.0022;
double LifterSeconds(float pitchFactor) {
    return pitchFactor < 1.0f ? kLoweredLifterSeconds / static_cast<double>(pitchFactor) : kLifterSeconds;
}
constexpr double kFrameSeconds = 0.040;
// Hann windows on analysis and synthesis at hop L/4 sum to 1.5.
constexpr float kOverlapGain = 2.0f / 3.0f;
// Keeps the logarithm finite in silence.
constexpr float kMagnitudeFloor = 1e-20f;
constexpr double kFloorBelowPeak = 1e-4;  // -80 dB
}  // namespace

void FormantKeeper::Configure(uint32_t sampleRateHz, float pitchFactor) {
    transformOrder = FftOrder(static_cast<uint32_t>(kFrameSeconds * sampleRateHz));
    frameSize = 1u << transformOrder;
    hop = frameSize / 4;
    binCount = frameSize / 2 + 1;
    lifterLength = std::max<uint32_t>(4, static_cast<uint32_t>(std::lround(LifterSeconds(pitchFactor) * sampleRateHz)));
    lifterLength = std::min(lifterLength, frameSize / 4);
    pitch = pitchFactor;
    position = 0;
    // Below p * Nyquist lies all the voice there is after lowering by p.
    bandTopBin = pitch < 1.0f ? static_cast<uint32_t>(0.98 * pitch * (binCount - 1)) : binCount;

    window.Allocate(frameSize);
    for (uint32_t i = 0; i < frameSize; ++i) {
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * i / frameSize));
    }
    input.Allocate(frameSize);
    output.Allocate(frameSize);
    frame.Allocate(frameSize);
    spectrum.Allocate(binCount);
    cepstrumIn.Allocate(binCount);
    cepstrum.Allocate(frameSize);
    smoothBins.Allocate(binCount);
    logMagnitude.Allocate(binCount);
    working.Allocate(binCount);
    envelope.Allocate(binCount);
    nspPrepareOrder(transformOrder);
}

void FormantKeeper::Release() {
    for (AlignedBuffer<float>* buffer : {&window, &input, &output, &frame, &cepstrum, &logMagnitude, &working, &envelope}) {
        buffer->Release();
    }
    spectrum.Release();
    cepstrumIn.Release();
    smoothBins.Release();
    frameSize = 0;
    hop = 0;
    binCount = 0;
    position = 0;
}

void FormantKeeper::Process(float* samples, uint32_t count) {
    const uint32_t fill = frameSize - hop;
    for (uint32_t i = 0; i < count; ++i) {
        input[fill + position] = samples[i];
        samples[i] = output[position];
        if (++position == hop) {
            ProcessFrame();
            position = 0;
        }
    }
}

void FormantKeeper::Lifter(const float* logValues, float* smooth) {
    // The log spectrum is real and even, so is its cepstrum; keeping the low
    // quefrencies (both ends of the cepstrum) smooths it.
    for (uint32_t k = 0; k < binCount; ++k) cepstrumIn[k] = SCplx{logValues[k], 0.0f};
    nspsCcsFftNipOverwriting(cepstrumIn.Data(), cepstrum.Data(), transformOrder, kNspInverse);
    float* c = cepstrum.Data();
    std::fill(c + lifterLength, c + frameSize - lifterLength + 1, 0.0f);
    nspsRealFftNip(c, smoothBins.Data(), transformOrder, kNspForward);
    for (uint32_t k = 0; k < binCount; ++k) smooth[k] = smoothBins[k].re;
}

void FormantKeeper::TrueEnvelope(const SCplx* bins, float* logEnvelope) {
    // The floor sits 80 dB below the frame's loudest bin, and above the voice's
    // band (p < 1) the level of its top holds: a cliff of a hundred dB or more
    // would ripple through the smoothed envelope of the whole band.
    double loudest = 0.0;
    for (uint32_t k = 0; k < binCount; ++k) {
        loudest = std::max(loudest, std::hypot(static_cast<double>(bins[k].re), static_cast<double>(bins[k].im)));
    }
    const double floor = std::max(loudest * kFloorBelowPeak, static_cast<double>(kMagnitudeFloor));
    const uint32_t top = std::min(bandTopBin, binCount);
    for (uint32_t k = 0; k < top; ++k) {
        const double magnitude = std::hypot(static_cast<double>(bins[k].re), static_cast<double>(bins[k].im));
        logMagnitude[k] = static_cast<float>(std::log(std::max(magnitude, floor)));
    }
    for (uint32_t k = top; k < binCount; ++k) logMagnitude[k] = top > 0 ? logMagnitude[top - 1] : 0.0f;
    Lifter(logMagnitude.Data(), logEnvelope);
    for (uint32_t pass = 0; pass < kEnvelopePasses; ++pass) {
        for (uint32_t k = 0; k < binCount; ++k) working[k] = std::max(logMagnitude[k], logEnvelope[k]);
        Lifter(working.Data(), logEnvelope);
    }
}

void FormantKeeper::ProcessFrame() {
    for (uint32_t i = 0; i < frameSize; ++i) frame[i] = input[i] * window[i];
    std::memmove(input.Data(), input.Data() + hop, sizeof(float) * (frameSize - hop));
    nspsRealFftNip(frame.Data(), spectrum.Data(), transformOrder, kNspForward);
    float* e = envelope.Data();
    TrueEnvelope(spectrum.Data(), e);

    // Bin k takes the envelope of bin k * p: the place its content had
    // before the pitch change. Above the top bin the last value holds.
    const double top = static_cast<double>(binCount - 1);
    for (uint32_t k = 0; k < binCount; ++k) {
        const double source = std::min(k * static_cast<double>(pitch), top);
        const auto below = static_cast<uint32_t>(source);
        const uint32_t above = std::min(below + 1, binCount - 1);
        const double fraction = source - below;
        const double wanted = e[below] + fraction * (static_cast<double>(e[above]) - e[below]);
        double logGain = std::clamp(wanted - e[k], -static_cast<double>(kMaxLogGain), static_cast<double>(kMaxLogGain));
        if (k >= bandTopBin) logGain = std::min(logGain, 0.0);
        const auto gain = static_cast<float>(std::exp(logGain));
        spectrum[k].re *= gain;
        spectrum[k].im *= gain;
    }
    nspsCcsFftNipOverwriting(spectrum.Data(), frame.Data(), transformOrder, kNspInverse);

    std::memmove(output.Data(), output.Data() + hop, sizeof(float) * (frameSize - hop));
    std::fill(output.Data() + frameSize - hop, output.Data() + frameSize, 0.0f);
    for (uint32_t i = 0; i < frameSize; ++i) output[i] += kOverlapGain * window[i] * frame[i];
}

}  // namespace sondrell

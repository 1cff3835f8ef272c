#include "dsp/FormantKeeper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/Resample.h"
#include "dsp/VectorKernels.h"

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
// Lowered by p, no bin below p times this frequency is taken down: it lies
// above the lowered fundamentals of voices and below their first formants.
constexpr double kUncutBelowHz = 400.0;
// Raised by p, the band below the voice's lowest harmonic holds nothing of
// it, only the frame's floor, and its envelope there falls away: moved back,
// it would lift that floor by 20 dB or more (at x2 a female voice then read
// an octave low in 7 of 10 frames). No bin below the lowest harmonic rises
// further than the harmonic itself: the lowest peak within
// kHarmonicBelowLoudest of the frame's loudest bin, looked for from
// kLowestVoiceHz up to p times kHighestLowHarmonicHz. (At 30 dB the floor's
// own peaks count: the female voice at x2 still read an octave low in 4 of
// 10 frames. Capped at 0 dB, the formant metric read 1.5 % further off.)
constexpr double kLowestVoiceHz = 60.0;
constexpr double kHighestLowHarmonicHz = 500.0;
constexpr float kHarmonicBelowLoudest = 2.3025851f;  // 20 dB, natural log of the magnitude
// Natural log of the envelope's distance below its loudest point from which
// a bin counts as empty: 70 dB (10 dB above the floor).
constexpr float kEmptyBelowPeak = 8.0590478f;
// The coarse grid's transform spans at least this many lifters.
constexpr uint32_t kLifterSpan = 8;
// Lowered, the voice's band ends where the input's average power spectrum
// (over about kBandSeconds) falls this far below its peak: 50 dB, in power.
// Above it lie only the input's own floor beyond its band and what the
// lowering's cut retiming spreads there, which the kept envelope would lift:
// it is taken down by kAboveBandLogGain, reached over kBandRamp of the edge's
// frequency.
constexpr double kBandSeconds = 1.0;
constexpr float kBandEdgeBelowPeak = 1e-5f;
constexpr double kAboveBandLogGain = -4.605170186;  // -40 dB
constexpr double kBandRamp = 0.04;
// A frame holding a click passes unchanged but for the band's cut and the
// level: its envelope's gains, and the next frames', would spread the click
// and lift what rings after it (to -27 dB around it at 16 kHz raised by 2).
// A click: an onset (OnsetDetector) in the newest hop, whose power is this
// many times that of the three hops before it (30 dB; speech's onsets rise
// less, but from digital silence).
constexpr double kClickRise = 1000.0;
// The frames keep their power, but where their gains differ from one frame
// to the next their overlap-add sums less (up to 1 dB lowered by 0.5). The
// output's level follows the input's, each hop's power compared with the
// input's a frame earlier, over about kLevelSeconds; raised by at most
// kMostLevelGain (+3 dB), never lowered.
constexpr double kLevelSeconds = 1.0;
constexpr double kMostLevelGain = 1.4125375446;
// The pitch change's resampler passes the shifted signal flat to 90 % of the
// narrower Nyquist frequency (StreamResampler) and cuts it above. The
// envelope smoothed across that cliff falls well below it, so the cliff
// must shape no gain. Raised, no bin reads the envelope above this share of
// Nyquist (read up to Nyquist, raised by 2 at 8000 Hz the band above 1.8 kHz
// went 15 to 30 dB down); lowered by p, the band ends at this share of
// p * Nyquist (at 0.98 of it, the harmonics near the band's top were raised
// by up to 7 dB, divided by the cliff's slope).
constexpr double kResampledBand = 0.9;
// A bin this far below the envelope (natural log: 20 dB) holds no partial,
// only the valley between them, leakage and what the pitch change leaves
// there: it is never raised. A chord's envelope is three peaks, and
// raised by 2 its notes read the envelope beside them, tens of dB lower;
// the frame's power put back, the bins between and below them came up by
// up to 80 dB: at 44.1 kHz all but 0.9 dB of the chord lay away from its
// notes, and the chord lost 7 dB.
constexpr double kValleyBelowEnvelope = 2.302585093;

}  // namespace

void FormantKeeper::Configure(uint32_t sampleRateHz, float pitchFactor) {
    transformOrder = FftOrder(static_cast<uint32_t>(kFrameSeconds * sampleRateHz));
    frameSize = 1u << transformOrder;
    hop = frameSize / 4;
    binCount = frameSize / 2 + 1;
    lifterLength = std::max<uint32_t>(4, static_cast<uint32_t>(std::lround(LifterSeconds(pitchFactor) * sampleRateHz)));
    lifterLength = std::min(lifterLength, frameSize / 4);
    // The coarsest grid whose transform still spans kLifterSpan lifters.
    // Lowered, the formants narrow by p and the lifter lengthens by 1/p:
    // half as many spans, but a grid of 1024 points at least (on the 8000 Hz
    // frame's coarse grid they read 1.5 % further off).
    const bool lowered = pitchFactor < 1.0f;
    const uint32_t span = lowered ? kLifterSpan / 2 : kLifterSpan;
    const uint32_t smallestGrid = lowered ? 1024 : 0;
    decimationOrder = 0;
    while (decimationOrder < 3 && (frameSize >> (decimationOrder + 1)) >= std::max(span * lifterLength, smallestGrid)) {
        ++decimationOrder;
    }
    decimation = 1u << decimationOrder;
    pitch = pitchFactor;
    position = 0;
    onsets.Configure(sampleRateHz);
    onsetInHop = false;
    hopsSinceClick = kHopsPerFrame + 1;
    // Below p * Nyquist lies all the voice there is after lowering by p, flat
    // to the resampled band's top.
    bandTopBin = pitch < 1.0f ? static_cast<uint32_t>(kResampledBand * pitch * (binCount - 1)) : binCount;
    uncutBelowBin = pitch < 1.0f ? static_cast<uint32_t>(kUncutBelowHz * pitch * frameSize / sampleRateHz) : 0;
    lowestVoiceBin = std::max<uint32_t>(1, static_cast<uint32_t>(kLowestVoiceHz * frameSize / sampleRateHz));
    highestLowHarmonicBin =
        pitch > 1.0f ? std::min(binCount - 1, static_cast<uint32_t>(kHighestLowHarmonicHz * pitch * frameSize / sampleRateHz))
                     : 0;

    if (window.Size() != frameSize) {  // kept when configured again for the same L
        window.Allocate(frameSize);
        for (uint32_t i = 0; i < frameSize; ++i) {
            window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * i / frameSize));
        }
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
    powers.Allocate(binCount);
    if (pitch < 1.0f) {
        bandPower.Allocate(binCount);
        bandDecay = static_cast<float>(std::exp(-static_cast<double>(hop) / (kBandSeconds * sampleRateHz)));
    } else {
        bandPower.Release();
    }
    levelDecay = std::exp(-static_cast<double>(hop) / (kLevelSeconds * sampleRateHz));
    levelIn = 0.0;
    levelOut = 0.0;
    levelGain = 1.0;
    coarse.Allocate(2 * (std::size_t{binCount - 1} / decimation + 1));
    nspPrepareOrder(transformOrder);
    nspPrepareOrder(transformOrder - decimationOrder);
}

void FormantKeeper::Release() {
    for (AlignedBuffer<float>* buffer :
         {&window, &input, &output, &frame, &cepstrum, &logMagnitude, &working, &envelope, &bandPower}) {
        buffer->Release();
    }
    spectrum.Release();
    powers.Release();
    coarse.Release();
    cepstrumIn.Release();
    smoothBins.Release();
    frameSize = 0;
    hop = 0;
    binCount = 0;
    position = 0;
}

void FormantKeeper::Process(float* samples, uint32_t count) {
    // In runs up to the end of the hop: each run's input kept, then its
    // output given.
    const uint32_t fill = frameSize - hop;
    uint32_t i = 0;
    while (i < count) {
        const uint32_t run = std::min(count - i, hop - position);
        std::memcpy(input.Data() + fill + position, samples + i, sizeof(float) * run);
        if (onsets.Feed(samples + i, run, nullptr) < run) onsetInHop = true;
        std::memcpy(samples + i, output.Data() + position, sizeof(float) * run);
        position += run;
        i += run;
        if (position == hop) {
            ProcessFrame();
            position = 0;
        }
    }
}

void FormantKeeper::Lifter(const float* logValues, float* smooth) {
    // The log spectrum is real and even, so is its cepstrum; keeping the low
    // quefrencies (both ends of the cepstrum) smooths it. On the coarse grid
    // (every D-th bin) the cepstrum is the same for the first L/(2D)
    // quefrencies, the lifter's among them.
    const uint32_t size = frameSize / decimation;
    const uint32_t count = size / 2 + 1;
    const int32_t order = transformOrder - decimationOrder;
    for (uint32_t k = 0; k < count; ++k) cepstrumIn[k] = SCplx{logValues[k], 0.0f};
    nspsCcsFftNipOverwriting(cepstrumIn.Data(), cepstrum.Data(), order, kNspInverse);
    float* c = cepstrum.Data();
    std::fill(c + lifterLength, c + size - lifterLength + 1, 0.0f);
    nspsRealFftNip(c, smoothBins.Data(), order, kNspForward);
    for (uint32_t k = 0; k < count; ++k) smooth[k] = smoothBins[k].re;
}

void FormantKeeper::TrueEnvelope(const SCplx* bins, float* logEnvelope) {
    // The floor sits 80 dB below the frame's loudest bin, and above the voice's
    // band (p < 1) the level of its top holds: a cliff of a hundred dB or more
    // would ripple through the smoothed envelope of the whole band.
    // In powers (log |X| = log |X|^2 / 2), the squares in double precision.
    double* power = powers.Data();
    double loudest = 0.0;
    for (uint32_t k = 0; k < binCount; ++k) {
        power[k] = static_cast<double>(bins[k].re) * bins[k].re + static_cast<double>(bins[k].im) * bins[k].im;
        loudest = std::max(loudest, power[k]);
    }
    const double floorMagnitude = std::max(std::sqrt(loudest) * kFloorBelowPeak, static_cast<double>(kMagnitudeFloor));
    const double floor = floorMagnitude * floorMagnitude;
    const uint32_t top = std::min(bandTopBin, binCount);
    HalfLogKernel(power, floor, logMagnitude.Data(), top);
    for (uint32_t k = top; k < binCount; ++k) logMagnitude[k] = top > 0 ? logMagnitude[top - 1] : 0.0f;
    // The envelope is smooth over far more bins than D: it is refined on
    // the coarse grid of the D-bin maxima (which keep every harmonic's peak)
    // and laid back onto the bins by linear interpolation.
    const uint32_t d = decimation;
    const uint32_t coarseCount = (binCount - 1) / d + 1;
    float* peaks = coarse.Data();
    float* smooth = d == 1 ? logEnvelope : coarse.Data() + coarseCount;
    if (d == 1) {
        peaks = logMagnitude.Data();
    } else {
        for (uint32_t j = 0; j < coarseCount; ++j) {
            const uint32_t from = j * d >= d / 2 ? j * d - d / 2 : 0;
            const uint32_t to = std::min(j * d + d / 2, binCount);
            float highest = logMagnitude[from];
            for (uint32_t k = from + 1; k < to; ++k) highest = std::max(highest, logMagnitude[k]);
            peaks[j] = highest;
        }
    }
    Lifter(peaks, smooth);
    for (uint32_t pass = 0; pass < kEnvelopePasses; ++pass) {
        for (uint32_t j = 0; j < coarseCount; ++j) working[j] = std::max(peaks[j], smooth[j]);
        Lifter(working.Data(), smooth);
    }
    if (d == 1) return;
    for (uint32_t k = 0; k < binCount; ++k) {
        const uint32_t j = std::min(k >> decimationOrder, coarseCount - 2);  // k / D, without a division
        const float fraction = static_cast<float>(k - j * d) / static_cast<float>(d);
        logEnvelope[k] = smooth[j] + fraction * (smooth[j + 1] - smooth[j]);
    }
}

uint32_t FormantKeeper::LowestHarmonicBin() const {
    if (highestLowHarmonicBin == 0) return 0;
    const float* m = logMagnitude.Data();
    float loudest = m[0];
    for (uint32_t k = 1; k < binCount; ++k) loudest = std::max(loudest, m[k]);
    const float least = loudest - kHarmonicBelowLoudest;
    for (uint32_t k = lowestVoiceBin; k < highestLowHarmonicBin; ++k) {
        if (m[k] >= least && m[k] >= m[k - 1] && m[k] >= m[k + 1]) return k;
    }
    return 0;  // no voiced harmonic low enough: nothing to keep clear
}

uint32_t FormantKeeper::TrackBandEdge() {
    // Lowered only; bins from the edge up are taken down.
    if (bandPower.Size() != binCount) return binCount;
    float loudest = 0.0f;
    for (uint32_t k = 0; k < binCount; ++k) {
        const float power = spectrum[k].re * spectrum[k].re + spectrum[k].im * spectrum[k].im;
        bandPower[k] = bandDecay * bandPower[k] + power;
        loudest = std::max(loudest, bandPower[k]);
    }
    const float floor = loudest * kBandEdgeBelowPeak;
    uint32_t edge = binCount;
    while (edge > 1 && bandPower[edge - 1] < floor) --edge;
    return edge;
}

void FormantKeeper::ProcessFrame() {
    // One test for the whole frame, not a branch per sample (so it vectorises).
    uint32_t sounding = 0;
    for (uint32_t i = 0; i < frameSize; ++i) {
        frame[i] = input[i] * window[i];
        sounding |= static_cast<uint32_t>(input[i] != 0.0f);
    }
    const bool silent = sounding == 0;
    // The frames holding a click: this one and the three after it.
    if (onsetInHop) {
        const double before = SumOfSquares(input.Data(), frameSize - hop);
        const double newest = SumOfSquares(input.Data() + frameSize - hop, hop);
        if (newest > kClickRise * before) hopsSinceClick = 0;
    }
    onsetInHop = false;
    hopsSinceClick = std::min(hopsSinceClick + 1, kHopsPerFrame + 1);
    const bool holdsClick = hopsSinceClick <= kHopsPerFrame;
    // The oldest hop of the frame: the input of the output hop this frame completes.
    const double hopIn = SumOfSquares(input.Data(), hop);
    std::memmove(input.Data(), input.Data() + hop, sizeof(float) * (frameSize - hop));
    std::memmove(output.Data(), output.Data() + hop, sizeof(float) * (frameSize - hop));
    std::fill(output.Data() + frameSize - hop, output.Data() + frameSize, 0.0f);
    // A silent frame adds nothing (every gain multiplies zeros): the
    // silence a stream starts with, its priming among it, costs no transform.
    if (silent) return;
    nspsRealFftNip(frame.Data(), spectrum.Data(), transformOrder, kNspForward);
    float* e = envelope.Data();
    TrueEnvelope(spectrum.Data(), e);
    const uint32_t edge = TrackBandEdge();
    const double rampBins = std::max(1.0, kBandRamp * edge);

    // Bins this far below the loudest hold no voice (the band above a
    // lowered voice, the resampler's floor): they are never raised.
    float loudest = e[0];
    for (uint32_t k = 1; k < binCount; ++k) loudest = std::max(loudest, e[k]);
    const float emptyBelow = loudest - kEmptyBelowPeak;
    const uint32_t lowestHarmonic = LowestHarmonicBin();
    // Bin k takes the envelope of bin k * p: the place its content had
    // before the pitch change. Above the top bin (raised, the resampled
    // band's) the last value holds.
    const double top = static_cast<double>(binCount - 1) * (pitch > 1.0f ? kResampledBand : 1.0);
    double* logGains = powers.Data();
    for (uint32_t k = 0; k < binCount; ++k) {
        const double source = std::min(k * static_cast<double>(pitch), top);
        const auto below = static_cast<uint32_t>(source);
        const uint32_t above = std::min(below + 1, binCount - 1);
        const double fraction = source - below;
        const double wanted = e[below] + fraction * (static_cast<double>(e[above]) - e[below]);
        double logGain = holdsClick ? 0.0 : std::clamp(wanted - e[k], -static_cast<double>(kMaxLogGain), static_cast<double>(kMaxLogGain));
        if (k >= bandTopBin || e[k] < emptyBelow || logMagnitude[k] < e[k] - kValleyBelowEnvelope) {
            logGain = std::min(logGain, 0.0);
        }
        // Lowered, a fundamental reads the envelope at p times itself, below
        // the lowest harmonic, where nothing shapes it: taken down by tens of
        // dB there, the voice reads an octave up. Below uncutBelowBin nothing is
        // taken down.
        if (k < uncutBelowBin) logGain = std::max(logGain, 0.0);
        if (k >= edge) logGain = std::min(logGain, kAboveBandLogGain * std::min(1.0, (k - edge) / rampBins));
        logGains[k] = logGain;
    }
    // Below the lowest harmonic, nothing rises further than that harmonic
    // does (or than 0 dB where it falls).
    const double lowestCap = std::max(0.0, logGains[lowestHarmonic]);
    for (uint32_t j = 0; j < lowestHarmonic; ++j) logGains[j] = std::min(logGains[j], lowestCap);
    // The gains, float(exp) of each, in vectors (the true envelope's scratch
    // is free again).
    float* gains = working.Data();
    ExpToFloatKernel(logGains, gains, binCount);
    // The frame's power before and after the gains, in two chains each;
    // bins 0 and L/2 count once, the others twice (their mirror images).
    auto binPower = [&](uint32_t k) {
        return static_cast<double>(spectrum[k].re) * spectrum[k].re + static_cast<double>(spectrum[k].im) * spectrum[k].im;
    };
    double before[2] = {0.0, 0.0}, after[2] = {0.0, 0.0};
    uint32_t k = 0;
    for (; k + 2 <= binCount; k += 2) {
        const double even = binPower(k), odd = binPower(k + 1);
        before[0] += even;
        before[1] += odd;
        after[0] += even * gains[k] * gains[k];
        after[1] += odd * gains[k + 1] * gains[k + 1];
    }
    for (; k < binCount; ++k) {
        before[0] += binPower(k);
        after[0] += binPower(k) * gains[k] * gains[k];
    }
    const uint32_t last = binCount - 1;
    const double powerBefore = 2.0 * (before[0] + before[1]) - binPower(0) - binPower(last);
    const double powerAfter = 2.0 * (after[0] + after[1]) - binPower(0) * gains[0] * gains[0] -
                              binPower(last) * gains[last] * gains[last];
    // The frame keeps its power: moving the envelope back changes how much
    // of it lies under the formants (up to +3 dB on a female voice lowered).
    const float level = powerAfter > 0.0 ? static_cast<float>(levelGain * std::sqrt(powerBefore / powerAfter)) : 1.0f;
    for (k = 0; k < binCount; ++k) {
        const float gain = gains[k] * level;
        spectrum[k].re *= gain;
        spectrum[k].im *= gain;
    }
    nspsCcsFftNipOverwriting(spectrum.Data(), frame.Data(), transformOrder, kNspInverse);
    for (uint32_t i = 0; i < frameSize; ++i) output[i] += kOverlapGain * window[i] * frame[i];
    FollowLevel(hopIn);
}

void FormantKeeper::FollowLevel(double hopIn) {
    // The completed hop's power without the level's gain (which changes
    // slowly: the frames in it had nearly the same).
    const double hopOut = SumOfSquares(output.Data(), hop);
    levelIn = levelDecay * levelIn + hopIn;
    levelOut = levelDecay * levelOut + hopOut / (levelGain * levelGain);
    if (levelOut > 0.0) levelGain = std::clamp(std::sqrt(levelIn / levelOut), 1.0, kMostLevelGain);
}

}  // namespace sondrell

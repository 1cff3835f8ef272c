#include "dsp/FormantKeeper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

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

// Pairs and quads in vector registers (SSE2 on x86): the same IEEE operations
// lane by lane as the element-wise forms, so the results are the same.
typedef double Pair __attribute__((vector_size(16)));
typedef float Quad __attribute__((vector_size(16)));
typedef int32_t QuadIndex __attribute__((vector_size(16)));

// The largest of x[0..n), n >= 1, none of them NaN (the order of the
// comparisons does not change which value is largest), in vectors V of T.
template <typename T, typename V>
T LargestIn(const T* x, uint32_t n) {
    constexpr uint32_t lanes = sizeof(V) / sizeof(T);
    uint32_t i = 0;
    T largest = x[0];
    if (n >= lanes) {
        V most;
        std::memcpy(&most, x, sizeof(most));
        for (i = lanes; i + lanes <= n; i += lanes) {
            V v;
            std::memcpy(&v, x + i, sizeof(v));
            most = most < v ? v : most;
        }
        for (uint32_t lane = 0; lane < lanes; ++lane) largest = std::max(largest, most[lane]);
    }
    for (; i < n; ++i) largest = std::max(largest, x[i]);
    return largest;
}
float Largest(const float* x, uint32_t n) { return LargestIn<float, Quad>(x, n); }

// power[k] = |bins[k]|^2 as floats, a quad of floats (two bins) at a time.
void BinPowers(const SCplx* bins, float* power, uint32_t n) {
    uint32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        Quad a, b;
        std::memcpy(&a, bins + k, sizeof(a));
        std::memcpy(&b, bins + k + 2, sizeof(b));
        const Quad re = __builtin_shuffle(a, b, QuadIndex{0, 2, 4, 6});
        const Quad im = __builtin_shuffle(a, b, QuadIndex{1, 3, 5, 7});
        const Quad sum = re * re + im * im;
        std::memcpy(power + k, &sum, sizeof(sum));
    }
    for (; k < n; ++k) power[k] = bins[k].re * bins[k].re + bins[k].im * bins[k].im;
}

// The real transform Y of a real sequence of length 2h from the complex
// transform Z of its pairs (x[2i], x[2i + 1]) (h values and Z[h] = Z[0]):
// Y[m] = (Z[m] + conj Z[h - m]) / 2 + e^(-i t) (Z[m] - conj Z[h - m]) / 2i,
// t = pi m / h (cosines and sines of t given, m = 0..h + 3), for m < count
// <= h + 1; and back, Z from Y. In quads of four
// m, Z[h - m] read backwards: a, b the real and imaginary parts of Z[m..m+3],
// c, d those of Z[h - m .. h - m - 3].
struct Mirrored {
    Quad a, b, c, d;
};
Mirrored LoadMirrored(const SCplx* z, uint32_t m, uint32_t h) {
    Quad lowA, highA, lowB, highB;
    std::memcpy(&lowA, z + m, sizeof(lowA));
    std::memcpy(&highA, z + m + 2, sizeof(highA));
    std::memcpy(&lowB, z + h - m - 1, sizeof(lowB));   // Z[h - m - 1], Z[h - m]
    std::memcpy(&highB, z + h - m - 3, sizeof(highB));  // Z[h - m - 3], Z[h - m - 2]
    return {__builtin_shuffle(lowA, highA, QuadIndex{0, 2, 4, 6}), __builtin_shuffle(lowA, highA, QuadIndex{1, 3, 5, 7}),
            __builtin_shuffle(lowB, highB, QuadIndex{2, 0, 6, 4}), __builtin_shuffle(lowB, highB, QuadIndex{3, 1, 7, 5})};
}

// Y[m], m < count, given to store(m, real quad, imaginary quad) four at a
// time and store(m, real, imaginary) one at a time.
template <typename StoreQuad, typename StoreOne>
void SplitForward(const SCplx* z, uint32_t h, const float* cosines, const float* sines, uint32_t count,
                  StoreQuad storeQuad, StoreOne storeOne) {
    uint32_t m = 0;
    for (; m + 3 <= h && m < count; m += 4) {
        const Mirrored v = LoadMirrored(z, m, h);
        Quad cosine, sine;
        std::memcpy(&cosine, cosines + m, sizeof(cosine));
        std::memcpy(&sine, sines + m, sizeof(sine));
        const Quad sumRe = v.a + v.c, differenceRe = v.a - v.c, sumIm = v.b + v.d, differenceIm = v.b - v.d;
        storeQuad(m, 0.5f * (sumRe + cosine * sumIm - sine * differenceRe),
                  0.5f * (differenceIm - cosine * differenceRe - sine * sumIm));
    }
    for (; m < count; ++m) {
        const float a = z[m].re, b = z[m].im, c = z[h - m].re, d = z[h - m].im;
        storeOne(m, 0.5f * ((a + c) + cosines[m] * (b + d) - sines[m] * (a - c)),
                 0.5f * ((b - d) - cosines[m] * (a - c) - sines[m] * (b + d)));
    }
}

// Z[m], m < h, from Y[0..h] (the imaginary parts of Y[0] and Y[h] taken as
// 0), each times 2 scale: Z[m] = ((Y[m] + conj Y[h - m]) +
// i e^(i t) (Y[m] - conj Y[h - m])) scale.
void SplitInverse(const SCplx* y, uint32_t h, const float* cosines, const float* sines, float scale, SCplx* z) {
    const float a0 = y[0].re, c0 = y[h].re;
    uint32_t m = 0;
    for (; m + 4 <= h; m += 4) {
        Mirrored v = LoadMirrored(y, m, h);
        if (m == 0) {
            v.b[0] = 0.0f;
            v.d[0] = 0.0f;
        }
        Quad cosine, sine;
        std::memcpy(&cosine, cosines + m, sizeof(cosine));
        std::memcpy(&sine, sines + m, sizeof(sine));
        const Quad sumRe = v.a + v.c, differenceRe = v.a - v.c, sumIm = v.b + v.d, differenceIm = v.b - v.d;
        const Quad re = scale * (sumRe - sine * differenceRe - cosine * sumIm);
        const Quad im = scale * (differenceIm + cosine * differenceRe - sine * sumIm);
        const Quad first = __builtin_shuffle(re, im, QuadIndex{0, 4, 1, 5});
        const Quad second = __builtin_shuffle(re, im, QuadIndex{2, 6, 3, 7});
        std::memcpy(z + m, &first, sizeof(first));
        std::memcpy(z + m + 2, &second, sizeof(second));
    }
    for (; m < h; ++m) {
        const float a = m == 0 ? a0 : y[m].re, b = m == 0 ? 0.0f : y[m].im;
        const float c = m == 0 ? c0 : y[h - m].re, d = m == 0 ? 0.0f : y[h - m].im;
        z[m].re = scale * ((a + c) - sines[m] * (a - c) - cosines[m] * (b + d));
        z[m].im = scale * ((b - d) + cosines[m] * (a - c) - sines[m] * (b + d));
    }
}

// to[k] = f(from[k]) for k < n, four at a time, the last quad padded with
// zeros (in place when from == to).
template <typename Function>
void MapQuads(const float* from, float* to, uint32_t n, Function f) {
    uint32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        Quad v;
        std::memcpy(&v, from + k, sizeof(v));
        v = f(v);
        std::memcpy(to + k, &v, sizeof(v));
    }
    if (k < n) {
        Quad v = {};
        for (uint32_t i = k; i < n; ++i) v[i - k] = from[i];
        v = f(v);
        for (uint32_t i = k; i < n; ++i) to[i] = v[i - k];
    }
}

// out[k] = log sqrt(max(power[k], floor)), floor a normal float, powers
// finite, four at a time: x = m 2^e with m in [sqrt(1/2), sqrt(2)), log m =
// 2 atanh z, z = (m - 1) / (m + 1), its series to z^9 (|z| <= 0.172), e ln 2
// in two parts. Within float rounding of the double logarithm.
void HalfLogs(const float* power, float floor, float* out, uint32_t n) {
    auto halfLog = [floor](Quad x) {
        x = x < floor ? Quad{} + floor : x;
        const QuadIndex bits = (QuadIndex)x;
        const QuadIndex exponent = (bits - 0x3F3504F3) >> 23;  // from the bits above sqrt(1/2)
        const Quad m = (Quad)(bits - exponent * (1 << 23));
        const Quad z = (m - 1.0f) / (m + 1.0f), z2 = z * z;
        const Quad series = 1.0f + z2 * (1.0f / 3 + z2 * (1.0f / 5 + z2 * (1.0f / 7 + z2 * (1.0f / 9))));
        const Quad e = __builtin_convertvector(exponent, Quad);
        return 0.5f * ((e * -2.12194440e-4f + 2.0f * z * series) + e * 0.693359375f);
    };
    MapQuads(power, out, n, halfLog);
}

// e^x in place for |x| <= 8 (the gains' logarithms lie within 4.61 of 0),
// four at a time: 2^n e^r, n the nearest whole number to x / ln 2, r = x -
// n ln 2 (ln 2 in two parts) in [-ln 2 / 2, ln 2 / 2], e^r a polynomial of
// degree 7. Within an ulp of float(exp(x)) (every float in [-4.62, 4.62]).
void ExpInPlace(float* x, uint32_t n) {
    auto exp = [](Quad v) {
        constexpr float kRound = 12582912.0f;  // 1.5 2^23: adding it rounds to whole numbers
        const Quad shifted = v * 1.44269504f + kRound;
        const Quad whole = shifted - kRound;
        const Quad r = (v - whole * 0.693359375f) - whole * -2.12194440e-4f;
        Quad p = 1.9875691500e-4f * r + 1.3981999507e-3f;
        p = p * r + 8.3334519073e-3f;
        p = p * r + 4.1665795894e-2f;
        p = p * r + 1.6666665459e-1f;
        p = p * r + 5.0000001201e-1f;
        p = p * (r * r) + r + 1.0f;
        // n sits in shifted's low mantissa bits: 2^n from them.
        const QuadIndex scale = ((QuadIndex)shifted - 0x4B400000) * (1 << 23) + 0x3F800000;
        return p * (Quad)scale;
    };
    MapQuads(x, x, n, exp);
}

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
    // Below p * Nyquist lies all the voice there is after lowering by p.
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
    cepstrum.Allocate(binCount);
    logMagnitude.Allocate(binCount);
    working.Allocate(binCount);
    envelope.Allocate(binCount);
    refined.Allocate(binCount);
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
    // Where bin k's envelope is read: bin k p, up to the top bin (raised, the
    // resampled band's).
    // Kept when configured again for the same L and p, as are the tables
    // below for the same L: a stream opened again computes none of them.
    if (sourceBin.Size() != binCount || sourcePitch != pitch) {
        sourceBin.Allocate(binCount);
        sourceFraction.Allocate(binCount);
        const double topBin = static_cast<double>(binCount - 1) * (pitch > 1.0f ? kResampledBand : 1.0);
        for (uint32_t k = 0; k < binCount; ++k) {
            const double source = std::min(k * static_cast<double>(pitch), topBin);
            sourceBin[k] = static_cast<uint32_t>(source);
            sourceFraction[k] = static_cast<float>(source - sourceBin[k]);
        }
        sourcePitch = pitch;
    }
    // The smoothing's transforms: real ones of half the coarse grid's length,
    // as complex ones of a quarter.
    evenOrder = transformOrder - decimationOrder - 1;
    const uint32_t half = frameSize / decimation / 2;
    evenInput.Allocate(half);
    smoothBins.Allocate(half / 2 + 1);
    splitReal.Allocate(half / 2 + 4);
    splitImaginary.Allocate(half / 2 + 4);
    evenTwiddles.Make(half / 2);
    // The frame's real transforms, as complex ones of half its length.
    frameTwiddles.Make(frameSize / 2);
    frameHalves.Allocate(frameSize / 2 + 1);
    oddSums.Allocate(half / 2);
    oddValues.Allocate(half / 2);
    if (evenSines.Size() != half / 2 + 1) {
        evenSines.Allocate(half / 2 + 1);
        evenCosines.Allocate(half / 2 + 1);
        for (uint32_t j = 0; j <= half / 2; ++j) {
            evenSines[j] = static_cast<float>(2.0 * std::sin(kPi * j / half));
            evenCosines[j] = static_cast<float>(std::cos(kPi * j / half));
        }
    }
    nspPrepareOrder(transformOrder);
    nspPrepareOrder(evenOrder - 1);
    nspPrepareOrder(transformOrder - 1);
}

void FormantKeeper::SplitTwiddles::Make(uint32_t h) {
    if (cosines.Size() == std::size_t{h} + 4) return;  // made for this h already
    cosines.Allocate(h + 4);
    sines.Allocate(h + 4);
    for (uint32_t m = 0; m <= h + 3; ++m) {
        cosines[m] = static_cast<float>(std::cos(kPi * m / h));
        sines[m] = m == h ? 0.0f : static_cast<float>(std::sin(kPi * m / h));
    }
}

void FormantKeeper::Release() {
    for (AlignedBuffer<float>* buffer :
         {&window, &input, &output, &frame, &cepstrum, &logMagnitude, &working, &envelope, &refined, &bandPower, &evenInput,
          &evenSines, &evenCosines, &oddValues, &splitReal, &splitImaginary}) {
        buffer->Release();
    }
    spectrum.Release();
    powers.Release();
    oddSums.Release();
    sourceBin.Release();
    sourceFraction.Release();
    coarse.Release();
    smoothBins.Release();
    frameHalves.Release();
    for (SplitTwiddles* twiddles : {&evenTwiddles, &frameTwiddles}) {
        twiddles->cosines.Release();
        twiddles->sines.Release();
    }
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

void FormantKeeper::EvenTransform(const float* x, const float* bound, uint32_t nonzero, float* result, uint32_t needed) {
    // result[k] = x[0] + (-1)^k x[n] + 2 sum x[j] cos(pi j k / n), j = 1..n-1:
    // the transform of the real, even sequence of length 2n that x begins, by
    // one real transform of length n. Its input y[j] = x[j] + x[n-j] -
    // 2 sin(pi j / n) (x[j] - x[n-j]) holds the even outputs in the real parts
    // of its transform and the steps between the odd ones in the imaginary
    // parts (sin a sin b = (cos(a - b) - cos(a + b)) / 2); the first odd
    // output is summed directly, the others follow in double precision.
    const uint32_t n = frameSize / decimation / 2;
    const uint32_t h = n / 2;
    float* y = evenInput.Data();
    SCplx* bins = smoothBins.Data();
    const float* sines = evenSines.Data();
    const float* cosines = evenCosines.Data();
    // x[j] = 0 from nonzero up to n: y[j] and y[n - j] hold only x[j] for
    // j < nonzero, nothing between. With a bound, x[j] is max(x[j], bound[j]).
    auto at = [&](uint32_t j) { return j < nonzero ? (bound != nullptr ? std::max(x[j], bound[j]) : x[j]) : 0.0f; };
    auto quadAt = [&](uint32_t j) {
        Quad q;
        std::memcpy(&q, x + j, sizeof(q));
        if (bound != nullptr) {
            Quad b;
            std::memcpy(&b, bound + j, sizeof(b));
            q = q < b ? b : q;
        }
        return q;
    };
    const uint32_t full = nonzero > h ? h : nonzero - 1;
    y[0] = at(0) + at(n);
    // Four j at a time, their mirror images n - j reversed in a quad; the
    // first odd output in four chains, the lanes of two pairs.
    const QuadIndex reversed = {3, 2, 1, 0};
    Pair chains[2] = {};
    uint32_t j = 1;
    for (; j + 3 <= full; j += 4) {
        const Quad low = quadAt(j);
        Quad high;
        if (n - j < nonzero) {
            high = __builtin_shuffle(quadAt(n - j - 3), reversed);
        } else if (n - j - 3 >= nonzero) {
            high = Quad{};
        } else {
            high = Quad{at(n - j), at(n - j - 1), at(n - j - 2), at(n - j - 3)};
        }
        Quad sine, cosine;
        std::memcpy(&sine, sines + j, sizeof(sine));
        std::memcpy(&cosine, cosines + j, sizeof(cosine));
        const Quad sum = low + high, difference = low - high;
        const Quad weighted = sine * difference;
        const Quad lower = sum - weighted, upper = __builtin_shuffle(sum + weighted, reversed);
        std::memcpy(y + j, &lower, sizeof(lower));
        std::memcpy(y + n - j - 3, &upper, sizeof(upper));
        chains[0] += Pair{cosine[0], cosine[1]} * Pair{difference[0], difference[1]};
        chains[1] += Pair{cosine[2], cosine[3]} * Pair{difference[2], difference[3]};
    }
    double firstOdd = (chains[0][0] + chains[0][1]) + (chains[1][0] + chains[1][1]);
    for (; j <= full; ++j) {
        const float own = at(j), high = at(n - j), sum = own + high, difference = own - high;
        const float weighted = sines[j] * difference;
        y[j] = sum - weighted;
        y[n - j] = sum + weighted;
        firstOdd += static_cast<double>(cosines[j]) * difference;
    }
    if (full < h) std::fill(y + full + 1, y + n - full, 0.0f);
    firstOdd = 2.0 * firstOdd + (static_cast<double>(at(0)) - at(n));
    // y's real transform Y from the complex one Z of its pairs (y[2i],
    // y[2i + 1]), h values: Y[m] = (Z[m] + conj Z[h - m]) / 2 +
    // e^(-2 pi i m / n) (Z[m] - conj Z[h - m]) / 2i, Z[h] = Z[0]; in quads
    // of four m, Z[h - m] read backwards.
    nspcFftNip(reinterpret_cast<const SCplx*>(y), bins, evenOrder - 1, kNspForward);
    bins[h] = bins[0];
    float* re = splitReal.Data();
    float* im = splitImaginary.Data();
    // Only the outputs below needed.
    const uint32_t evenCount = std::min(h + 1, (needed + 1) / 2);
    const uint32_t oddCount = std::min(h, needed / 2);
    SplitForward(
        bins, h, evenTwiddles.cosines.Data(), evenTwiddles.sines.Data(), std::max(evenCount, oddCount),
        [&](uint32_t m, const Quad& real, const Quad& imaginary) {
            std::memcpy(re + m, &real, sizeof(real));
            std::memcpy(im + m, &imaginary, sizeof(imaginary));
        },
        [&](uint32_t m, float real, float imaginary) {
            re[m] = real;
            im[m] = imaginary;
        });
    // Odd output 2m + 1 is the first less the imaginary parts of bins 1..m:
    // running sums over kBlocks blocks at once, two terms a step in a pair,
    // each block then shifted by the blocks' totals before it.
    double* sums = oddSums.Data();
    float* odd = oddValues.Data();
    const uint32_t terms = oddCount > 0 ? oddCount - 1 : 0;
    const uint32_t block = terms / (2 * kBlocks) * 2;
    Pair carry[kBlocks] = {};
    for (uint32_t t = 0; t < block; t += 2) {
        for (uint32_t c = 0; c < kBlocks; ++c) {
            const uint32_t i = 1 + c * block + t;
            const Pair next = carry[c] + Pair{im[i], im[i] + im[i + 1]};
            sums[i] = next[0];
            sums[i + 1] = next[1];
            carry[c] = Pair{next[1], next[1]};
        }
    }
    odd[0] = static_cast<float>(firstOdd);
    double shift = 0.0;
    for (uint32_t c = 0; c < kBlocks; ++c) {
        const uint32_t from = 1 + c * block;
        for (uint32_t i = from; i < from + block; ++i) odd[i] = static_cast<float>(firstOdd - (shift + sums[i]));
        shift += carry[c][0];
    }
    for (uint32_t i = 1 + kBlocks * block; i < oddCount; ++i) {
        shift += im[i];
        odd[i] = static_cast<float>(firstOdd - shift);
    }
    // Even and odd outputs interleaved, four of each a step.
    uint32_t m = 0;
    for (; m + 4 <= oddCount; m += 4) {
        Quad evens, odds;
        std::memcpy(&evens, re + m, sizeof(evens));
        std::memcpy(&odds, odd + m, sizeof(odds));
        const Quad first = __builtin_shuffle(evens, odds, QuadIndex{0, 4, 1, 5});
        const Quad second = __builtin_shuffle(evens, odds, QuadIndex{2, 6, 3, 7});
        std::memcpy(result + 2 * m, &first, sizeof(first));
        std::memcpy(result + 2 * m + 4, &second, sizeof(second));
    }
    for (; m < evenCount; ++m) {
        result[2 * m] = re[m];
        if (m < oddCount) result[2 * m + 1] = odd[m];
    }
}

void FormantKeeper::Lifter(const float* logValues, const float* bound, float* smooth) {
    // The log spectrum is real and even, so is its cepstrum; keeping the low
    // quefrencies (both ends of the cepstrum) smooths it. On the coarse grid
    // (every D-th bin) the cepstrum is the same for the first L/(2D)
    // quefrencies, the lifter's among them. The transform of a real, even
    // sequence is real and even and the same both ways but for the scale.
    const uint32_t size = frameSize / decimation;
    const uint32_t count = size / 2 + 1;
    float* c = cepstrum.Data();
    EvenTransform(logValues, bound, count, c, lifterLength);
    const float scale = 1.0f / static_cast<float>(size);
    for (uint32_t n = 0; n < lifterLength; ++n) c[n] *= scale;
    EvenTransform(c, nullptr, lifterLength, smooth, count);
}

void FormantKeeper::TrueEnvelope(const SCplx* bins, float* logEnvelope) {
    // The floor sits 80 dB below the frame's loudest bin, and above the voice's
    // band (p < 1) the level of its top holds: a cliff of a hundred dB or more
    // would ripple through the smoothed envelope of the whole band.
    // In powers (log |X| = log |X|^2 / 2), the floor a normal float.
    float* power = powers.Data();
    BinPowers(bins, power, binCount);
    const double loudest = std::max(0.0f, Largest(power, binCount));
    const double floorMagnitude = std::max(std::sqrt(loudest) * kFloorBelowPeak, static_cast<double>(kMagnitudeFloor));
    const float floor = std::max(static_cast<float>(floorMagnitude * floorMagnitude), std::numeric_limits<float>::min());
    const uint32_t top = std::min(bandTopBin, binCount);
    for (uint32_t k = top; k < binCount; ++k) power[k] = top > 0 ? power[top - 1] : floor;
    // The envelope is smooth over far more bins than D: it is refined on
    // the coarse grid of the D-bin maxima (which keep every harmonic's peak)
    // and laid back onto the bins by linear interpolation.
    const uint32_t d = decimation;
    const uint32_t coarseCount = (binCount - 1) / d + 1;
    float* peaks = coarse.Data();
    float* smooth = d == 1 ? logEnvelope : coarse.Data() + coarseCount;
    if (d == 1) {
        peaks = logMagnitude.Data();
        HalfLogs(power, floor, peaks, binCount);
    } else {
        // Every bin's own level (the gains' rules read it), and point j the
        // largest level of the bins within D/2 of j D (the last point's run
        // ends at the top bin): the logarithm keeps the powers' order.
        float* level = logMagnitude.Data();
        HalfLogs(power, floor, level, binCount);
        const uint32_t half = d / 2;
        const uint32_t last = coarseCount - 1;
        uint32_t j = 1;
        if (d == 2) {  // bins 2j - 1 and 2j, four points a step
            for (; j + 4 <= last; j += 4) {
                Quad a, b;
                std::memcpy(&a, level + 2 * j - 1, sizeof(a));
                std::memcpy(&b, level + 2 * j + 3, sizeof(b));
                const Quad below = __builtin_shuffle(a, b, QuadIndex{0, 2, 4, 6});
                const Quad at = __builtin_shuffle(a, b, QuadIndex{1, 3, 5, 7});
                const Quad most = below < at ? at : below;
                std::memcpy(peaks + j, &most, sizeof(most));
            }
        }
        for (; j < last; ++j) peaks[j] = Largest(level + j * d - half, d);
        peaks[0] = Largest(level, half);
        peaks[last] = Largest(level + last * d - half, binCount - (last * d - half));
    }
    Lifter(peaks, nullptr, smooth);
    float* next = refined.Data();
    for (uint32_t pass = 0; pass < kEnvelopePasses; ++pass) {
        Lifter(peaks, smooth, next);  // of max(peaks, smooth)
        for (uint32_t j = 0; j < coarseCount; ++j) smooth[j] += kRelaxation * (next[j] - smooth[j]);
    }
    if (d == 1) return;
    // Bins j D .. j D + D - 1 between points j and j + 1; the top bin is
    // point coarseCount - 1 itself (fraction 1 from the point below).
    // D = 4: the four bins of a point in one quad; D = 2: two points' bins.
    uint32_t done = 0;
    if (d == 4) {
        const Quad fractions = {0.0f, 0.25f, 0.5f, 0.75f};
        for (; done + 1 < coarseCount; ++done) {
            const Quad out = smooth[done] + fractions * (smooth[done + 1] - smooth[done]);
            std::memcpy(logEnvelope + 4 * done, &out, sizeof(out));
        }
    } else if (d == 2) {
        for (; done + 5 <= coarseCount; done += 4) {
            Quad a, b;
            std::memcpy(&a, smooth + done, sizeof(a));
            std::memcpy(&b, smooth + done + 1, sizeof(b));
            const Quad step = b - a;
            const Quad at = a + 0.0f * step, half = a + 0.5f * step;
            const Quad first = __builtin_shuffle(at, half, QuadIndex{0, 4, 1, 5});
            const Quad second = __builtin_shuffle(at, half, QuadIndex{2, 6, 3, 7});
            std::memcpy(logEnvelope + 2 * done, &first, sizeof(first));
            std::memcpy(logEnvelope + 2 * done + 4, &second, sizeof(second));
        }
    }
    for (uint32_t offset = 0; offset < d; ++offset) {
        const float fraction = static_cast<float>(offset) / static_cast<float>(d);
        float* out = logEnvelope + offset;
        for (uint32_t j = done; j + 1 < coarseCount; ++j) out[j * d] = smooth[j] + fraction * (smooth[j + 1] - smooth[j]);
    }
    const uint32_t topPoint = coarseCount - 2;
    logEnvelope[binCount - 1] = smooth[topPoint] + 1.0f * (smooth[topPoint + 1] - smooth[topPoint]);
}

uint32_t FormantKeeper::LowestHarmonicBin() const {
    if (highestLowHarmonicBin == 0) return 0;
    const float* m = logMagnitude.Data();
    const float least = Largest(m, binCount) - kHarmonicBelowLoudest;
    for (uint32_t k = lowestVoiceBin; k < highestLowHarmonicBin; ++k) {
        if (m[k] >= least && m[k] >= m[k - 1] && m[k] >= m[k + 1]) return k;
    }
    return 0;  // no voiced harmonic low enough: nothing to keep clear
}

uint32_t FormantKeeper::TrackBandEdge() {
    // Lowered only; bins from the edge up are taken down.
    if (bandPower.Size() != binCount) return binCount;
    float* power = working.Data();  // free between the true envelope and the gains
    BinPowers(spectrum.Data(), power, binCount);
    for (uint32_t k = 0; k < binCount; ++k) bandPower[k] = bandDecay * bandPower[k] + power[k];
    const float loudest = std::max(0.0f, Largest(bandPower.Data(), binCount));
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
    const uint32_t half = frameSize / 2;
    nspcFftNip(reinterpret_cast<const SCplx*>(frame.Data()), frameHalves.Data(), transformOrder - 1, kNspForward);
    frameHalves[half] = frameHalves[0];
    SCplx* bins = spectrum.Data();
    SplitForward(
        frameHalves.Data(), half, frameTwiddles.cosines.Data(), frameTwiddles.sines.Data(), binCount,
        [bins](uint32_t m, const Quad& real, const Quad& imaginary) {
            const Quad first = __builtin_shuffle(real, imaginary, QuadIndex{0, 4, 1, 5});
            const Quad second = __builtin_shuffle(real, imaginary, QuadIndex{2, 6, 3, 7});
            std::memcpy(bins + m, &first, sizeof(first));
            std::memcpy(bins + m + 2, &second, sizeof(second));
        },
        [bins](uint32_t m, float real, float imaginary) { bins[m] = SCplx{real, imaginary}; });
    bins[0].im = 0.0f;
    bins[half].im = 0.0f;
    float* e = envelope.Data();
    TrueEnvelope(spectrum.Data(), e);
    const uint32_t edge = TrackBandEdge();

    float* gains = working.Data();  // the true envelope's scratch is free again
    FrameGains(e, holdsClick, edge, gains);
    // The frame's power before and after the gains, in four chains each (the
    // lanes of two pairs: bins 4i, 4i + 1 and 4i + 2, 4i + 3); bins 0 and L/2
    // count once, the others twice (their mirror images).
    auto binPower = [&](uint32_t k) {
        return static_cast<double>(spectrum[k].re) * spectrum[k].re + static_cast<double>(spectrum[k].im) * spectrum[k].im;
    };
    Pair before[2] = {}, after[2] = {};
    uint32_t k = 0;
    for (; k + 4 <= binCount; k += 4) {
        for (uint32_t c = 0; c < 2; ++c) {
            const uint32_t b = k + 2 * c;
            const Pair re = {spectrum[b].re, spectrum[b + 1].re}, im = {spectrum[b].im, spectrum[b + 1].im};
            const Pair power = re * re + im * im;
            const Pair gain = {gains[b], gains[b + 1]};
            before[c] += power;
            after[c] += power * gain * gain;
        }
    }
    for (; k < binCount; ++k) {
        before[0][0] += binPower(k);
        after[0][0] += binPower(k) * gains[k] * gains[k];
    }
    const Pair beforeSum = before[0] + before[1], afterSum = after[0] + after[1];
    const uint32_t last = binCount - 1;
    const double powerBefore = 2.0 * (beforeSum[0] + beforeSum[1]) - binPower(0) - binPower(last);
    const double powerAfter = 2.0 * (afterSum[0] + afterSum[1]) - binPower(0) * gains[0] * gains[0] -
                              binPower(last) * gains[last] * gains[last];
    // The frame keeps its power: moving the envelope back changes how much
    // of it lies under the formants (up to +3 dB on a female voice lowered).
    const float level = powerAfter > 0.0 ? static_cast<float>(levelGain * std::sqrt(powerBefore / powerAfter)) : 1.0f;
    for (k = 0; k + 2 <= binCount; k += 2) {
        Quad z;
        std::memcpy(&z, spectrum.Data() + k, sizeof(z));
        const float even = gains[k] * level, odd = gains[k + 1] * level;
        z *= Quad{even, even, odd, odd};
        std::memcpy(spectrum.Data() + k, &z, sizeof(z));
    }
    for (; k < binCount; ++k) {
        const float gain = gains[k] * level;
        spectrum[k].re *= gain;
        spectrum[k].im *= gain;
    }
    // Back (scaled by 1/L), from the complex transform of half the length.
    SplitInverse(spectrum.Data(), half, frameTwiddles.cosines.Data(), frameTwiddles.sines.Data(),
                 1.0f / static_cast<float>(frameSize), frameHalves.Data());
    nspcFftNip(frameHalves.Data(), reinterpret_cast<SCplx*>(frame.Data()), transformOrder - 1, kNspInverse);
    for (uint32_t i = 0; i < frameSize; ++i) output[i] += kOverlapGain * window[i] * frame[i];
    FollowLevel(hopIn);
}

void FormantKeeper::FrameGains(const float* e, bool holdsClick, uint32_t edge, float* gains) {
    const float rampBins = static_cast<float>(std::max(1.0, kBandRamp * edge));
    // Bins this far below the loudest hold no voice (the band above a
    // lowered voice, the resampler's floor): they are never raised.
    const float emptyBelow = Largest(e, binCount) - kEmptyBelowPeak;
    // Bin k takes the envelope at bin k * p (sourceBin, sourceFraction): the
    // place its content had before the pitch change. Four bins at a time; a
    // choice of two values is a select.
    const Quad most = {kMaxLogGain, kMaxLogGain, kMaxLogGain, kMaxLogGain}, least = -most, zero = {}, one = zero + 1.0f;
    const Quad aboveBand = zero + static_cast<float>(kAboveBandLogGain);
    const uint32_t lastBin = binCount - 1;
    const Quad empty = zero + emptyBelow;
    const Quad valley = zero + static_cast<float>(kValleyBelowEnvelope);
    const Quad edgeBin = zero + static_cast<float>(edge);
    float* logGains = gains;  // the gains' logarithms first, in place
    // The bins of one quad (the last ones of a run repeated) under the limits
    // that hold in their run of bins: below uncutBelowBin (uncut), from
    // bandTopBin (aboveTop) and from edge (aboveEdge) up; the first count kept.
    auto quadGains = [&](const uint32_t (&bin)[4], uint32_t count, auto uncut, auto aboveTop, auto aboveEdge) {
        Quad low, high, own, fraction, level, bins;
        for (uint32_t lane = 0; lane < 4; ++lane) {
            const uint32_t below = sourceBin[bin[lane]];
            low[lane] = e[below];
            high[lane] = e[std::min(below + 1, lastBin)];
        }
        if (count == 4) {  // bins bin[0] .. bin[0] + 3
            std::memcpy(&own, e + bin[0], sizeof(own));
            std::memcpy(&fraction, sourceFraction.Data() + bin[0], sizeof(fraction));
            std::memcpy(&level, logMagnitude.Data() + bin[0], sizeof(level));
            bins = static_cast<float>(bin[0]) + Quad{0.0f, 1.0f, 2.0f, 3.0f};
        } else {
            for (uint32_t lane = 0; lane < 4; ++lane) {
                const uint32_t k = bin[lane];
                own[lane] = e[k];
                fraction[lane] = sourceFraction[k];
                level[lane] = logMagnitude[k];
                bins[lane] = static_cast<float>(k);
            }
        }
        const Quad wanted = low + fraction * (high - low);
        Quad logGain = wanted - own;
        logGain = logGain < least ? least : logGain;  // std::clamp
        logGain = most < logGain ? most : logGain;
        if (holdsClick) logGain = zero;
        // Above the band, in an empty bin or in a valley: never raised.
        if constexpr (decltype(aboveTop)::value) {
            logGain = zero < logGain ? zero : logGain;
        } else {
            logGain = own < empty ? (zero < logGain ? zero : logGain) : logGain;
        }
        logGain = level < own - valley ? (zero < logGain ? zero : logGain) : logGain;
        // Lowered, a fundamental reads the envelope at p times itself, below
        // the lowest harmonic, where nothing shapes it: taken down by tens of
        // dB there, the voice reads an octave up. Below uncutBelowBin nothing is
        // taken down.
        if constexpr (decltype(uncut)::value) logGain = logGain < zero ? zero : logGain;
        // From the band's edge up, down to kAboveBandLogGain over the ramp.
        if constexpr (decltype(aboveEdge)::value) {
            Quad ramp = (bins - edgeBin) / rampBins;
            ramp = aboveBand * (ramp < one ? ramp : one);
            logGain = ramp < logGain ? ramp : logGain;
        }
        if (count == 4) {
            std::memcpy(logGains + bin[0], &logGain, sizeof(logGain));
        } else {
            for (uint32_t lane = 0; lane < count; ++lane) logGains[bin[lane]] = logGain[lane];
        }
    };
    // The runs between the three limits' first bins, each in quads.
    auto run = [&](uint32_t from, uint32_t to, auto... limits) {
        uint32_t k = from;
        for (; k + 4 <= to; k += 4) quadGains({k, k + 1, k + 2, k + 3}, 4, limits...);
        if (k < to) quadGains({k, std::min(k + 1, to - 1), std::min(k + 2, to - 1), to - 1}, to - k, limits...);
    };
    const uint32_t bounds[] = {0, std::min(uncutBelowBin, binCount), std::min(bandTopBin, binCount), std::min(edge, binCount),
                               binCount};
    uint32_t cuts[5];
    std::copy(std::begin(bounds), std::end(bounds), cuts);
    std::sort(cuts, cuts + 5);
    using No = std::false_type;
    using Yes = std::true_type;
    for (uint32_t r = 0; r + 1 < 5; ++r) {
        const uint32_t from = cuts[r], to = cuts[r + 1];
        if (from == to) continue;
        const bool uncut = from < uncutBelowBin, aboveTop = from >= bandTopBin, aboveEdge = from >= edge;
        const int kind = (uncut ? 4 : 0) + (aboveTop ? 2 : 0) + (aboveEdge ? 1 : 0);
        switch (kind) {
            case 0: run(from, to, No{}, No{}, No{}); break;
            case 1: run(from, to, No{}, No{}, Yes{}); break;
            case 2: run(from, to, No{}, Yes{}, No{}); break;
            case 3: run(from, to, No{}, Yes{}, Yes{}); break;
            case 4: run(from, to, Yes{}, No{}, No{}); break;
            case 5: run(from, to, Yes{}, No{}, Yes{}); break;
            case 6: run(from, to, Yes{}, Yes{}, No{}); break;
            default: run(from, to, Yes{}, Yes{}, Yes{}); break;
        }
    }
    // Below the lowest harmonic, nothing rises further than that harmonic
    // does (or than 0 dB where it falls).
    const uint32_t lowestHarmonic = LowestHarmonicBin();
    const float lowestCap = std::max(0.0f, logGains[lowestHarmonic]);
    for (uint32_t j = 0; j < lowestHarmonic; ++j) logGains[j] = std::min(logGains[j], lowestCap);
    ExpInPlace(gains, binCount);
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

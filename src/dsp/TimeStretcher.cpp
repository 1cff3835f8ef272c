#include "dsp/TimeStretcher.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>

#include "dsp/FlushSubnormals.h"
#include "dsp/PhaseMath.h"

namespace sondrell {

namespace {

// The overlap-add of Hann analysis and synthesis windows at four-fold
// overlap sums to 3/2 everywhere.
constexpr double kOverlapGain = 1.0 / 1.5;
// An onset: a block whose energy of differences (a high-pass that a voice's
// low harmonics hardly reach) exceeds the mean of the blocks before it by
// this factor (10 dB), and the absolute floor, per sample (-90 dB at full
// scale 1, so that noise in near silence does not count).
constexpr double kOnsetRise = 10.0;
constexpr double kOnsetFloorPerSample = 1.0e-9;
// A peak stands above this share of the frame's strongest bin (-100 dB);
// weaker maxima are noise and join a region of their own peak's neighbours.
constexpr double kPeakFloor = 1.0e-10;

uint32_t TransformOrderFor(uint32_t sampleRateHz) {
    // The smallest power of two of at least 40 ms: a low voice's harmonics
    // (80 Hz apart) are resolved at every rate.
    const double wanted = 0.040 * static_cast<double>(sampleRateHz);
    uint32_t order = 6;
    while (order < static_cast<uint32_t>(kNspMaxOrder) && static_cast<double>(1u << order) < wanted) ++order;
    return order;
}

double Wrapped(double phase) { return phase - kPhaseTwoPi * std::floor((phase + kPhasePi) / kPhaseTwoPi); }

}  // namespace

void TimeStretcher::Configure(uint32_t sampleRateHz, uint32_t channelCount, double timeRatio) {
    channels = std::clamp<uint32_t>(channelCount, 1, kMaxChannels);
    sampleRate = sampleRateHz;
    ratio = timeRatio == timeRatio ? std::clamp(timeRatio, kMinRatio, kMaxRatio) : 1.0;
    transformOrder = static_cast<int32_t>(TransformOrderFor(sampleRateHz));
    transformSize = 1u << transformOrder;
    bins = transformSize / 2 + 1;
    // Each channel's spectrum starts on a 64-byte boundary: the transforms
    // take a slower path, which allocates, on any other.
    binStride = (bins + 7) / 8 * 8;
    synthesisHop = transformSize / 4;
    lagSamples = std::max(1u, synthesisHop / 2);
    averageHop = synthesisHop / ratio;
    shortestHop = std::max(1u, static_cast<uint32_t>(std::floor(averageHop / kCatchUp)));
    longestHop = static_cast<uint32_t>(std::ceil(averageHop * kCatchUp));
    blockLength = std::max(8u, synthesisHop / 4);
    // How far past a frame's window an onset starts a run: the longest hop
    // (so that no changed frame holds it) and the frames that turn the
    // phases before it.
    runReach = longestHop + static_cast<uint32_t>(kPullFrames) * synthesisHop;
    // The lead on the ratio's timing that a run starts with. Frame k at c_k
    // (t_k its place at the ratio) sends input c to output c r + D + (c -
    // t_k)(1 - r) - (c_k - t_k): on time when the lead c_k - t_k is (c -
    // t_k)(1 - r), which with the onset at d = c - c_k past the centre is
    // d (1 - r) / r; the run's hops of h keep the landing where it was. A run
    // starts with d between S/2 + the approach and that plus the longest hop:
    // the lead aimed at is that of the middle. The onset must be seen far
    // enough ahead for the hops to take it: the lead changes by (kCatchUp -
    // 1) of the average hop a frame forwards, 1 - 1/kCatchUp backwards, a
    // frame moving an average hop through the input.
    runLead = (static_cast<double>(transformSize / 2) + static_cast<double>(runReach - longestHop) +
               0.5 * longestHop) * (1.0 - ratio) / ratio;
    const double rate = runLead > 0.0 ? kCatchUp - 1.0 : 1.0 - 1.0 / kCatchUp;
    anticipation = transformSize + static_cast<uint32_t>(std::ceil(std::fabs(runLead) / rate));

    // What the frames look at: from the oldest lagged frame's start to the
    // detector's look-ahead past the newest, twice over so that compacting
    // is rare, plus the lead-in of silence before the first frame.
    const uint32_t span =
        transformSize + lagSamples + 4 * std::max(longestHop, synthesisHop) + blockLength + anticipation;
    inputCapacity = 2 * span + transformSize;
    input.Allocate(std::size_t{channels} * inputCapacity);
    window.Allocate(transformSize);
    for (uint32_t i = 0; i < transformSize; ++i) {
        const double s = std::sin(kPhasePi * i / transformSize);
        window[i] = static_cast<float>(s * s);
    }
    frame.Allocate(transformSize);
    spectrum.Allocate(std::size_t{channels} * binStride);
    lagged.Allocate(bins);
    previous.Allocate(std::size_t{channels} * binStride);
    scratch.Allocate(bins);
    power.Allocate(bins);
    peaks.Allocate(bins);
    rotors.Allocate(bins);
    sums.Allocate(std::size_t{channels} * transformSize);
    outputCapacity = 2 * transformSize;
    output.Allocate(std::size_t{channels} * outputCapacity);
    nspPrepareOrder(transformOrder);
    Reset();
}

void TimeStretcher::Reset() {
    // Frame 0 lies three average hops before the input, so that the first
    // input sample's output (at 5h) has every frame of its overlap-add.
    const double firstCentre = -3.0 * averageHop;
    firstTarget = static_cast<int64_t>(std::floor(firstCentre));
    inputStart = firstTarget - transformSize / 2 - lagSamples - 1;
    inputEnd = 0;
    std::fill(input.Data(), input.Data() + input.Size(), 0.0f);
    frameIndex = 0;
    analysisPosition = 0;
    inRun = false;
    onsetEntered = false;
    runFrame = 0;
    phasePull = 0.0;
    onsetLatest = 0;
    onsetFrames = 0;
    detectedUntil = 0;
    std::fill(std::begin(energies), std::end(energies), 0.0);
    energyCount = 0;
    std::fill(std::begin(lastSample), std::end(lastSample), 0.0f);
    onsetFirst = 0;
    onsetCount = 0;
    std::fill(previous.Data(), previous.Data() + previous.Size(), SCplx{0.0f, 0.0f});
    std::fill(sums.Data(), sums.Data() + sums.Size(), 0.0f);
    outputRead = 0;
    outputCount = 0;
}

uint32_t TimeStretcher::Write(const float* const* samples, uint32_t count) {
    // As the chains: the same results in every process, whatever the
    // caller's floating-point mode, and no slow subnormal arithmetic.
    [[maybe_unused]] FlushSubnormals flush;
    uint32_t taken = 0;
    while (taken < count) {
        if (static_cast<int64_t>(inputCapacity) - (inputEnd - inputStart) < static_cast<int64_t>(count - taken)) {
            CompactInput();
        }
        const auto space = static_cast<uint32_t>(static_cast<int64_t>(inputCapacity) - (inputEnd - inputStart));
        const uint32_t run = std::min(count - taken, space);
        const auto at = static_cast<std::size_t>(inputEnd - inputStart);
        for (uint32_t c = 0; c < channels; ++c) {
            // Subnormal samples as zeros, so that a caller's mode that reads
            // them so (DAZ) changes nothing either.
            const float* from = samples[c] + taken;
            float* to = input.Data() + std::size_t{c} * inputCapacity + at;
            for (uint32_t i = 0; i < run; ++i) to[i] = std::fabs(from[i]) < FLT_MIN ? 0.0f : from[i];
        }
        inputEnd += run;
        taken += run;
        DetectOnsets();
        bool ran = false;
        while (FrameReady()) {
            RunFrame();
            ran = true;
        }
        // Nothing fits and nothing ran: the output queue is full.
        if (run == 0 && !ran) break;
    }
    return taken;
}

uint32_t TimeStretcher::Read(float* const* samples, uint32_t count) {
    [[maybe_unused]] FlushSubnormals flush;
    const uint32_t n = std::min(count, outputCount);
    for (uint32_t c = 0; c < channels; ++c) {
        const float* queue = output.Data() + std::size_t{c} * outputCapacity;
        const uint32_t first = std::min(n, outputCapacity - outputRead);
        std::memcpy(samples[c], queue + outputRead, sizeof(float) * first);
        std::memcpy(samples[c] + first, queue, sizeof(float) * (n - first));
    }
    outputRead = (outputRead + n) % outputCapacity;
    outputCount -= n;
    // Frames that waited for room in the queue.
    while (FrameReady()) RunFrame();
    return n;
}

// Drops the input no frame will look at again: everything before the
// lagged frame of the earliest next frame.
void TimeStretcher::CompactInput() {
    const int64_t nextCentre = frameIndex == 0 ? firstTarget : analysisPosition + std::min(shortestHop, synthesisHop);
    const int64_t keepFrom = nextCentre - transformSize / 2 - lagSamples - 1;
    if (keepFrom <= inputStart) return;
    const auto drop = static_cast<std::size_t>(keepFrom - inputStart);
    const auto keep = static_cast<std::size_t>(inputEnd - keepFrom);
    for (uint32_t c = 0; c < channels; ++c) {
        float* base = input.Data() + std::size_t{c} * inputCapacity;
        std::memmove(base, base + drop, sizeof(float) * keep);
    }
    inputStart = keepFrom;
}

// Blocks of blockLength samples from position 0: the energy of the
// channels' first differences against the mean of the blocks before.
void TimeStretcher::DetectOnsets() {
    const double floor = kOnsetFloorPerSample * blockLength * channels;
    while (detectedUntil + blockLength <= inputEnd) {
        const auto at = static_cast<std::size_t>(detectedUntil - inputStart);
        double energy = 0.0;
        for (uint32_t c = 0; c < channels; ++c) {
            const float* x = input.Data() + std::size_t{c} * inputCapacity + at;
            double last = lastSample[c];
            for (uint32_t i = 0; i < blockLength; ++i) {
                const double d = static_cast<double>(x[i]) - last;
                energy += d * d;
                last = x[i];
            }
            lastSample[c] = x[blockLength - 1];
        }
        double mean = 0.0;
        for (uint32_t i = 0; i < energyCount; ++i) mean += energies[i];
        if (energyCount > 0) mean /= energyCount;
        if (energy > floor && energy > kOnsetRise * mean) {
            if (onsetCount == kOnsetSlots) {
                onsetFirst = (onsetFirst + 1) % kOnsetSlots;
                --onsetCount;
            }
            onsets[(onsetFirst + onsetCount) % kOnsetSlots] = detectedUntil;
            ++onsetCount;
        }
        // The oldest block leaves the mean.
        if (energyCount < kEnergyBlocks) {
            energies[energyCount++] = energy;
        } else {
            std::memmove(energies, energies + 1, sizeof(double) * (kEnergyBlocks - 1));
            energies[kEnergyBlocks - 1] = energy;
        }
        detectedUntil += blockLength;
    }
}

// True when an onset block overlaps first..last; *found then receives the
// last sample of the latest such block, or with earliest the first sample of
// the earliest.
bool TimeStretcher::OnsetBetween(int64_t first, int64_t last, int64_t* found, bool earliest) const {
    for (uint32_t n = 0; n < onsetCount; ++n) {
        // The ring is in order: the earliest is the first that overlaps, the
        // latest the last.
        const uint32_t i = earliest ? n : onsetCount - 1 - n;
        const int64_t start = onsets[(onsetFirst + i) % kOnsetSlots];
        const int64_t end = start + blockLength - 1;
        if (end >= first && start <= last) {
            *found = earliest ? start : end;
            return true;
        }
    }
    return false;
}

bool TimeStretcher::FrameReady() const {
    if (outputCount + synthesisHop > outputCapacity) return false;
    const int64_t furthest =
        frameIndex == 0 ? firstTarget + 1 : analysisPosition + std::max(longestHop, synthesisHop);
    // The frame's window and the onset look-ahead beyond it, examined whole.
    return detectedUntil > furthest + transformSize / 2 + runReach + anticipation;
}

// The centre of the next analysis frame, whether the frame passes unchanged
// (an onset lies in its window, or has in an earlier frame of the run), and
// how far its phases turn towards the analysed ones (phasePull).
int64_t TimeStretcher::NextAnalysisPosition(bool* unchanged) {
    const int64_t half = transformSize / 2;
    *unchanged = false;
    phasePull = 0.0;
    int64_t position = 0;
    // A run goes on at the hop h until the next hop, however short, leaves
    // the onset behind: then no later frame holds it, in its analysis window
    // or (h on) its synthesis window.
    const int64_t leave = std::min(shortestHop, synthesisHop);
    int64_t latest = 0;
    if (inRun && analysisPosition + leave <= onsetLatest + half) {
        position = analysisPosition + synthesisHop;
        if (OnsetBetween(position - half, position + half + runReach, &latest, false)) {
            onsetLatest = std::max(onsetLatest, latest);
        }
        ++runFrame;
    } else {
        inRun = false;
        const double target = -3.0 * averageHop + static_cast<double>(frameIndex) * averageHop;
        // An onset ahead: the frames take the lead (runLead) on the ratio's
        // timing that puts it where the ratio does once the run starts (see
        // Configure).
        int64_t ahead = 0;
        const bool onsetAhead =
            frameIndex > 0 && OnsetBetween(analysisPosition + half + 1,
                                           analysisPosition + half + runReach + anticipation, &ahead, true);
        position = static_cast<int64_t>(std::llround(target + (onsetAhead ? runLead : 0.0)));
        if (frameIndex > 0) {
            position = std::clamp<int64_t>(position, analysisPosition + shortestHop, analysisPosition + longestHop);
        }
        // An onset within reach past the window: the run starts here, before
        // any frame holds it, once the lead is the run's (to within a hop).
        // An onset that comes before the lead could be taken, close after
        // another, passes through the phase vocoder: the timing stays within
        // about half a run of the ratio's, however dense the onsets.
        if (!(std::fabs(target + runLead - static_cast<double>(position)) <= static_cast<double>(synthesisHop) &&
              OnsetBetween(position - half, position + half + runReach, &latest, false))) {
            return position;
        }
        inRun = true;
        onsetEntered = false;
        onsetLatest = latest;
        runFrame = 0;
    }
    // A frame of the run: unchanged from the first that holds an onset on;
    // before it, the phases turn a step further each frame towards the
    // analysed ones, which the unchanged frames have (at the same hop h, so
    // that the last step meets them): no overlap of two frames meets a whole
    // phase jump, which would dip a steady partial by up to 6 dB.
    int64_t held = 0;
    if (onsetEntered || OnsetBetween(position - half, position + half - 1, &held, false)) {
        onsetEntered = true;
        *unchanged = true;
    } else {
        phasePull = std::min(1.0, static_cast<double>(runFrame + 1) / (kPullFrames + 1.0));
    }
    return position;
}

void TimeStretcher::RunFrame() {
    bool unchanged = false;
    const int64_t position = NextAnalysisPosition(&unchanged);
    analysisPosition = position;
    places[frameIndex % kPlaceSlots] = position;
    if (unchanged) ++onsetFrames;
    // Onsets no later frame can reach.
    while (onsetCount > 0 && onsets[onsetFirst] + blockLength <= position - transformSize / 2) {
        onsetFirst = (onsetFirst + 1) % kOnsetSlots;
        --onsetCount;
    }

    for (uint32_t c = 0; c < channels; ++c) {
        SCplx* x = spectrum.Data() + std::size_t{c} * binStride;
        AnalyseAt(c, position, x);
        if (unchanged) {
            // The frame as it came, windowed twice: consecutive unchanged
            // frames rebuild their input exactly.
            const float* in = input.Data() + std::size_t{c} * inputCapacity +
                              static_cast<std::size_t>(position - transformSize / 2 - inputStart);
            float* sum = sums.Data() + std::size_t{c} * transformSize;
            for (uint32_t i = 0; i < transformSize; ++i) {
                const double w = window[i];
                sum[i] += static_cast<float>(static_cast<double>(in[i]) * w * w * kOverlapGain);
            }
            std::memcpy(previous.Data() + std::size_t{c} * binStride, x, sizeof(SCplx) * bins);
        } else {
            AnalyseAt(c, position - lagSamples, lagged.Data());
            LockPhases(c);
            Synthesise(c);
        }
    }

    // The first h sums are complete: into the queue, and the sums move on.
    const uint32_t h = synthesisHop;
    const uint32_t at = (outputRead + outputCount) % outputCapacity;
    for (uint32_t c = 0; c < channels; ++c) {
        float* sum = sums.Data() + std::size_t{c} * transformSize;
        float* queue = output.Data() + std::size_t{c} * outputCapacity;
        const uint32_t first = std::min(h, outputCapacity - at);
        std::memcpy(queue + at, sum, sizeof(float) * first);
        std::memcpy(queue, sum + first, sizeof(float) * (h - first));
        std::memmove(sum, sum + h, sizeof(float) * (transformSize - h));
        std::fill(sum + transformSize - h, sum + transformSize, 0.0f);
    }
    outputCount += h;
    ++frameIndex;
}

// The Hann-windowed frame centred on `centre`, turned so that its centre is
// sample 0 (the phases then refer to it), transformed.
void TimeStretcher::AnalyseAt(uint32_t channel, int64_t centre, SCplx* spectrumOut) {
    const uint32_t half = transformSize / 2;
    const float* in = input.Data() + std::size_t{channel} * inputCapacity +
                      static_cast<std::size_t>(centre - half - inputStart);
    float* f = frame.Data();
    const float* w = window.Data();
    for (uint32_t i = 0; i < half; ++i) {
        f[i] = in[i + half] * w[i + half];
        f[i + half] = in[i] * w[i];
    }
    nspsRealFftNip(f, spectrumOut, transformOrder, kNspForward);
}

// Identity phase locking: each peak's phase advances from its last
// synthesised value by its frequency times h; every bin of the peak's region
// turns by the angle its peak turns by, Y[k] = X[k] e^(i (phi_s - phi_a)).
void TimeStretcher::LockPhases(uint32_t channel) {
    SCplx* x = spectrum.Data() + std::size_t{channel} * binStride;
    SCplx* last = previous.Data() + std::size_t{channel} * binStride;
    const SCplx* earlier = lagged.Data();
    float* p = power.Data();
    float strongest = 0.0f;
    for (uint32_t k = 0; k < bins; ++k) {
        p[k] = x[k].re * x[k].re + x[k].im * x[k].im;
        strongest = std::max(strongest, p[k]);
    }
    const auto floor = static_cast<float>(kPeakFloor * strongest);
    // Peaks: maxima over two bins each side.
    uint32_t count = 0;
    for (uint32_t k = 0; k < bins; ++k) {
        if (!(p[k] > floor)) continue;
        bool peak = true;
        for (uint32_t j = 1; j <= 2 && peak; ++j) {
            if (k >= j) peak = p[k] > p[k - j];
            if (peak && k + j < bins) peak = p[k] >= p[k + j];
        }
        if (peak) peaks[count++] = k;
    }
    if (count == 0) {
        // Silence or near it: the frame passes unchanged.
        std::memcpy(last, x, sizeof(SCplx) * bins);
        return;
    }

    const uint32_t s = transformSize;
    const double binRadians = kPhaseTwoPi / s;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t k = peaks[i];
        const double re = x[k].re, im = x[k].im;
        const double dot = re * earlier[k].re + im * earlier[k].im;
        const double cross = im * earlier[k].re - re * earlier[k].im;
        // The advance over the lag, unwrapped around that of the bin's centre.
        const double centreAdvance = binRadians * static_cast<double>((uint64_t{k} * lagSamples) % s);
        const double deviation = Wrapped(std::atan2(cross, dot) - centreAdvance);
        const double radiansPerSample = binRadians * k + deviation / lagSamples;
        const double analysed = std::atan2(im, re);
        const double lastPower = static_cast<double>(last[k].re) * last[k].re + static_cast<double>(last[k].im) * last[k].im;
        // Where nothing was synthesised before, the phase starts as analysed.
        double synthesised =
            lastPower > 0.0 ? std::atan2(static_cast<double>(last[k].im), static_cast<double>(last[k].re)) +
                                  Wrapped(radiansPerSample * synthesisHop)
                            : analysed;
        synthesised += phasePull * Wrapped(analysed - synthesised);
        const double turn = synthesised - analysed;
        rotors[i] = SCplx{static_cast<float>(std::cos(turn)), static_cast<float>(std::sin(turn))};
    }
    // Regions: a bin belongs to the nearer peak on its side of the weakest
    // bin between two neighbouring peaks.
    uint32_t region = 0;
    auto nextBoundary = [&](uint32_t from) {
        if (from + 1 >= count) return bins;
        uint32_t weakest = peaks[from];
        for (uint32_t k = peaks[from]; k <= peaks[from + 1]; ++k)
            if (p[k] < p[weakest]) weakest = k;
        return weakest;
    };
    uint32_t boundary = nextBoundary(0);
    for (uint32_t k = 0; k < bins; ++k) {
        while (k > boundary) {
            ++region;
            boundary = nextBoundary(region);
        }
        const SCplx r = rotors[region];  // the region's turn
        const float re = x[k].re * r.re - x[k].im * r.im;
        const float im = x[k].re * r.im + x[k].im * r.re;
        x[k] = SCplx{re, im};
    }
    std::memcpy(last, x, sizeof(SCplx) * bins);
}

void TimeStretcher::Synthesise(uint32_t channel) {
    const uint32_t half = transformSize / 2;
    std::memcpy(scratch.Data(), spectrum.Data() + std::size_t{channel} * binStride, sizeof(SCplx) * bins);
    float* f = frame.Data();
    nspsCcsFftNipOverwriting(scratch.Data(), f, transformOrder, kNspInverse);
    float* sum = sums.Data() + std::size_t{channel} * transformSize;
    const float* w = window.Data();
    const auto gain = static_cast<float>(kOverlapGain);
    for (uint32_t i = 0; i < half; ++i) {
        sum[i] += f[i + half] * w[i] * gain;
        sum[i + half] += f[i] * w[i + half] * gain;
    }
}

}  // namespace sondrell

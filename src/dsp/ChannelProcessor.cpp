#include "dsp/ChannelProcessor.h"

#include <algorithm>
#include <cmath>

#include "dsp/Finite.h"
#include "dsp/Resample.h"

namespace sondrell {

namespace {
float LimitFactor(float factor) {
    // A hand-edited preset can give any amount; NaN falls to 1.0.
    if (!(factor == factor)) return 1.0f;
    return std::min(std::max(factor, ChannelProcessor::kMinFactor), ChannelProcessor::kMaxFactor);
}

}  // namespace

// A sample that is NaN or infinite enters the chain as silence (FiniteOrZero):
// inside, one such value would spread through every transform it meets, and
// the raising engine accumulates phases, so it would never leave.

ChannelProcessor::~ChannelProcessor() {
    // The five arrays go first, then the engines in reverse order of declaration.
    inputFrame.Release();
    scaledFrame.Release();
    resampledFrame.Release();
    timbreInput.Release();
    timbreOutput.Release();
}

void ChannelProcessor::Configure(uint32_t sampleRateHz, float pitch, float timbre, uint32_t advancedTune,
                                 ChainOptions chainOptions) {
    SetOptions(chainOptions);
    // The order the stream engine has always used: the pitch factor fixes the
    // engine and the frame length, so it comes before the rate.
    SetPitchFactor(pitch);
    SetSampleRate(sampleRateHz);
    SetTimbreFactor(timbre);
    SetAdvancedTune(std::min(advancedTune, TimbreEngine::kMaxAdvancedTune));
}

void ChannelProcessor::SetPitchFactor(float factor) {
    pitchFactor = LimitFactor(factor);
    inversePitchFactor = static_cast<float>(1.0 / static_cast<double>(pitchFactor));
}

void ChannelProcessor::SetTimbreFactor(float factor) {
    timbreEngine.SetTimbreFactor(LimitFactor(factor));
    liveEngine.SetTimbreFactor(LimitFactor(factor));
}

void ChannelProcessor::SetSampleRate(uint32_t sampleRate) {
    configuredRateHz = sampleRate;
    if (IsLive()) {
        // The live engine is the whole chain: it moves the formants itself,
        // within its own delay, so no frame stage and no timbre stage run.
        liveEngine.Configure(sampleRate, pitchFactor);
        inputFrame.Release();
        scaledFrame.Release();
        resampledFrame.Release();
        timbreInput.Release();
        timbreOutput.Release();
        formantKeeper.Release();
        frameLength = 0;
        timbreFrameLength = 0;
        framePosition = 0;
        timbrePosition = 0;
        recoveryFrames = 0;
        return;
    }
    liveEngine.Release();
    if (IsClean()) {
        cleanScaler.Configure(sampleRate, pitchFactor, loweringEngine, raisingEngine);
        frameLength = cleanScaler.FrameLength();
        inputFrame.Allocate(cleanScaler.MaximumFrameLength());
        scaledFrame.Release();
        resampledFrame.Release();
        if (options.keepFormants) {
            formantKeeper.Configure(sampleRate, pitchFactor);
        } else {
            formantKeeper.Release();
        }
    } else {
        raisingEngine.stretchFactor = pitchFactor;
        frameLength =
            UsesLoweringEngine() ? loweringEngine.Configure(sampleRate) : raisingEngine.Configure(sampleRate);
        inputFrame.Allocate(frameLength);
        scaledFrame.Allocate(4 * std::size_t{frameLength});
        resampledFrame.Allocate(4 * std::size_t{frameLength});
        formantKeeper.Release();
    }
    timbreFrameLength = timbreEngine.Configure(sampleRate);
    timbreInput.Allocate(timbreFrameLength);
    timbreOutput.Allocate(timbreFrameLength);
    // Allocate zeroes the arrays: resampledFrame and timbreOutput start silent.
    framePosition = 0;
    timbrePosition = 0;
    recoveryFrames = 0;
}

void ChannelProcessor::SetAdvancedTune(uint32_t amount) { timbreEngine.SetAdvancedTune(amount); }

int32_t ChannelProcessor::GetDefaultAdvancedTune() { return timbreEngine.GetDefaultAdvancedTune(); }

// The delay is made up of:
// - one time-scaling frame (N): a frame is processed once complete and its
//   result delivered over the next frame;
// - the lowering engine's analysis look-ahead, (L - H) / 2 with H = N: the
//   block it passes on starts that far behind the newest sample; or, for the
//   raising engine, the frame analysed ends where the hop just received
//   begins, so its centre lies S/2 behind it, and it is overlap-added h
//   samples on with its centre S/2 into the synthesis frame: after resampling
//   by N/h (S = 4h) that is 3N, so the stage delays by 4N + S/2 in all;
// - one timbre frame (M) and the timbre engine's half frame (M/2).
uint32_t ChannelProcessor::DelaySamples() const {
    if (IsLive()) return liveEngine.Delay();
    if (IsClean()) {
        return cleanScaler.DelaySamples() + formantKeeper.DelaySamples() + timbreFrameLength + timbreFrameLength / 2;
    }
    uint32_t scaling;
    if (UsesLoweringEngine()) {
        scaling = frameLength + (loweringEngine.analysisLength - loweringEngine.hopLength) / 2;
    } else {
        scaling = 4 * frameLength + raisingEngine.transformSize / 2;
    }
    return scaling + timbreFrameLength + timbreFrameLength / 2;
}

uint32_t ChannelProcessor::AlignmentSamples() const {
    const uint32_t delay = DelaySamples();
    // At p = 1 the lowering engine cuts nothing and holds nothing back.
    if (IsLive() || !(pitchFactor < 1.0f)) return delay;
    return delay + static_cast<uint32_t>(std::lround(kLoweringBacklogSeconds * configuredRateHz));
}

uint32_t ChannelProcessor::PrimingLength() const {
    // The fixed offsets (80, the factor 1.45) are those the stream has always
    // pulled ahead; they match DelaySamples() exactly only with the lowering
    // engine, so with the raising engine the stream's output sits a few frames
    // off its input. The clean mode hides its delay exactly.
    if (IsClean() || IsLive()) return DelaySamples();
    if (UsesLoweringEngine()) return timbreFrameLength + loweringEngine.analysisLength - 80;
    return timbreFrameLength + raisingEngine.analysisHop +
           static_cast<uint32_t>(1.45 * static_cast<double>(raisingEngine.transformSize));
}

namespace {
// The largest value of a chain's length over the pitch factors at a rate.
// The faithful raising engine's delay grows with its analysis hop, which is
// longest for the smallest factor above 1. In the clean mode the resampler
// shortens the engine's 3h + S/2 by p, but the queue holds the time an onset
// lets the engine run ahead, 4 (h - h/p), and a hop: together 4h - h/p
// beside the analysis, largest just below 2 (where the hops round, 2 samples
// more than at 2 itself), or at the smallest factor above 1 when the
// resampler's hold-back there weighs more. The lowering engine's is the same
// for every factor up to 1, but in the clean mode it takes the resampler's
// hold-back, which grows as p falls to 0.5 (and at 1 itself there is no
// resampler). The priming lengths follow the same sizes.
uint32_t LargestOverFactors(uint32_t sampleRateHz, ChainOptions chainOptions,
                            uint32_t (ChannelProcessor::*length)() const) {
    uint32_t largest = 0;
    for (const float pitch : {ChannelProcessor::kMinFactor, 1.0f, std::nextafter(1.0f, 2.0f),
                              std::nextafter(ChannelProcessor::kMaxFactor, 1.0f), ChannelProcessor::kMaxFactor}) {
        ChannelProcessor chain;
        chain.Configure(sampleRateHz, pitch, 1.0f, TimbreEngine::kDefaultAdvancedTune, chainOptions);
        largest = std::max(largest, (chain.*length)());
    }
    return largest;
}

ChainOptions CleanKeepingFormants() {
    ChainOptions clean;
    clean.mode = SoundMode::Clean;
    clean.keepFormants = true;
    return clean;
}
}  // namespace

uint32_t ChannelProcessor::LargestDelaySamples(uint32_t sampleRateHz) {
    return std::max(LargestDelaySamples(sampleRateHz, ChainOptions{}),
                    LargestDelaySamples(sampleRateHz, CleanKeepingFormants()));
}

uint32_t ChannelProcessor::LargestDelaySamples(uint32_t sampleRateHz, ChainOptions chainOptions) {
    return LargestOverFactors(sampleRateHz, chainOptions, &ChannelProcessor::DelaySamples);
}

uint32_t ChannelProcessor::LargestPrimingLength(uint32_t sampleRateHz) {
    return std::max(LargestOverFactors(sampleRateHz, ChainOptions{}, &ChannelProcessor::PrimingLength),
                    LargestOverFactors(sampleRateHz, CleanKeepingFormants(), &ChannelProcessor::PrimingLength));
}

void ChannelProcessor::ProcessFrame() {
    uint32_t scaledCount;
    if (UsesLoweringEngine()) {
        scaledCount = static_cast<uint32_t>(static_cast<double>(frameLength) * static_cast<double>(pitchFactor));
        loweringEngine.Process(inputFrame.Data(), scaledFrame.Data(), scaledCount);
    } else {
        scaledCount = raisingEngine.synthesisHop;
        raisingEngine.Process(inputFrame.Data(), scaledFrame.Data());
        // Finite samples near the float limit can still overflow inside the
        // transforms, and the accumulated phases would stay NaN (or, from the
        // frames around, incoherent) for good. From such a frame on, every
        // frame is silenced and the engine's running state cleared until the
        // loud samples have left the analysed history; the engine then starts
        // afresh as at the start of a stream.
        if (!AllFinite(scaledFrame.Data(), scaledCount)) {
            recoveryFrames = (raisingEngine.transformSize + frameLength - 1) / frameLength + 1;
        }
        if (recoveryFrames > 0) {
            --recoveryFrames;
            raisingEngine.ClearRunningState();
            std::fill(scaledFrame.Data(), scaledFrame.Data() + scaledCount, 0.0f);
        }
    }
    Resample(scaledFrame.Data(), static_cast<int32_t>(scaledCount), resampledFrame.Data(),
             static_cast<int32_t>(frameLength));
}

void ChannelProcessor::Process(const float* input, float* output, uint32_t count) {
    if (IsLive()) {
        ProcessLive(input, output, count);
        return;
    }
    if (IsClean()) {
        ProcessClean(input, output, count);
        return;
    }
    // Both stages advance together; each runs its engine lazily when the first
    // sample after a complete frame arrives. Runs between frame boundaries are
    // copied in blocks, which is exact: every sample sees the same state as it
    // would one at a time.
    const uint32_t n = frameLength;
    const uint32_t m = timbreFrameLength;
    uint32_t i = 0;
    while (i < count) {
        if (framePosition == n) {
            ProcessFrame();
            framePosition = 0;
        }
        if (timbrePosition == m) {
            timbreEngine.Process(timbreInput.Data(), timbreOutput.Data());
            timbrePosition = 0;
        }
        const uint32_t run = std::min({count - i, n - framePosition, m - timbrePosition});
        float* frameIn = inputFrame.Data() + framePosition;
        const float* resampled = resampledFrame.Data() + framePosition;
        float* timbreIn = timbreInput.Data() + timbrePosition;
        const float* timbreOut = timbreOutput.Data() + timbrePosition;
        uint32_t j = 0;
#if defined(__SSE2__)
        // Four at a time, each input read before the output it shares a
        // place with is written (the buffers of the chain are separate).
        for (; j + 4 <= run; j += 4) {
            const __m128 in = _mm_loadu_ps(input + i + j);
            _mm_storeu_ps(frameIn + j, FiniteOrZero4(in));
            _mm_storeu_ps(timbreIn + j, _mm_loadu_ps(resampled + j));
            _mm_storeu_ps(output + i + j, FiniteOrZero4(_mm_loadu_ps(timbreOut + j)));
        }
#endif
        for (; j < run; ++j) {
            // input[i] is read before output[i] is written: in place is exact.
            frameIn[j] = FiniteOrZero(input[i + j]);
            timbreIn[j] = resampled[j];
            // What overflowed inside the lowering or timbre stage leaves as
            // silence too; both recover within a frame on their own.
            output[i + j] = FiniteOrZero(timbreOut[j]);
        }
        framePosition += run;
        timbrePosition += run;
        i += run;
    }
}

namespace {
// FiniteOrZero over a block, four at a time where SSE2 is there; in place
// is fine.
void CopyFinite(const float* from, float* to, uint32_t count) {
    uint32_t j = 0;
#if defined(__SSE2__)
    for (; j + 4 <= count; j += 4) _mm_storeu_ps(to + j, FiniteOrZero4(_mm_loadu_ps(from + j)));
#endif
    for (; j < count; ++j) to[j] = FiniteOrZero(from[j]);
}
}  // namespace

// The clean chain: frames of the length the scaler asks for, its queue feeding
// the timbre stage (through the formant keeper when it is on).
void ChannelProcessor::ProcessClean(const float* input, float* output, uint32_t count) {
    const uint32_t m = timbreFrameLength;
    uint32_t i = 0;
    while (i < count) {
        if (framePosition == frameLength) {
            cleanScaler.ProcessFrame(inputFrame.Data());
            frameLength = cleanScaler.FrameLength();
            framePosition = 0;
        }
        if (timbrePosition == m) {
            timbreEngine.Process(timbreInput.Data(), timbreOutput.Data());
            timbrePosition = 0;
        }
        const uint32_t run = std::min({count - i, frameLength - framePosition, m - timbrePosition});
        float* frameIn = inputFrame.Data() + framePosition;
        float* timbreIn = timbreInput.Data() + timbrePosition;
        const float* timbreOut = timbreOutput.Data() + timbrePosition;
        // The whole run is read before any of it is written: in place is exact.
        CopyFinite(input + i, frameIn, run);
        cleanScaler.Pop(timbreIn, run);
        if (options.keepFormants) formantKeeper.Process(timbreIn, run);
        CopyFinite(timbreOut, output + i, run);
        framePosition += run;
        timbrePosition += run;
        i += run;
    }
}

void ChannelProcessor::ProcessLive(const float* input, float* output, uint32_t count) {
    // Copied first so that the engine may work in place on the output.
    CopyFinite(input, output, count);
    liveEngine.Process(output, output, count);
    CopyFinite(output, output, count);
}

}  // namespace sondrell

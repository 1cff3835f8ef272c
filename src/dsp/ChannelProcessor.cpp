#include "dsp/ChannelProcessor.h"

#include <algorithm>

#include "dsp/Resample.h"

namespace sondrell {

namespace {
float LimitFactor(float factor) {
    // A hand-edited preset can give any amount; NaN falls to 1.0.
    if (!(factor == factor)) return 1.0f;
    return std::min(std::max(factor, ChannelProcessor::kMinFactor), ChannelProcessor::kMaxFactor);
}
}  // namespace

ChannelProcessor::~ChannelProcessor() {
    // The five arrays go first, then the engines in reverse order of declaration.
    inputFrame.Release();
    scaledFrame.Release();
    resampledFrame.Release();
    timbreInput.Release();
    timbreOutput.Release();
}

void ChannelProcessor::SetPitchFactor(float factor) {
    pitchFactor = LimitFactor(factor);
    inversePitchFactor = static_cast<float>(1.0 / static_cast<double>(pitchFactor));
}

void ChannelProcessor::SetTimbreFactor(float factor) { timbreEngine.SetTimbreFactor(LimitFactor(factor)); }

void ChannelProcessor::SetSampleRate(uint32_t sampleRate) {
    raisingEngine.stretchFactor = pitchFactor;
    frameLength = UsesLoweringEngine() ? loweringEngine.Configure(sampleRate) : raisingEngine.Configure(sampleRate);
    inputFrame.Allocate(frameLength);
    scaledFrame.Allocate(4 * std::size_t{frameLength});
    resampledFrame.Allocate(4 * std::size_t{frameLength});
    timbreFrameLength = timbreEngine.Configure(sampleRate);
    timbreInput.Allocate(timbreFrameLength);
    timbreOutput.Allocate(timbreFrameLength);
    // Allocate zeroes the arrays: resampledFrame and timbreOutput start silent.
    framePosition = 0;
    timbrePosition = 0;
}

void ChannelProcessor::SetAdvancedTune(uint32_t amount) { timbreEngine.SetAdvancedTune(amount); }

int32_t ChannelProcessor::GetDefaultAdvancedTune() { return timbreEngine.GetDefaultAdvancedTune(); }

void ChannelProcessor::ProcessFrame() {
    uint32_t scaledCount;
    if (UsesLoweringEngine()) {
        scaledCount = static_cast<uint32_t>(static_cast<double>(frameLength) * static_cast<double>(pitchFactor));
        loweringEngine.Process(inputFrame.Data(), scaledFrame.Data(), scaledCount);
    } else {
        scaledCount = raisingEngine.synthesisHop;
        raisingEngine.Process(inputFrame.Data(), scaledFrame.Data());
    }
    Resample(scaledFrame.Data(), static_cast<int32_t>(scaledCount), resampledFrame.Data(),
             static_cast<int32_t>(frameLength));
}

void ChannelProcessor::Process(const float* input, float* output, uint32_t count) {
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
        for (uint32_t j = 0; j < run; ++j) {
            // input[i] is read before output[i] is written: in place is exact.
            frameIn[j] = input[i + j];
            timbreIn[j] = resampled[j];
            output[i + j] = timbreOut[j];
        }
        framePosition += run;
        timbrePosition += run;
        i += run;
    }
}

}  // namespace sondrell

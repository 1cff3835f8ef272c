#pragma once
// The time-scaling stage of the clean-sound mode. The engine's output of every
// frame is appended to one continuous signal, which a band-limited resampler
// (StreamResampler) brings back to the input's duration by the fixed ratio
// 1/p; a queue hands the result on at the input's pace.
//
// The stretch that the engines realise differs from p frame by frame (the
// lowering engine delivers whole samples, the raising engine hops by multiples
// of 4), so the stage varies it: the lowering engine's output count, or the
// raising engine's analysis hop, alternates so that the stretch summed over
// the frames stays within a few samples of p times the input. The pitch is
// then set by the resampling ratio alone, exactly p.
//
// The lowering engine cuts whole samples where a period lies between them:
// each cut moves the phase of what follows by its error (LoweringEngine::
// lastCutError), at 8000 Hz up to 7 cents over the frame. The stage puts it
// back in time: across the cut's crossfade the resampling ratio is raised by
// error / W, so what follows the crossfade lies where a cut of exactly the
// period would have put it.
// Raised, an onset (OnsetDetector) is passed through as it came: the frames
// whose windows hold it are analysed kOnsetHops hops of h apart, the first
// with its phases reset, so the engine turns none of them and they add up to
// the input itself (a phase vocoder otherwise repeats a click once per frame
// that holds it). The engine then runs ahead of the stretch p by up to
// kOnsetHops (h - h / p) input samples, which the following hops (down to
// 3/4 of the usual) take back; the queue's lead holds that much more.
// [owner's thread] Configure while configuring; the rest never allocates.

#include <cstdint>

#include "dsp/AlignedBuffer.h"
#include "dsp/LoweringEngine.h"
#include "dsp/OnsetDetector.h"
#include "dsp/RaisingEngine.h"
#include "dsp/StreamResampler.h"

namespace sondrell {

class CleanScaler {
public:
    // Configures the engine that p selects (the lowering engine for p <= 1)
    // and sizes every buffer; the engines must outlive the stage's use of
    // them. [configuring: allocates]
    void Configure(uint32_t sampleRateHz, float pitchFactor, LoweringEngine& lowering, RaisingEngine& raising);

    // Input samples of the frame being collected.
    uint32_t FrameLength() const { return frameLength; }
    // The longest frame of this configuration.
    uint32_t MaximumFrameLength() const { return maximumFrameLength; }
    // Time-scales a complete frame of FrameLength() samples and queues its
    // resampled output; FrameLength() then gives the next frame's length.
    void ProcessFrame(const float* frame);
    // Takes count samples from the queue, in order.
    void Pop(float* output, uint32_t count);

    // Delay of the stage's output against its input, in samples: the queue's
    // lead plus the engine's own (see the .cpp).
    uint32_t DelaySamples() const { return delaySamples; }
    bool UsesLowering() const { return lowering != nullptr; }
    // The stretch the stage realises over n frames: engine output samples per
    // input sample (for tests).
    double RealisedStretch() const;

private:
    // A cut's error to be put back: over W engine samples from `start` (a
    // position in the engine's output stream), error samples more time.
    struct Retiming {
        uint64_t start = 0;
        double errorSamples = 0.0;
    };
    static constexpr uint32_t kRetimingSlots = 4;
    static constexpr uint32_t kRetimingSteps = 16;
    static constexpr uint32_t kOnsetHops = 4;

    void Queue(const float* samples, uint32_t count);
    uint32_t Resample(const float* samples, uint32_t count);
    uint32_t NextHop();
    // Input samples the raising engine has consumed beyond what the stretch
    // p calls for after framesDone frames.
    double OnsetDebt() const;
    void FindOnset(const float* frame);

    LoweringEngine* lowering = nullptr;  // the engine in use, one of the two
    RaisingEngine* raising = nullptr;
    StreamResampler resampler;
    bool bypass = false;        // p = 1: the lowering engine's output passes as it is
    double pitch = 1.0;
    uint32_t frameLength = 0;
    uint32_t maximumFrameLength = 0;
    uint32_t shortHop = 0;      // raising engine: the two analysis hops alternated
    uint32_t longHop = 0;
    uint32_t shortestHop = 0;   // raising engine: the shortest, taking back the time an onset took
    uint32_t onsetHopsLeft = 0; // raising engine: hops of h still to come around an onset
    double onsetDebtLimit = 0.0;  // raising engine: input samples it may run ahead of the stretch p
    OnsetDetector onsets;              // raising engine: on the input
    uint64_t framesDone = 0;
    uint64_t inputDone = 0;     // input samples consumed by the engine
    uint64_t scaledDone = 0;    // engine output samples produced
    uint32_t delaySamples = 0;
    uint32_t recoveryFrames = 0;  // raising frames still to silence after an overflow
    Retiming retimings[kRetimingSlots];  // ring of cuts not yet resampled, oldest first
    uint32_t retimingFirst = 0;
    uint32_t retimingCount = 0;
    uint32_t retimingLength = 0;  // W, the lowering engine's crossfade
    uint64_t retimingLead = 0;    // engine samples the converter's output lags its input
    uint64_t lastSpliceCount = 0;

    AlignedBuffer<float> scaled;     // one frame of engine output
    AlignedBuffer<float> resampled;  // its resampled form
    AlignedBuffer<float> queue;      // ring of samples on their way out
    uint32_t queueRead = 0;
    uint32_t queueCount = 0;
};

}  // namespace sondrell

#pragma once
// The voice chains driven live: a host pushes blocks of any length and the
// output follows the input at one constant latency per rate. Settings change
// while audio runs: a second set of chains is configured off the audio thread,
// primed from the recent input this object keeps, and crossfaded in. The LV2
// plug-in and the Python module's streams drive it.
//
// Threads: [audio] Process, RequestChange, ChangeReady, states;
// [worker] PrepareChange, between RequestChange and ChangeReady only;
// [setup] the constructor and Reset (no Process at the same time). A host
// without a worker thread makes the whole change with ChangeOnThisThread.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/AlignedBuffer.h"
#include "dsp/ChannelProcessor.h"
#include "plugin/ChainSettings.h"

namespace sondrell {

// The chain reads samples at 16-bit scale: its period search truncates sample
// differences to whole numbers, so at +-1.0 every cut would land at 0.
constexpr float kFeedScale = 32768.0f;

// Per-channel ring of the recent input, at feed scale, indexed by the running
// sample count. The audio thread writes at the published end; the worker reads
// only below it.
class InputHistory {
public:
    InputHistory(uint32_t channelCount, uint32_t capacitySamples);
    void Clear();  // [setup]
    // Appends count samples of every channel (non-finite samples become 0).
    void Append(const float* const* input, uint32_t offset, uint32_t count);
    void Read(uint32_t channel, uint64_t from, uint32_t count, float* destination) const;
    uint64_t End() const { return end.load(std::memory_order_acquire); }
    uint64_t Start() const { return start; }
    uint64_t CapacitySamples() const { return capacity; }

private:
    std::vector<AlignedBuffer<float>> rings;
    uint64_t capacity;  // a power of two
    uint64_t start;     // End() after Clear: what lies before is silence
    std::atomic<uint64_t> end;
};

// Where each set of chains puts its output against the common latency.
enum class Alignment {
    // At its delay (ChannelProcessor::DelaySamples): the output follows the
    // input by exactly the latency, as a plug-in reports it.
    ChainDelay,
    // At its priming length, where the stream engine cuts the output: the
    // output is what StreamProcess gives for the same input, at any
    // settings, delayed by the latency (ChannelProcessor::PrimingLength
    // differs from the delay with the faithful raising engine).
    StreamPriming,
    // At ChannelProcessor::AlignmentSamples, where the command and the Python
    // module cut their whole-file output: the output is theirs delayed by the
    // latency (the same latency as ChainDelay's).
    Offline,
};

// One chain per channel, configured alike, followed by the delay that brings
// its output to the common latency. It reads its input from the history.
class ChainSet {
public:
    ChainSet(uint32_t channelCount, uint32_t chunkSamples, Alignment alignment);
    // [setup or worker] Allocates: configures the chains, sizes the padding.
    void Configure(uint32_t sampleRateHz, const ChainSettings& settings, uint32_t latencySamples,
                   uint64_t feedFrom);
    // Runs count (<= chunk) history samples from FedUpTo() through the chains.
    void Run(const InputHistory& history, uint32_t count);
    const float* Output(uint32_t channel) const { return outputs[channel].Data(); }
    uint64_t FedUpTo() const { return fedUpTo; }
    const ChainSettings& Settings() const { return settings; }
    uint32_t ChunkSamples() const { return chunkSamples; }

private:
    std::vector<std::unique_ptr<ChannelProcessor>> chains;
    std::vector<AlignedBuffer<float>> outputs;  // chunk per channel
    std::vector<AlignedBuffer<float>> padding;  // delay rings of padSamples
    uint32_t chunkSamples;
    Alignment alignment;
    uint32_t padSamples = 0;
    uint32_t padPosition = 0;
    uint64_t fedUpTo = 0;
    ChainSettings settings;
};

// Which sound modes a LiveVoice serves, and so its latency.
enum class LatencyScope {
    // Every mode, at the longest delay of any (ChannelProcessor::LargestDelaySamples).
    AllModes,
    // The live mode alone, at its own short delay: settings asking for another
    // mode are heard in the live mode.
    LiveOnly,
};

// The gains of a crossfade between two outputs that keep the level whether
// the two are alike (an amplitude-complementary fade would be right), unlike
// (a power-complementary one) or anything between: from the two outputs'
// recent powers and their covariance, the mix of shape s, (1 - s) a + s b, is
// scaled to the power (1 - s) Pa + s Pb. Two unlike outputs (another pitch)
// beat through the fade, at tens of Hz: the statistics follow the beat, over
// about 3 ms, and the gain of statistics over about 1 ms bounds theirs, so
// that it drops at once where the two come into phase (over 10 ms the gain
// still filled a null the beat had left, a bump of up to 2 dB, and lagged
// into the next null, a dip of 3.6 dB). A fade between outputs in opposite
// phase must pass through a null; its scaling is held to kLargestGain. No
// sample steps further from the last than either output does on its own (now
// or over the last ~50 ms): a gain above 1 on two outputs whose slopes meet
// in phase, or the ripple the short statistics carry at twice the pitch,
// would otherwise steepen the waveform into a click.
class LevelKeepingFade {
public:
    static constexpr double kLargestGain = 4.0;
    // [setup] The shape over fadeSamples and the statistics' time constants.
    void Configure(uint32_t fadeSamples, uint32_t sampleRateHz);
    void Start() {
        slow = fast = Statistics{};
        largestStep = 0.0;
    }
    // The faded sample at this position of the fade (from 0, one by one). [audio]
    float Mix(uint32_t position, float old, float fresh) {
        const double a = old, b = fresh;
        if (position == 0) {
            previousOld = a;
            previousFresh = b;
        }
        slow.Add(a, b, slowSmoothing);
        fast.Add(a, b, fastSmoothing);
        const double in = shape[position], out = 1.0 - in;
        double mixed = std::min(slow.Gain(out, in), fast.Gain(out, in)) * (out * a + in * b);
        const double step = std::max(std::fabs(a - previousOld), std::fabs(b - previousFresh));
        largestStep = std::max(largestStep * stepDecay, step);
        if (position != 0) mixed = std::clamp(mixed, previous - largestStep, previous + largestStep);
        previousOld = a;
        previousFresh = b;
        previous = mixed;
        return static_cast<float>(mixed);
    }

private:
    static constexpr double kTiny = 1e-20;
    struct Statistics {
        double oldPower = 0.0, freshPower = 0.0, covariance = 0.0;
        void Add(double a, double b, double smoothing) {
            oldPower += smoothing * (a * a - oldPower);
            freshPower += smoothing * (b * b - freshPower);
            covariance += smoothing * (a * b - covariance);
        }
        double Gain(double out, double in) const {
            const double wanted = out * oldPower + in * freshPower;
            const double mixed = out * out * oldPower + in * in * freshPower + 2.0 * out * in * covariance;
            // The floor holds the gain to kLargestGain where the two cancel;
            // kTiny makes silence on both sides a gain of 1.
            const double floor = wanted / (kLargestGain * kLargestGain);
            return std::sqrt((wanted + kTiny) / (std::max(mixed, floor) + kTiny));
        }
    };
    std::vector<double> shape;  // sin^2 of a quarter turn: 0 to 1
    double slowSmoothing = 1.0, fastSmoothing = 1.0, stepDecay = 0.0;
    Statistics slow, fast;
    double previousOld = 0.0, previousFresh = 0.0, previous = 0.0, largestStep = 0.0;
};

class LiveVoice {
public:
    // The crossfade from the old chains to the new (LevelKeepingFade).
    static constexpr double kCrossfadeSeconds = 0.025;

    static bool RateSupported(double sampleRateHz);
    // The constant latency at a rate. [setup: allocates]
    static uint32_t LatencySamplesAt(uint32_t sampleRateHz, Alignment alignment,
                                     LatencyScope scope = LatencyScope::AllModes);

    // [setup] Allocates everything the audio thread will use. A crossfade of
    // 0 s hears each change at once: the new chains alone from the block
    // after it is ready (what the output is without the transition).
    LiveVoice(uint32_t channelCount, uint32_t sampleRateHz, uint32_t chunkSamples,
              Alignment alignment = Alignment::ChainDelay, LatencyScope scope = LatencyScope::AllModes,
              double crossfadeSeconds = kCrossfadeSeconds);
    LatencyScope Scope() const { return scope; }

    uint32_t LatencySamples() const { return latencySamples; }
    uint32_t SampleRateHz() const { return sampleRateHz; }
    // [setup] Silence in the history, chains fresh with the settings.
    void Reset(const ChainSettings& settings);

    // [audio] Any count; input and output may be the same buffers.
    void Process(const float* const* input, float* const* output, uint32_t count);

    // What the output is converging to: the newest chains, fading in or not.
    const ChainSettings& Heard() const;
    // [audio] True when settings differ from what is heard or pending and a
    // change can start now: when idle, or while a change made at an input
    // frame waits for its output frame (the new request replaces it; the
    // latest wins).
    bool NeedsChange(const ChainSettings& settings) const;
    // [audio] Hands the spare chains to PrepareChange for these settings;
    // the crossfade starts at the first Process once they are ready.
    void RequestChange(const ChainSettings& settings);
    // [audio] The same for a change made at the input frame that came
    // inputSamplesAgo before the next Process's first: its crossfade starts
    // at the output frame that input is heard at (the latency later), within
    // a block at that sample, or as soon as the chains are ready if later.
    void RequestChange(const ChainSettings& settings, uint32_t inputSamplesAgo);
    // [worker] Configures the spare chains and primes them from the history.
    void PrepareChange();
    // [audio] The host could not take the request: back to idle.
    void ChangeFailed() {
        if (state == State::Preparing) state = State::Idle;
    }
    // [audio] The prepared chains join at the next Process.
    void ChangeReady();
    bool Idle() const { return state == State::Idle; }
    // [audio] Samples until the output is the newest chains' alone: the whole
    // crossfade once a change is ready, what is left of it (and of the wait
    // for its frame) while fading, 0 otherwise.
    uint32_t CrossfadeSamplesLeft() const;
    // [setup, or an offline host's run] Reconfigures the chains in place
    // (allocates); meant for before the first sample.
    void ApplyBeforeAudio(const ChainSettings& settings);
    // [a host without a worker thread, between Process calls] The whole
    // change on the calling thread (allocates): before any sample the chains
    // simply take the settings, later they are prepared here and crossfaded
    // in from the next Process.
    void ChangeOnThisThread(const ChainSettings& settings);
    // [audio] True before any sample has gone through the chains.
    bool Untouched() const { return history.End() == history.Start(); }

private:
    // Crossfading: the spare runs beside the active chains from the ready
    // point, alone beside them until fadeStart, then fading in.
    enum class State { Idle, Preparing, Ready, Crossfading };

    void ProcessChunk(const float* const* input, float* const* output, uint32_t offset, uint32_t count);
    // The settings as this voice's scope lets it sound them.
    ChainSettings InScope(ChainSettings settings) const;
    void CatchUp(ChainSet& chains);

    uint32_t channelCount;
    uint32_t sampleRateHz;
    LatencyScope scope;
    uint32_t latencySamples;
    uint32_t primingSamples;
    InputHistory history;
    ChainSet first;
    ChainSet second;
    ChainSet* active = &first;
    ChainSet* spare = &second;
    ChainSettings target;  // of the spare while preparing
    State state = State::Idle;
    // History positions: the output sample where the pending change's fade
    // should start (0: when ready), and where it does.
    uint64_t fadeWanted = 0;
    uint64_t fadeStart = 0;
    uint32_t fadeSamples;
    uint32_t fadePosition = 0;
    std::vector<LevelKeepingFade> fades;  // per channel
};

}  // namespace sondrell

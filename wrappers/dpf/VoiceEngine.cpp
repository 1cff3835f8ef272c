/*
 * Runs one of two voices on the audio and blends it with the delayed input, while a worker thread
 * does the slow preparation. Each Process call first collects a finished job, then posts the next
 * one if the wanted controls call for it, then works through the block in chunks. The job word
 * decides who may touch the shared data: the worker while it reads kPrepare or kResetOther, the
 * audio thread otherwise. A change of voice passes through FadingOut, Filling and FadingIn, and
 * new jobs wait until it is over.
 */
#include "VoiceEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>

namespace sondrell::dpf {

// Process calls this for every block, so an unchanged goal must return early; otherwise the ramp
// would restart each time and slow down towards its end. A new goal starts from the present value:
// from 1.0 to 0.5 over 480 samples the step is about -0.00104.
void Ramp::Target(float value, uint32_t samples) {
    if (value == goal) return;
    goal = value;
    step = (goal - current) / static_cast<float>(std::max<uint32_t>(1, samples));
    // With a step of zero Next could not reach the goal, as neither of its comparisons would hold,
    // so the value is set at once.
    if (step == 0.0f) current = goal;
}

uint32_t VoiceEngine::LatencySamplesFor(uint32_t sampleRateHz, bool liveMode) {
    return LiveVoice::LatencySamplesAt(sampleRateHz, Alignment::ChainDelay,
                                       liveMode ? LatencyScope::LiveOnly : LatencyScope::AllModes);
}

// The members are initialised in the order of the header: channelCount must stay declared before
// the two voices, which are built with its limited value.
VoiceEngine::VoiceEngine(uint32_t channels, uint32_t rateHz, uint32_t chunkSamples, const ControlValues& controls)
    : channelCount(std::min(channels, kMaxChannels)),
      sampleRateHz(rateHz),
      rampSamples(std::max<uint32_t>(1, static_cast<uint32_t>(kRampSeconds * rateHz))),
      modes(channelCount, rateHz, chunkSamples, Alignment::ChainDelay, LatencyScope::AllModes),
      live(channelCount, rateHz, chunkSamples, Alignment::ChainDelay, LatencyScope::LiveOnly),
      wanted(controls),
      peakDecayPerSample(static_cast<float>(std::pow(0.1, 1.0 / rateHz))) {
    current = UsesLiveLatency(controls) ? &live : &modes;
    other = current == &live ? &modes : &live;
    current->Reset(ChainSettingsOf(controls));
    latencySamples = current->LatencySamples();
    // Holds the longer of the two latencies plus a chunk, so the ring serves either voice without
    // allocating when they are swapped.
    dryCapacity = std::max(modes.LatencySamples(), live.LatencySamples()) + chunkSamples + 1;
    dry.resize(channelCount);
    scratch.resize(channelCount);
    for (uint32_t c = 0; c < channelCount; ++c) {
        dry[c].Allocate(dryCapacity);
        std::fill_n(dry[c].Data(), dryCapacity, 0.0f);
        scratch[c].Allocate(chunkSamples);
    }
    // Positions start a whole ring in, so that reading behind the start reads
    // the ring's silence.
    dryEnd = dryCapacity;
    mix.Set(ClampControl(Control::Mix, controls[Control::Mix]) / 100.0f);
    gain.Set(static_cast<float>(GainOfDecibels(ClampControl(Control::OutputGain, controls[Control::OutputGain]))));
    bypass.Set(ClampControl(Control::Bypass, controls[Control::Bypass]));
    switchGain.Set(1.0f);
    // The thread starts last, when all that its loop reads has been set up.
    worker = std::thread([this] { WorkerLoop(); });
}

// Waits for a job in progress to end, since the worker looks at stop only between jobs.
VoiceEngine::~VoiceEngine() {
    stop.store(true, std::memory_order_release);
    worker.join();
}

void VoiceEngine::WorkerLoop() {
    while (!stop.load(std::memory_order_acquire)) {
        const int task = job.load(std::memory_order_acquire);
        if (task != kPrepare && task != kResetOther) {
            // Polling keeps the audio thread's side a plain atomic store.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // Running out of memory is reported as kFailed rather than leaving the thread; the audio
        // thread then decides what follows.
        int result = kDone;
        try {
            if (task == kPrepare) {
                current->PrepareChange();
            } else {
                other->Reset(resetTo);
            }
        } catch (const std::bad_alloc&) {
            result = kFailed;
        }
        job.store(result, std::memory_order_release);
    }
}

// A prepared change is handed to the current voice as ready or failed. A finished reset starts the
// fade-out; a failed one leaves the old voice playing, and StartWork may try again, as the job
// word is free.
void VoiceEngine::FinishWork() {
    const int task = job.load(std::memory_order_acquire);
    if (task != kDone && task != kFailed) return;
    if (started == kPrepare) {
        if (task == kDone) {
            current->ChangeReady();
        } else {
            current->ChangeFailed();
        }
    } else if (started == kResetOther && task == kDone) {
        switching = Switch::FadingOut;
        switchGain.Target(0.0f, rampSamples);
    }
    started = kNone;
    job.store(kNone, std::memory_order_release);
}

// While a job or a switch is running, new controls just wait in wanted, so several quick changes
// lead to one job with the latest settings.
void VoiceEngine::StartWork() {
    if (job.load(std::memory_order_acquire) != kNone || switching != Switch::None) return;
    const ChainSettings settings = ChainSettingsOf(wanted);
    LiveVoice* voice = UsesLiveLatency(wanted) ? &live : &modes;
    if (voice != current) {
        if (!current->Idle()) return;  // the running crossfade ends first
        // resetTo must be written before the job word: the release store makes it visible to the
        // worker.
        resetTo = settings;
        started = kResetOther;
        job.store(kResetOther, std::memory_order_release);
    } else if (current->NeedsChange(settings)) {
        current->RequestChange(settings);
        started = kPrepare;
        job.store(kPrepare, std::memory_order_release);
    }
}

bool VoiceEngine::Settled() const {
    return job.load(std::memory_order_acquire) == kNone && switching == Switch::None && current->Idle() &&
           current == (UsesLiveLatency(wanted) ? &live : &modes) && current->Heard() == ChainSettingsOf(wanted) &&
           mix.Current() == mix.Goal() && gain.Current() == gain.Goal() && bypass.Current() == bypass.Goal();
}

// Must run before the voice's Process, which may overwrite the input when both share a buffer.
// Each sample is written before the delayed one is read, so a latency of 0 gives the sample
// itself.
void VoiceEngine::WriteDry(const float* const* input, uint32_t offset, uint32_t count) {
    for (uint32_t c = 0; c < channelCount; ++c) {
        float* ring = dry[c].Data();
        float* delayed = scratch[c].Data();
        for (uint32_t i = 0; i < count; ++i) {
            const float x = input[c][offset + i];
            ring[(dryEnd + i) % dryCapacity] = std::isfinite(x) ? x : 0.0f;
            delayed[i] = ring[(dryEnd + i - latencySamples) % dryCapacity];
        }
    }
    dryEnd += count;
}

void VoiceEngine::Meter(std::atomic<float>& peak, float blockPeak, float decay) {
    const float held = peak.load(std::memory_order_relaxed) * decay;
    peak.store(std::max(blockPeak, held), std::memory_order_relaxed);
}

void VoiceEngine::Process(const float* const* input, float* const* output, uint32_t count) {
    FinishWork();
    StartWork();
    mix.Target(ClampControl(Control::Mix, wanted[Control::Mix]) / 100.0f, rampSamples);
    gain.Target(static_cast<float>(GainOfDecibels(ClampControl(Control::OutputGain, wanted[Control::OutputGain]))),
                rampSamples);
    bypass.Target(ClampControl(Control::Bypass, wanted[Control::Bypass]) >= 0.5f ? 1.0f : 0.0f, rampSamples);

    const uint32_t chunk = static_cast<uint32_t>(scratch.empty() ? 0 : scratch[0].Size());
    float inPeak = 0.0f, outPeak = 0.0f;
    for (uint32_t offset = 0; offset < count;) {
        const uint32_t n = std::min(chunk, count - offset);
        // The swap waits for full silence, so the jump of the dry delay to the new latency is not
        // heard. With a latency of 1000 and chunks of 256, fillLeft goes 744, 488, 232, 0, and the
        // fade-in starts with the fifth chunk.
        if (switching == Switch::FadingOut && switchGain.Current() == 0.0f) {
            std::swap(current, other);
            latencySamples = current->LatencySamples();
            switching = Switch::Filling;
            fillLeft = latencySamples;
        }
        if (switching == Switch::Filling && fillLeft == 0) {
            switching = Switch::FadingIn;
            switchGain.Target(1.0f, rampSamples);
        }
        for (uint32_t c = 0; c < channelCount; ++c)
            for (uint32_t i = 0; i < n; ++i) inPeak = std::max(inPeak, std::fabs(input[c][offset + i]));
        WriteDry(input, offset, n);
        const float* in[kMaxChannels];
        float* out[kMaxChannels];
        for (uint32_t c = 0; c < channelCount; ++c) {
            in[c] = input[c] + offset;
            out[c] = output[c] + offset;
        }
        current->Process(in, out, n);
        // The ramps advance once a sample, shared by the channels.
        for (uint32_t i = 0; i < n; ++i) {
            const float wetShare = mix.Next(), level = gain.Next(), bypassed = bypass.Next(), fade = switchGain.Next();
            for (uint32_t c = 0; c < channelCount; ++c) {
                const float d = scratch[c].Data()[i];
                // The gain applies to wet and dry together but not to the bypassed signal; the
                // switch fade covers both, so a change of voice is silent in bypass too.
                const float effect = (out[c][i] * wetShare + d * (1.0f - wetShare)) * level;
                const float y = (effect * (1.0f - bypassed) + d * bypassed) * fade;
                out[c][i] = y;
                outPeak = std::max(outPeak, std::fabs(y));
            }
        }
        if (switching == Switch::Filling) fillLeft -= std::min(fillLeft, n);
        if (switching == Switch::FadingIn && switchGain.Current() == 1.0f) switching = Switch::None;
        offset += n;
    }
    // The decay is raised to the block's length, so the meters fall equally fast whatever the
    // block size.
    const auto decay = static_cast<float>(std::pow(static_cast<double>(peakDecayPerSample), count));
    Meter(inputPeak, inPeak, decay);
    Meter(outputPeak, outPeak, decay);
}

}  // namespace sondrell::dpf

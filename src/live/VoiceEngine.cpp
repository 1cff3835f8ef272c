/*
 * Runs audio through one of two voices and moves between them without a jump in the sound. Each
 * Process call first collects the worker's result, then hands over at most one new job, and then
 * works through the block in chunks: dry signal kept, voice run, result mixed. The job word
 * carries ownership between the threads: the worker acts on kPrepare and kResetOther, and the
 * audio thread takes back kDone and kFailed. A change of voice passes through FadingOut, Filling
 * and FadingIn before the next job can start.
 */
#include "live/VoiceEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>

namespace sondrell {

uint32_t VoiceEngine::LatencySamplesFor(uint32_t sampleRateHz, bool liveMode) {
    return LiveVoice::LatencySamplesAt(sampleRateHz, Alignment::ChainDelay,
                                       liveMode ? LatencyScope::LiveOnly : LatencyScope::AllModes);
}

// The mix stage is sized for the larger of the two latencies, so its ring serves either voice.
// This relies on both voices being declared before it. The decay factor multiplies up to 0.1 over
// one second of samples, which is 20 dB.
VoiceEngine::VoiceEngine(uint32_t channels, uint32_t rateHz, uint32_t chunkSamples, const ControlValues& controls)
    : channelCount(std::min(channels, kMaxChannels)),
      sampleRateHz(rateHz),
      modes(channelCount, rateHz, chunkSamples, Alignment::ChainDelay, LatencyScope::AllModes),
      live(channelCount, rateHz, chunkSamples, Alignment::ChainDelay, LatencyScope::LiveOnly),
      wanted(controls),
      mixStage(channelCount, rateHz, chunkSamples, std::max(modes.LatencySamples(), live.LatencySamples())),
      peakDecayPerSample(static_cast<float>(std::pow(0.1, 1.0 / rateHz))) {
    current = UsesLiveLatency(controls) ? &live : &modes;
    other = current == &live ? &modes : &live;
    current->Reset(ChainSettingsOf(controls));
    latencySamples = current->LatencySamples();
    mixStage.Reset(controls);
    switchGain.Set(1.0f);
    // Started last, because the loop uses the members set up above.
    worker = std::thread([this] { WorkerLoop(); });
}

VoiceEngine::~VoiceEngine() {
    stop.store(true, std::memory_order_release);
    // A job already running is finished before the loop sees stop, so this can wait for it; the
    // voices must outlive the thread.
    worker.join();
}

void VoiceEngine::SetControls(const ControlValues& controls) {
    // Moving only the mix, gain or bypass keeps the earlier frame, so a chain change still waiting
    // for the worker is not dated later.
    if (ChainSettingsOf(controls) != ChainSettingsOf(wanted)) wantedSince = framesIn;
    wanted = controls;
}

void VoiceEngine::WorkerLoop() {
    while (!stop.load(std::memory_order_acquire)) {
        const int task = job.load(std::memory_order_acquire);
        if (task != kPrepare && task != kResetOther) {
            // Polling keeps the audio thread's side a plain atomic store.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        int result = kDone;
        try {
            if (task == kPrepare) {
                // The current and other pointers hold still during a job: they swap only in a
                // switch, which begins after the reset job has been collected.
                current->PrepareChange();
            } else {
                other->Reset(resetTo);
            }
        } catch (const std::bad_alloc&) {
            // An exception leaving the thread function would end the process. A failed reset
            // starts no switch, so the present voice plays on and StartWork tries again.
            result = kFailed;
        }
        job.store(result, std::memory_order_release);
    }
}

void VoiceEngine::FinishWork() {
    const int task = job.load(std::memory_order_acquire);
    if (task != kDone && task != kFailed) return;
    // The job word now holds the result, so started tells which job it belongs to.
    if (started == kPrepare) {
        if (task == kDone) {
            current->ChangeReady();
        } else {
            current->ChangeFailed();
        }
    } else if (started == kResetOther && task == kDone) {
        switching = Switch::FadingOut;
        switchGain.Target(0.0f, mixStage.RampSamples());
    }
    started = kNone;
    job.store(kNone, std::memory_order_release);
}

void VoiceEngine::StartWork() {
    if (job.load(std::memory_order_acquire) != kNone || switching != Switch::None) return;
    const ChainSettings settings = ChainSettingsOf(wanted);
    LiveVoice* voice = UsesLiveLatency(wanted) ? &live : &modes;
    if (voice != current) {
        if (!current->Idle()) return;  // the running crossfade ends first
        resetTo = settings;
        started = kResetOther;
        job.store(kResetOther, std::memory_order_release);
    } else if (current->NeedsChange(settings)) {
        // The age is above zero when the change had to wait: settings that came at frame 1000 and
        // are requested at frame 1512 are 512 frames old.
        current->RequestChange(settings, static_cast<uint32_t>(std::min<uint64_t>(framesIn - wantedSince, UINT32_MAX)));
        started = kPrepare;
        job.store(kPrepare, std::memory_order_release);
    }
}

bool VoiceEngine::Settled() const {
    return job.load(std::memory_order_acquire) == kNone && switching == Switch::None && current->Idle() &&
           current == (UsesLiveLatency(wanted) ? &live : &modes) && current->Heard() == ChainSettingsOf(wanted) &&
           mixStage.Settled();
}

void VoiceEngine::Meter(std::atomic<float>& peak, float blockPeak, float decay) {
    const float held = peak.load(std::memory_order_relaxed) * decay;
    peak.store(std::max(blockPeak, held), std::memory_order_relaxed);
}

void VoiceEngine::Process(const float* const* input, float* const* output, uint32_t count) {
    FinishWork();
    StartWork();
    mixStage.Target(wanted);

    const uint32_t chunk = mixStage.ChunkSamples();
    float inPeak = 0.0f, outPeak = 0.0f;
    for (uint32_t offset = 0; offset < count;) {
        const uint32_t n = std::min(chunk, count - offset);
        // The swap waits for exact silence, so the jump in dry delay is not heard.
        if (switching == Switch::FadingOut && switchGain.Current() == 0.0f) {
            std::swap(current, other);
            latencySamples = current->LatencySamples();
            switching = Switch::Filling;
            // With a latency of 700 and chunks of 256, this runs 700, 444, 188, 0, and the fade-in
            // starts with the fourth chunk.
            fillLeft = latencySamples;
        }
        if (switching == Switch::Filling && fillLeft == 0) {
            switching = Switch::FadingIn;
            switchGain.Target(1.0f, mixStage.RampSamples());
        }
        // Measured before the voice runs, since output may be the same buffer as input.
        for (uint32_t c = 0; c < channelCount; ++c)
            for (uint32_t i = 0; i < n; ++i) inPeak = std::max(inPeak, std::fabs(input[c][offset + i]));
        const float* in[kMaxChannels];
        float* out[kMaxChannels];
        for (uint32_t c = 0; c < channelCount; ++c) {
            in[c] = input[c] + offset;
            out[c] = output[c] + offset;
        }
        mixStage.KeepDry(in, n, latencySamples);
        current->Process(in, out, n);
        outPeak = std::max(outPeak, mixStage.Mix(out, n, &switchGain));
        if (switching == Switch::Filling) fillLeft -= std::min(fillLeft, n);
        if (switching == Switch::FadingIn && switchGain.Current() == 1.0f) switching = Switch::None;
        offset += n;
    }
    framesIn += count;
    // One factor covers the whole block: 4800 frames at 48000 Hz give about 0.794, a drop of 2 dB.
    const auto decay = static_cast<float>(std::pow(static_cast<double>(peakDecayPerSample), count));
    Meter(inputPeak, inPeak, decay);
    Meter(outputPeak, outPeak, decay);
}

}  // namespace sondrell

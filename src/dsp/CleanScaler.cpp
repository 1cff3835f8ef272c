#include "dsp/CleanScaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/Finite.h"

namespace sondrell {

namespace {
// Samples of slack in the queue's lead: the resampler's output per frame
// varies by a sample or two around its mean.
constexpr uint32_t kQueueSlack = 4;

// Engine output samples due by the end of frame k of the lowering engine.
uint64_t ScaledTotal(uint64_t frames, uint32_t frameLength, double pitch) {
    return static_cast<uint64_t>(static_cast<double>(frames) * frameLength * pitch);
}
}  // namespace

void CleanScaler::Configure(uint32_t sampleRateHz, float pitchFactor, LoweringEngine& loweringEngine,
                            RaisingEngine& raisingEngine) {
    pitch = static_cast<double>(pitchFactor);
    framesDone = 0;
    inputDone = 0;
    scaledDone = 0;
    recoveryFrames = 0;
    retimingFirst = 0;
    retimingCount = 0;
    retimingLength = 0;
    lastSpliceCount = 0;
    uint32_t scaledCapacity;
    uint32_t engineDelay;
    uint32_t onsetLead = 0;
    if (static_cast<double>(static_cast<float>(1.0 / pitch)) >= 1.0) {
        lowering = &loweringEngine;
        raising = nullptr;
        frameLength = lowering->Configure(sampleRateHz);
        bypass = pitchFactor == 1.0f;
        lowering->carryCutErrors = !bypass;
        lowering->SetAvoidOnsets(!bypass);
        retimingLength = lowering->crossfadeLength;
        maximumFrameLength = frameLength;
        scaledCapacity = frameLength;
        // The block the engine passes on starts (L - H) / 2 behind the newest
        // sample; an uncut excess adds a little that varies with the signal.
        engineDelay = (lowering->analysisLength - lowering->hopLength) / 2;
    } else {
        lowering = nullptr;
        raising = &raisingEngine;
        bypass = false;
        // Configured for the hop of h an onset takes, so that the history
        // holds every hop.
        raising->stretchFactor = 1.0f;
        raising->Configure(sampleRateHz);
        raising->lockPhases = true;
        const uint32_t h = raising->synthesisHop;
        const double hopWanted = h / pitch;
        shortHop = RaisingEngine::AnalysisHopFor(h, pitchFactor);
        longHop = shortHop;
        if (static_cast<double>(shortHop) != hopWanted) {
            // h / (short + 6) truncates to short + 5 or + 6, which rounds
            // down to short + 4 (or to h, the longest hop there is).
            longHop = RaisingEngine::AnalysisHopFor(h, static_cast<float>(h / (static_cast<double>(shortHop) + 6.0)));
        }
        shortestHop = std::max<uint32_t>(4, shortHop / 2 / 4 * 4);
        onsetHopsLeft = 0;
        // An onset is taken only when the engine is where p wants it: within
        // the two hops' rounding (none where h / p is a whole hop).
        onsetDebtLimit = kOnsetHops * (h - hopWanted) + (longHop != shortHop ? 2.0 : 0.0);
        onsets.Configure(sampleRateHz);
        maximumFrameLength = h;
        // The queue must hold, before each frame's output comes, the frame
        // and the time the engine has run ahead: most before the last hop of
        // h around an onset, the limit less one hop's lead, h - h / p, plus
        // h: 4h - 3h / p and the rounding. Taken with the engine's 3h / p as
        // rounded (and the largest hold-back below), the delay is the same
        // for every factor above 1.
        onsetLead = 4 * h + 3 - static_cast<uint32_t>(std::lround(3.0 * h / pitch));
        scaledCapacity = h;
        // The frame analysed ends where the hop just received begins, so its
        // centre lies S/2 behind; it is overlap-added h on, its centre S/2
        // into the synthesis frame, which the resampler shortens by p.
        engineDelay = raising->transformSize / 2 +
                      static_cast<uint32_t>(std::lround((h + raising->transformSize / 2) / pitch));
        frameLength = NextHop();
    }

    scaled.Allocate(scaledCapacity);
    resampler.Configure(1.0 / pitch);
    const uint32_t holdback = bypass ? 0 : resampler.HoldbackSamples();
    const uint32_t heldBack =
        raising != nullptr ? std::max(holdback, StreamResampler::LargestCompressingHoldback()) : holdback;
    // The output the converter makes during a call belongs to input that
    // far back, so a ratio set at a call reaches the signal that much later
    // in the stream: the retiming starts that much after the cut.
    retimingLead = static_cast<uint64_t>(std::lround(holdback * pitch));
    resampled.Allocate(2 * std::size_t{std::max(scaledCapacity, maximumFrameLength)} + 16);
    // The queue starts with its lead of silence: enough that a frame's
    // output is always queued before it is due, though the resampler keeps
    // its hold-back and delivers a frame only once the frame is complete.
    // Raised, onsetLead stands for the frame.
    const uint32_t frameLead = raising != nullptr ? onsetLead : maximumFrameLength;
    const uint32_t lead = bypass ? frameLength : frameLead + heldBack + kQueueSlack;
    queue.Allocate(2 * (std::size_t{lead} + resampled.Size()));
    queueRead = 0;
    queueCount = lead;
    delaySamples = lead + engineDelay;
}

double CleanScaler::OnsetDebt() const {
    return static_cast<double>(inputDone) - static_cast<double>(framesDone) * raising->synthesisHop / pitch;
}

uint32_t CleanScaler::NextHop() {
    if (onsetHopsLeft > 0) {
        --onsetHopsLeft;
        return raising->synthesisHop;
    }
    // The hop whose end lies nearer the input that the stretch p calls for:
    // of the two usual ones, or after an onset anything down to the shortest.
    const double wanted = static_cast<double>(framesDone + 1) * raising->synthesisHop / pitch;
    const double shortEnd = static_cast<double>(inputDone + shortHop);
    const double longEnd = static_cast<double>(inputDone + longHop);
    if (wanted < shortEnd - 2.0) {
        const double hop = 4.0 * std::round((wanted - static_cast<double>(inputDone)) / 4.0);
        return std::max(shortestHop, static_cast<uint32_t>(std::max(hop, 0.0)));
    }
    return std::fabs(longEnd - wanted) < std::fabs(shortEnd - wanted) ? longHop : shortHop;
}

void CleanScaler::FindOnset(const float* frame) {
    if (onsets.Feed(frame, frameLength, nullptr) == frameLength) return;
    // The frames that hold the onset are the next kOnsetHops + 1 (this
    // frame's input enters the next one's window) once their hops are h.
    const double h = raising->synthesisHop;
    const double debtAfter = OnsetDebt() + frameLength - h / pitch + kOnsetHops * (h - h / pitch);
    if (debtAfter > onsetDebtLimit) return;
    // (Within a run the reset changes nothing: the turns are 0 already.)
    raising->resetPhases = true;
    onsetHopsLeft = kOnsetHops;
}

void CleanScaler::ProcessFrame(const float* frame) {
    uint32_t count;
    if (lowering != nullptr) {
        count = static_cast<uint32_t>(ScaledTotal(framesDone + 1, frameLength, pitch) -
                                      ScaledTotal(framesDone, frameLength, pitch));
        lowering->Process(frame, scaled.Data(), count);
        if (lowering->spliceCount != lastSpliceCount) {
            lastSpliceCount = lowering->spliceCount;
            if (lowering->lastCutError != 0.0 && retimingCount < kRetimingSlots) {
                // The accumulator began at stream position scaledDone when the cut was made.
                Retiming& slot = retimings[(retimingFirst + retimingCount) % kRetimingSlots];
                slot.start = scaledDone + lowering->lastSplice.position + retimingLead;
                // With the time the last landings on a phase moved (see Resample).
                slot.errorSamples = lowering->lastCutError + resampler.TakeLandingShift();
                ++retimingCount;
            }
        }
    } else {
        count = raising->synthesisHop;
        raising->SetAnalysisHop(frameLength);
        raising->Process(frame, scaled.Data());
        FindOnset(frame);
        // As in the faithful chain: a frame that overflowed inside the
        // transforms silences the engine until its history has passed.
        if (!AllFinite(scaled.Data(), count)) {
            recoveryFrames = (raising->transformSize + shortHop - 1) / shortHop + 1;
        }
        if (recoveryFrames > 0) {
            --recoveryFrames;
            raising->ClearRunningState();
            std::fill(scaled.Data(), scaled.Data() + count, 0.0f);
        }
    }
    Queue(scaled.Data(), count);
    inputDone += frameLength;
    scaledDone += count;
    ++framesDone;
    if (raising != nullptr) frameLength = NextHop();
}

void CleanScaler::Queue(const float* samples, uint32_t count) {
    const float* source = samples;
    uint32_t n = count;
    if (!bypass) {
        n = Resample(samples, count);
        source = resampled.Data();
    }
    const auto capacity = static_cast<uint32_t>(queue.Size());
    n = std::min(n, capacity - queueCount);  // never reached: the queue holds two frames more than its lead
    const uint32_t write = (queueRead + queueCount) % capacity;
    // In at most two pieces: up to the ring's end, then from its start.
    const uint32_t first = std::min(n, capacity - write);
    std::memcpy(queue.Data() + write, source, sizeof(float) * first);
    std::memcpy(queue.Data(), source + first, sizeof(float) * (n - first));
    queueCount += n;
}

uint32_t CleanScaler::Resample(const float* samples, uint32_t count) {
    const double ratio = 1.0 / pitch;
    const auto capacity = static_cast<uint32_t>(resampled.Size());
    const uint64_t length = retimingLength;
    uint32_t written = 0;
    uint32_t i = 0;
    while (i < count) {
        const uint64_t at = scaledDone + i;
        // Done (or, never reached, fallen behind this call): next one. The
        // steps left the position between the filter's phases, where every
        // output takes two phases' sums; once the ratio is back to 1 / p the
        // resampler brings it back onto a phase where p's step keeps it there
        // (x0.5, x0.75: one phase's sum per output), and the next cut's
        // retiming puts back the fraction of a phase that moved.
        if (retimingCount > 0 && retimings[retimingFirst].start + length <= at) {
            retimingFirst = (retimingFirst + 1) % kRetimingSlots;
            --retimingCount;
            resampler.LandOnPhase();
            continue;
        }
        uint64_t end = scaledDone + count;
        double segmentRatio = ratio;
        if (retimingCount > 0) {
            const Retiming& next = retimings[retimingFirst];
            if (next.start <= at) {
                // The ratio rises and falls in kRetimingSteps steps (a step
                // as large as the whole change would spread its edges over
                // the band, some 30 dB above the converter's own floor); the
                // steps' mean is error / W.
                const uint64_t step = (at - next.start) * kRetimingSteps / length;
                end = std::min(end, next.start + ((step + 1) * length + kRetimingSteps - 1) / kRetimingSteps);
                const double centre = (static_cast<double>(step) + 0.5) / kRetimingSteps;
                const double weight = 2.0 * (1.0 - std::fabs(2.0 * centre - 1.0));
                segmentRatio = ratio * (1.0 + weight * next.errorSamples / static_cast<double>(length));
            } else {
                end = std::min(end, next.start);
            }
        }
        const auto stop = static_cast<uint32_t>(end - scaledDone);
        resampler.SetRatio(segmentRatio);
        written += resampler.Process(samples + i, stop - i, resampled.Data() + written, capacity - written);
        i = stop;
    }
    resampler.SetRatio(ratio);
    return written;
}

void CleanScaler::Pop(float* output, uint32_t count) {
    const auto capacity = static_cast<uint32_t>(queue.Size());
    const uint32_t available = std::min(count, queueCount);
    const uint32_t first = std::min(available, capacity - queueRead);
    std::memcpy(output, queue.Data() + queueRead, sizeof(float) * first);
    std::memcpy(output + first, queue.Data(), sizeof(float) * (available - first));
    queueRead = (queueRead + available) % capacity;
    queueCount -= available;
    // Never reached either: the lead covers a frame and the hold-back.
    std::fill(output + available, output + count, 0.0f);
}

double CleanScaler::RealisedStretch() const {
    return inputDone == 0 ? 0.0 : static_cast<double>(scaledDone) / static_cast<double>(inputDone);
}

}  // namespace sondrell

#pragma once
// Changes the duration of a signal by a fixed ratio (output length / input
// length, kMinRatio..kMaxRatio) and keeps its pitch and its spectral envelope.
//
// A phase vocoder of transform size S (about 40 ms) with a fixed synthesis
// hop h = S/4 and an analysis hop that follows the ratio, h / ratio on
// average. Each bin's phase is tied to that of the spectral peak whose region
// it lies in (identity phase locking), and a peak's phase advances by its
// instantaneous frequency times h, measured against a second analysis frame a
// short, fixed lag earlier (so the estimate is as good at ratio 0.25, whose
// hop is a whole transform, as at 4).
//
// Onsets (a click, a plosive) would be smeared over the frames that contain
// them and repeated at each of their places in the output. A detector that
// runs ahead of the frames finds them; every frame whose window holds an onset
// is passed unchanged (its phases reset to the analysed ones) at the hop h
// (ratio 1), so the overlap-add rebuilds the onset exactly, and no frame that
// is changed holds any of it. The run begins kPullFrames frames earlier, at
// the same hop, with frames whose phases turn a step further each frame
// towards the analysed ones, so that a steady partial meets no phase jump
// where the unchanged frames take over. The detector looks further ahead,
// and the frames before a run take the lead (or lag) on the ratio's timing
// that lands the onset where the ratio puts it; after the run the hops return
// to the ratio's timing. Hops vary by at most kCatchUp times the average (or
// its inverse) meanwhile.
//
// Timing: input sample t lies at output sample DelaySamples() + t * ratio
// (an onset to within a few milliseconds; around onsets the timing leads or
// lags by up to about half a transform). Channels share every decision (hops,
// onsets), so they stay in step.
// [owner's thread] Configure allocates and prepares the transform plans; Write
// and Read never allocate.

#include <cstdint>

#include "dsp/AlignedBuffer.h"
#include "dsp/Nsp.h"

namespace sondrell {

class TimeStretcher {
public:
    static constexpr double kMinRatio = 0.25;
    static constexpr double kMaxRatio = 4.0;
    static constexpr uint32_t kMaxChannels = 8;
    // The largest and smallest hop, as a multiple of the average one, while
    // the timing catches up after an onset.
    static constexpr double kCatchUp = 1.4;

    // Sizes every buffer for the rate (ChannelProcessor's range) and the
    // channel count (1..kMaxChannels) and starts from silence. A ratio outside
    // kMinRatio..kMaxRatio (or NaN) is limited to that range. [configuring:
    // allocates]
    void Configure(uint32_t sampleRateHz, uint32_t channelCount, double ratio);
    // Back to the state Configure leaves. [audio]
    void Reset();

    // Takes up to count samples of each channel (planar) and runs every frame
    // whose input is complete and whose output fits the output queue; returns
    // the samples taken (fewer when the queue is full: Read, then write the
    // rest). [audio]
    uint32_t Write(const float* const* input, uint32_t count);
    // Output samples ready to read.
    uint32_t Available() const { return outputCount; }
    // Takes up to count ready samples of each channel (planar); returns how
    // many. [audio]
    uint32_t Read(float* const* output, uint32_t count);

    // Where input sample 0 lies in the output, in output samples.
    uint32_t DelaySamples() const { return 5 * synthesisHop; }
    double Ratio() const { return ratio; }
    uint32_t TransformSize() const { return transformSize; }
    uint32_t SynthesisHop() const { return synthesisHop; }
    // Frames passed unchanged around an onset so far (for tests).
    uint64_t OnsetFrames() const { return onsetFrames; }
    // Frames run so far, and where one of the last kPlaceSlots of them took
    // its input from: the centre of its analysis window, in input samples
    // (its synthesis window's centre lies at frame x h + S/2 in the output).
    static constexpr uint32_t kPlaceSlots = 256;
    uint64_t FramesRun() const { return frameIndex; }
    int64_t AnalysisCentreOf(uint64_t index) const { return places[index % kPlaceSlots]; }

private:
    static constexpr uint32_t kOnsetSlots = 64;
    static constexpr uint32_t kEnergyBlocks = 8;
    static constexpr double kPullFrames = 3.0;  // frames of a run that turn the phases before its unchanged ones

    bool FrameReady() const;
    void RunFrame();
    int64_t NextAnalysisPosition(bool* unchanged);
    bool OnsetBetween(int64_t first, int64_t last, int64_t* found, bool earliest) const;
    void DetectOnsets();
    void AnalyseAt(uint32_t channel, int64_t centre, SCplx* bins);
    void LockPhases(uint32_t channel);
    void Synthesise(uint32_t channel);
    void CompactInput();

    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    double ratio = 1.0;
    uint32_t transformSize = 0;  // S
    int32_t transformOrder = 0;
    uint32_t bins = 0;           // K = S/2 + 1
    uint32_t binStride = 0;      // K rounded up to 8 bins (64 bytes): one channel's spectrum to the next
    uint32_t synthesisHop = 0;   // h = S/4
    uint32_t lagSamples = 0;     // between the two analysis frames of the frequency estimate
    double averageHop = 0.0;     // h / ratio
    uint32_t shortestHop = 0;
    uint32_t longestHop = 0;
    uint32_t blockLength = 0;    // the onset detector's step
    uint32_t anticipation = 0;   // how far past a frame's reach onsets are looked for
    double runLead = 0.0;        // the analysis centre's lead on the ratio's timing as a run starts
    uint32_t runReach = 0;       // how far past a frame's window an onset starts a run

    // Input: each channel's samples from absolute position inputStart on.
    AlignedBuffer<float> input;  // channels x inputCapacity
    uint32_t inputCapacity = 0;
    int64_t inputStart = 0;      // absolute position of input[0]
    int64_t inputEnd = 0;        // absolute position one past the newest sample
    int64_t firstTarget = 0;     // (kept for Reset) the analysis position of frame 0, rounded down

    // Frames.
    uint64_t frameIndex = 0;
    int64_t analysisPosition = 0;  // centre of the last frame analysed
    bool inRun = false;            // the last frame was one of a run around an onset
    bool onsetEntered = false;     // in a run: a frame has held the onset (the rest pass unchanged)
    uint32_t runFrame = 0;         // in a run: frames since it started
    double phasePull = 0.0;        // share of the way to the analysed phases the frame turns
    int64_t onsetLatest = 0;       // in a run: the last onset sample the frames must hold whole
    uint64_t onsetFrames = 0;
    int64_t places[kPlaceSlots] = {};  // analysis centres of the last frames, by frame number

    // Onset detector over blocks of blockLength samples from position 0.
    int64_t detectedUntil = 0;     // blocks up to here are examined
    double energies[kEnergyBlocks] = {};
    uint32_t energyCount = 0;
    float lastSample[kMaxChannels] = {};
    int64_t onsets[kOnsetSlots] = {};  // block starts, oldest first, as a ring
    uint32_t onsetFirst = 0;
    uint32_t onsetCount = 0;

    AlignedBuffer<float> window;      // S, periodic Hann
    AlignedBuffer<float> frame;       // S scratch
    AlignedBuffer<SCplx> spectrum;    // channels x binStride: the frame analysed, then synthesised
    AlignedBuffer<SCplx> lagged;      // K: the frame lagSamples earlier
    AlignedBuffer<SCplx> previous;    // channels x binStride: the last synthesised spectrum
    AlignedBuffer<SCplx> scratch;     // K, for the inverse transform
    AlignedBuffer<float> power;       // K
    AlignedBuffer<uint32_t> peaks;    // K
    AlignedBuffer<SCplx> rotors;      // K: per peak

    // Overlap-add sums (S per channel; the first h are complete after a
    // frame) and the queue of finished samples.
    AlignedBuffer<float> sums;        // channels x S
    AlignedBuffer<float> output;      // channels x outputCapacity
    uint32_t outputCapacity = 0;
    uint32_t outputRead = 0;
    uint32_t outputCount = 0;
};

}  // namespace sondrell

#pragma once
// Measurements of a voice before and after the chain, for the tests and the
// benchmark (not part of the module). All work on mono float signals at one
// sample rate; frequencies in Hz, levels in dB.

#include <cstdint>
#include <string>
#include <vector>

#include "dsp/ChannelProcessor.h"
#include "dsp/OfflineStretch.h"

namespace sondrell::voice {

using Signal = std::vector<float>;

// Reads a mono sound file (the first channel of any other); empty on failure.
Signal ReadSound(const std::string& path, uint32_t* sampleRateHz);
// Writes a 32-bit float WAV file; false on failure.
bool WriteSound(const std::string& path, const Signal& samples, uint32_t sampleRateHz);

// Runs the chain over the whole signal and returns the output aligned with
// the input: the chain's DelaySamples() dropped from its start, its tail
// flushed with silence. Processes in blocks of blockSize samples, at 16-bit
// scale (the samples times 32768, as the sondrell command feeds the module).
Signal ProcessVoice(const Signal& input, uint32_t sampleRateHz, float pitchFactor, float timbreFactor,
                    ChainOptions options, uint32_t advancedTune = 25, uint32_t blockSize = 512);

// The signal's duration changed by timeRatio (output / input length) by the
// clean modes' time stretcher, as the offline hosts run it after the chain.
// With timeMap, where each frame of the stretcher took its input from
// (OfflineStretch::RecordTimeMap).
using TimeMap = std::vector<OfflineStretch::TimePoint>;
Signal StretchVoice(const Signal& input, uint32_t sampleRateHz, double timeRatio, TimeMap* timeMap = nullptr);

// YIN-style fundamental tracker, 45..900 Hz: one estimate every 10 ms over
// 30 ms of integration; 0 where the frame is not voiced (no dip of the
// normalised difference below 0.15) or 40 dB below the loudest.
std::vector<double> TrackPitch(const Signal& samples, uint32_t sampleRateHz);

struct PitchAgreement {
    std::size_t steadyFrames = 0;  // frames voiced and steady in the input, voiced in the output
    double shareWithin50Cents = 0.0;  // of those, the share whose out/in ratio lies within 50 cents of p
    double medianErrorCents = 0.0;    // median of 1200 log2(out/in / p) over those within 50 cents
};
PitchAgreement ComparePitch(const Signal& input, const Signal& output, uint32_t sampleRateHz, double factor);
// For an output stretched in time: an input estimate is compared with the
// output's pitch where the stretcher put its time (linearly between the
// map's points, which must rise; input and output times in samples).
PitchAgreement ComparePitch(const Signal& input, const Signal& output, uint32_t sampleRateHz, double factor,
                            const TimeMap& timeMap);

// Long-term average power spectrum: Hann frames of about 40 ms, half overlap;
// bin k at k * rate / size. Powers, not dB.
struct Spectrum {
    double binHz = 0.0;
    std::vector<double> power;
};
Spectrum AverageSpectrum(const Signal& samples, uint32_t sampleRateHz);
// Highest frequency whose level is within dropDb of the spectrum's peak.
double BandEdgeHz(const Spectrum& spectrum, double dropDb = 60.0);
// Energy above limitHz relative to the whole, in dB (-300 when none).
double EnergyAboveDb(const Spectrum& spectrum, double limitHz);

// Out-of-band energy of the output: above 1.05 * factor * the input's -60 dB
// band edge, relative to the output's whole energy (-300 when that lies at or
// above Nyquist).
double OutOfBandDb(const Signal& input, const Signal& output, uint32_t sampleRateHz, double factor);

// Energy of the band above edgeHz, in dB of the whole, and how strongly its
// envelope repeats with the period periodSamples: the level of that component
// of the envelope's spectrum over the median level of the components around,
// in dB (0 means none stands out).
struct HighBand {
    double energyDb = 0.0;
    double periodicityDb = 0.0;
};
HighBand MeasureHighBand(const Signal& samples, uint32_t sampleRateHz, double edgeHz, double periodSamples);

// Spectral-flux spikes per second: 5 ms steps of 10 ms frames, the flux being
// the mean rise in dB of every bin (floored 100 dB below the loudest), a spike
// a frame whose flux exceeds the median by more than 6 median absolute
// deviations and both neighbours.
double FluxSpikesPerSecond(const Signal& samples, uint32_t sampleRateHz);

// The frequency warp a that best maps the input's smoothed envelope onto the
// output's, E_out(f) ~ E_in(f / a), over the formant range: 1 means the
// formants stayed in place, p that they moved with the pitch.
double FormantWarp(const Signal& input, const Signal& output, uint32_t sampleRateHz);

// The levels of the harmonics of a steady voice at f0Hz up to highestHz, in
// dB: the long-term spectrum's power within half a fundamental of each.
// Where the voice's filter is known, they are that filter sampled.
std::vector<double> HarmonicLevelsDb(const Signal& samples, uint32_t sampleRateHz, double f0Hz, double highestHz);

// The output's level against the input's over the whole signal, in dB.
double LevelChangeDb(const Signal& input, const Signal& output);

// A click train: a single sample of `amplitude` every intervalSeconds, the
// first half an interval in, count of them; clickSamples receives their
// positions.
Signal ClickTrain(uint32_t sampleRateHz, uint32_t count, double intervalSeconds, float amplitude,
                  std::vector<std::size_t>* clickSamples);

// How the clicks of a click train come through the chain. A click is found as
// the output's largest sample within 25 ms of where it went in; it comes
// through when that lies within 14 dB of the input click (lowered by 0.5 a
// click keeps half its band, half its height). Around a click that came
// through, the largest sample from 60 ms before it to 150 ms after it, leaving
// out the click's own pulse (the 2.5 ms either side, and at 8000 Hz 5 ms,
// where the resampler's band-limited pulse rings longer), in dB relative to
// the click's height.
struct ClickFigures {
    uint32_t clicks = 0;
    uint32_t through = 0;
    double worstSurroundDb = -300.0;  // the loudest surround of any click that came through
    double weakestClickDb = 0.0;      // the lowest click height, relative to the input click
};
ClickFigures CompareClicks(const Signal& output, uint32_t sampleRateHz, const std::vector<std::size_t>& clickSamples,
                           float amplitude);

// Equal sines at the given frequencies, each of `amplitude`, for `seconds`.
Signal Chord(uint32_t sampleRateHz, const std::vector<double>& frequenciesHz, double seconds, float amplitude);
// The share of a signal's energy lying further than widthHz from every one of
// the frequencies, in dB (-300 when none), over fromSeconds..toSeconds: the
// spectrum of 4-term Blackman-Harris frames of about 1 s or more (sidelobes
// 92 dB down, main lobe within 4 Hz), half overlapping.
double EnergyAwayFromDb(const Signal& samples, uint32_t sampleRateHz, const std::vector<double>& frequenciesHz,
                        double widthHz, double fromSeconds, double toSeconds);

}  // namespace sondrell::voice

/*
 * Feeds sound through the voice chain or the offline stretcher, measures what comes out and makes
 * clicks and chords as test input. The measurements rest on two analyses: a pitch track with one
 * estimate per 10 ms, where 0 means unvoiced, and a power spectrum summed over windowed frames.
 * Comparisons run the same analysis on input and output and report ratios in cents or dB, so the
 * unscaled sums cancel. Signals are mono floats, and a time map links input time to output time
 * when the lengths differ. Silence or too little sound mostly yields fixed values such as 0 or
 * -300 dB instead of an error.
 */
#include "VoiceMetrics.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "dsp/AlignedBuffer.h"
#include "dsp/Nsp.h"
#include "dsp/Resample.h"

namespace sondrell::voice {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A real transform of 2^order points over the module's transform layer.
class Transform {
public:
    explicit Transform(uint32_t minimumSize)
        : order(FftOrder(minimumSize)), size(1u << order), input(size), output(size / 2 + 1), back(size) {}
    uint32_t Size() const { return size; }
    float* Input() { return input.Data(); }
    // The returned bins live in this object's own buffer, the one Bins() hands out, so the next
    // Forward() overwrites them. Use or copy them before transforming another frame.
    const SCplx* Forward() {
        nspsRealFftNip(input.Data(), output.Data(), order, kNspForward);
        return output.Data();
    }
    SCplx* Bins() { return output.Data(); }
    // Reads whatever stands in Bins(), so a caller edits or fills those first. TrackPitchAt and
    // SmoothedLogSpectrum use the result without scaling, so both depend on a forward and inverse
    // pair having unit gain.
    const float* Inverse() {
        nspsCcsFftNip(output.Data(), back.Data(), order, kNspInverse);
        return back.Data();
    }

private:
    // The order of these members matters: they are initialised as declared, size is computed from
    // order, and the buffers from size.
    int32_t order;
    uint32_t size;
    AlignedBuffer<float> input;
    AlignedBuffer<SCplx> output;
    AlignedBuffer<float> back;
};

// Divides by size, not size - 1, so copies shifted by half a frame add up to exactly one: size 4
// gives 0, 0.5, 1, 0.5. Frames that overlap by half therefore weigh the sound evenly.
std::vector<float> Hann(uint32_t size) {
    std::vector<float> window(size);
    for (uint32_t i = 0; i < size; ++i) window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * i / size));
    return window;
}

double Power(SCplx x) { return static_cast<double>(x.re) * x.re + static_cast<double>(x.im) * x.im; }

// Takes its values by copy because nth_element reorders them. An even count gives the upper of the
// two middle values, so 1, 2, 3, 4 yields 3, and an empty list gives 0, which callers read as
// nothing found.
double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    return values[middle];
}

// The ratio must be positive. An octave, 2.0, is 1200 cents, and 1.01 is about 17.
double Cents(double ratio) { return 1200.0 * std::log2(ratio); }

// Expects a ratio of powers, so amplitudes have to be squared first. Zero has no logarithm and
// gives -300, a finite floor that still compares and sorts.
double Db(double ratio) { return ratio > 0.0 ? 10.0 * std::log10(ratio) : -300.0; }

}  // namespace

// Keeps the first channel of the file and drops the others. If the file can't be opened the result
// is empty and *sampleRateHz is left as it was.
Signal ReadSound(const std::string& path, uint32_t* sampleRateHz) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t frames = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    // Sized by the frames really read, not by the count in the header, so a file that ends early
    // gives a shorter signal without a tail of zeros.
    Signal mono(static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = interleaved[i * static_cast<std::size_t>(info.channels)];
    *sampleRateHz = static_cast<uint32_t>(info.samplerate);
    return mono;
}

// Stores 32-bit floats, so samples beyond full scale are written without clipping. A short write
// returns false, and the file is closed either way.
bool WriteSound(const std::string& path, const Signal& samples, uint32_t sampleRateHz) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRateHz);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    const auto count = static_cast<sf_count_t>(samples.size());
    const bool written = sf_writef_float(file, samples.data(), count) == count;
    sf_close(file);
    return written;
}

// The result has the input's length and lines up with it in time. With 1000 samples and a delay of
// 300, 1300 go through the chain, the first 300 are dropped and 1000 remain. blockSize must be at
// least 1, since the loop advances by it.
Signal ProcessVoice(const Signal& input, uint32_t sampleRateHz, float pitchFactor, float timbreFactor,
                    ChainOptions options, uint32_t advancedTune, uint32_t blockSize) {
    ChannelProcessor chain;
    chain.Configure(sampleRateHz, pitchFactor, timbreFactor, advancedTune, options);
    // Asked after Configure, so that the delay is that of the settings in use.
    const std::size_t delay = chain.DelaySamples();
    // At 16-bit scale, as the sondrell command and hosts feed the module: the
    // lowering engine's cut search works on whole-number differences.
    constexpr float kScale = 32768.0f;
    // The zeros at the end push the last delayed samples out of the chain.
    Signal padded(input.size() + delay, 0.0f);
    for (std::size_t i = 0; i < input.size(); ++i) padded[i] = input[i] * kScale;
    for (std::size_t start = 0; start < padded.size(); start += blockSize) {
        const auto count = static_cast<uint32_t>(std::min<std::size_t>(blockSize, padded.size() - start));
        // Works in place, with the same pointer for input and output. The last block may be
        // shorter than blockSize.
        chain.Process(padded.data() + start, padded.data() + start, count);
    }
    Signal output(padded.begin() + static_cast<std::ptrdiff_t>(delay), padded.end());
    for (float& sample : output) sample /= kScale;
    return output;
}

// Output comes through the sink in pieces of whatever length the driver chooses, and is appended
// in order. The sink holds output by reference and serves both Write and Finish.
Signal StretchVoice(const Signal& input, uint32_t sampleRateHz, double timeRatio, TimeMap* timeMap) {
    OfflineStretch driver;
    driver.Configure(sampleRateHz, 1, timeRatio);
    driver.RecordTimeMap(timeMap);
    Signal output;
    const OfflineStretch::Sink sink = [&](const float* samples, uint32_t frames) {
        output.insert(output.end(), samples, samples + frames);
    };
    driver.Write(input.data(), input.size(), sink);
    // Hands over what the driver still holds after the last Write; without it the end of the sound
    // would be missing.
    driver.Finish(sink);
    return output;
}

namespace {
// The signal at `factor` times its rate, by a Hann-windowed sinc of 32 zero
// crossings a side (the tracker's lags then fall on a finer grid).
Signal Upsample(const Signal& samples, uint32_t factor) {
    constexpr int kSide = 32;
    // Odd, so that one tap sits in the middle: factor 2 gives 129 taps with the centre at 64.
    const int taps = 2 * kSide * static_cast<int>(factor) + 1;
    std::vector<double> kernel(static_cast<std::size_t>(taps));
    for (int i = 0; i < taps; ++i) {
        const double x = static_cast<double>(i - kSide * static_cast<int>(factor)) / factor;
        const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        // The cosine term brings the sinc down to zero at 32 input samples from the centre. Since
        // x counts input samples, the amplitude is kept, and an output that falls on an input
        // sample reproduces it up to rounding.
        kernel[static_cast<std::size_t>(i)] = sinc * (0.5 + 0.5 * std::cos(kPi * x / kSide));
    }
    Signal out(samples.size() * factor, 0.0f);
    for (std::size_t j = 0; j < out.size(); ++j) {
        // out[j] = sum over input n of x[n] * kernel at (j - n * factor).
        const long centre = static_cast<long>(j);
        double sum = 0.0;
        // The first input sample within reach, rounded up by adding factor - 1. For factor 2 and j
        // = 100 it is (100 - 64 + 1) / 2 = 18, and the loop runs to 82. Near the start the value
        // can be negative, and the max below then starts at 0; samples outside the signal count as
        // zero.
        const long first = (centre - kSide * static_cast<long>(factor) + static_cast<long>(factor) - 1) / static_cast<long>(factor);
        for (long n = std::max(0L, first); n * static_cast<long>(factor) <= centre + kSide * static_cast<long>(factor) &&
                                            n < static_cast<long>(samples.size());
             ++n) {
            const long offset = centre - n * static_cast<long>(factor) + kSide * static_cast<long>(factor);
            if (offset >= 0 && offset < taps) sum += samples[static_cast<std::size_t>(n)] * kernel[static_cast<std::size_t>(offset)];
        }
        out[j] = static_cast<float>(sum);
    }
    return out;
}

std::vector<double> TrackPitchAt(const Signal& samples, uint32_t sampleRateHz);
}  // namespace

std::vector<double> TrackPitch(const Signal& samples, uint32_t sampleRateHz) {
    // Below 32 kHz the lags are too coarse for a cent: track at 32 kHz or more.
    const uint32_t factor = sampleRateHz >= 32000 ? 1 : (32000 + sampleRateHz - 1) / sampleRateHz;
    if (factor == 1) return TrackPitchAt(samples, sampleRateHz);
    return TrackPitchAt(Upsample(samples, factor), sampleRateHz * factor);
}

namespace {
// The normalised difference a dip must reach: 0.15 for the first dip, and at
// most twice that at half the lag of a dip found, and no more than
// kOctaveMargin above that dip (see the octave check).
constexpr double kVoicedDip = 0.15;
constexpr double kOctaveDip = 0.3;
constexpr double kOctaveMargin = 0.15;

// Finds the period as the lag at which the sound differs least from itself, the YIN method. The
// search covers about 45 to 900 Hz; 0 marks an unvoiced frame, and a signal shorter than one span
// gives an empty track. At 32 kHz the window is 960 samples, the lags run from 35 to 711, the hop
// is 320 and the span 1672.
std::vector<double> TrackPitchAt(const Signal& samples, uint32_t sampleRateHz) {
    const double rate = sampleRateHz;
    const auto window = static_cast<uint32_t>(0.030 * rate);
    const auto maxLag = static_cast<uint32_t>(rate / 45.0);
    const auto minLag = static_cast<uint32_t>(rate / 900.0);
    const auto hop = static_cast<uint32_t>(0.010 * rate);
    const uint32_t span = window + maxLag + 1;
    std::vector<double> f0;
    if (samples.size() < span) return f0;

    // The gate: frames more than 40 dB below the loudest are unvoiced.
    double loudest = 0.0;
    // Steps through the same frames as the main loop below, so the gate compares like with like.
    for (std::size_t start = 0; start + span <= samples.size(); start += hop) {
        double energy = 0.0;
        for (uint32_t j = 0; j < window; ++j) energy += static_cast<double>(samples[start + j]) * samples[start + j];
        loudest = std::max(loudest, energy);
    }

    Transform a(span), b(span);
    // cumulative holds running sums of squares, so the energy of a window at any lag is one
    // subtraction and needs no loop of its own.
    std::vector<double> cumulative(span + 1), d(maxLag + 1), cmnd(maxLag + 1);
    for (std::size_t start = 0; start + span <= samples.size(); start += hop) {
        const float* x = samples.data() + start;
        cumulative[0] = 0.0;
        for (uint32_t j = 0; j < span; ++j) cumulative[j + 1] = cumulative[j] + static_cast<double>(x[j]) * x[j];
        const double e0 = cumulative[window];
        // The comparison includes equality so that a silent signal, where both sides are 0, is
        // unvoiced too.
        if (e0 <= loudest * 1e-4) {
            f0.push_back(0.0);
            continue;
        }
        std::fill(a.Input(), a.Input() + a.Size(), 0.0f);
        std::fill(b.Input(), b.Input() + b.Size(), 0.0f);
        // One transform gets the window alone and the other the whole span, both followed by
        // zeros. The furthest product wanted is at index window - 1 + maxLag, which is below span,
        // so the circular correlation doesn't wrap round into the lags used.
        std::copy(x, x + window, a.Input());
        std::copy(x, x + span, b.Input());
        const SCplx* fa = a.Forward();
        const SCplx* fb = b.Forward();
        SCplx* product = b.Bins();
        for (uint32_t k = 0; k <= b.Size() / 2; ++k) {
            // The conjugate of fa times fb, which transforms back to the sum of x[j] * x[j + lag].
            // It is formed in a local first because product and fb are the same buffer: writing
            // the real part straight away would spoil the imaginary one.
            const SCplx p{fa[k].re * fb[k].re + fa[k].im * fb[k].im, fa[k].re * fb[k].im - fa[k].im * fb[k].re};
            product[k] = p;
        }
        const float* r = b.Inverse();
        double running = 0.0;
        cmnd[0] = 1.0;
        for (uint32_t lag = 1; lag <= maxLag; ++lag) {
            const double eLag = cumulative[lag + window] - cumulative[lag];
            // The sum of squared differences (x[j] - x[j + lag]) expanded into two energies and a
            // correlation. Rounding in the float transform can push a near-zero result below zero,
            // hence the max.
            d[lag] = std::max(0.0, e0 + eLag - 2.0 * static_cast<double>(r[lag]));
            running += d[lag];
            // Divides by the mean of the differences up to this lag, so the curve starts at 1 and
            // small lags don't pass as dips. With d = 4, 2 the second value is 2 * 2 / 6 = 0.67. A
            // constant signal has no differences and stays at 1, thus unvoiced.
            cmnd[lag] = running > 0.0 ? d[lag] * lag / running : 1.0;
        }
        uint32_t best = 0;
        // Takes the first dip under the threshold, not the deepest, because multiples of the
        // period dip as well. Stopping short of maxLag keeps d[best + 1] inside the array for the
        // parabola.
        for (uint32_t lag = minLag; lag < maxLag; ++lag) {
            if (cmnd[lag] < kVoicedDip) {
                while (lag + 1 < maxLag && cmnd[lag + 1] < cmnd[lag]) ++lag;
                best = lag;
                break;
            }
        }
        // Zero means no dip was found. A result at minLag lies on the edge of the range, where
        // nothing shows that the curve has turned, so it isn't taken as a period.
        if (best == 0 || best <= minLag) {
            f0.push_back(0.0);
            continue;
        }
        // An octave check: the first dip below the threshold can be two
        // periods where one period's dip falls just short of it (a splice or
        // a step of the pitch inside the window makes neighbouring periods
        // differ more than every other one). A dip at half the lag nearly as
        // clear is the period. One far less clear is not: a first formant on
        // the second harmonic dips there too (0.25 to 0.3 against 0.01 to
        // 0.11 at the period), and the voice read an octave up.
        for (;;) {
            // Looks within a tenth of half the lag: a best of 320 searches 144 to 176. An accepted
            // dip is shorter than best, so repeating this ends, at the latest when the range
            // shrinks to nothing.
            const uint32_t half = best / 2;
            const uint32_t from = std::max(minLag + 1, half - half / 10);
            const uint32_t to = std::min(maxLag - 1, half + half / 10);
            if (from >= to) break;
            uint32_t dip = from;
            for (uint32_t lag = from; lag <= to; ++lag) {
                if (cmnd[lag] < cmnd[dip]) dip = lag;
            }
            // A minimum at either end of the range is a slope, not a dip. The margin decides in
            // the first round, as best is then below 0.15: against 0.05 a dip of 0.18 is taken and
            // one of 0.25 refused. The fixed limit can matter in later rounds, when best may
            // itself be higher.
            if (dip == from || dip == to || cmnd[dip] >= kOctaveDip || cmnd[dip] > cmnd[best] + kOctaveMargin) break;
            best = dip;
        }
        // The raw difference is close to a parabola around its dip.
        const double left = d[best - 1], centre = d[best], right = d[best + 1];
        const double curvature = left - 2.0 * centre + right;
        // The lowest point of the parabola through three values: 3, 1, 2 has curvature 3 and moves
        // the lag by 0.17 towards the lower neighbour. Whole lags are too coarse, as one sample at
        // 32 kHz is about 24 cents near 440 Hz.
        const double shift = curvature > 0.0 ? 0.5 * (left - right) / curvature : 0.0;
        // The dip was chosen on the normalised curve and may not be the minimum of d, so the shift
        // is held to half a sample.
        f0.push_back(rate / (best + std::clamp(shift, -0.5, 0.5)));
    }
    return f0;
}

}  // namespace

namespace {
// The time an estimate of TrackPitch speaks for, in samples: the difference
// it minimises pairs the frame's window with the one a lag later, so it
// measures the pitch halfway between their centres, later for a lower voice.
// On a glide, comparing estimates made at the same frame start would credit
// a lowered voice with a pitch from later on.
double EstimateCentre(std::size_t frame, double f0, uint32_t sampleRateHz) {
    const double hop = 0.010 * sampleRateHz;
    const double window = 0.030 * sampleRateHz;
    // f0 must be above zero. At 32 kHz frame 0 speaks for sample 640 at 100 Hz but for sample 560
    // at 200 Hz.
    return static_cast<double>(frame) * hop + 0.5 * (window + sampleRateHz / f0);
}

// The track's fundamental at a time (samples), between the two estimates
// whose times enclose it, interpolated in log frequency; 0 unless both are
// voiced.
double PitchAt(const std::vector<double>& track, double time, uint32_t sampleRateHz) {
    for (std::size_t after = 1; after < track.size(); ++after) {
        // An unvoiced frame has no period, so 100 Hz stands in to give it a finite time and let
        // the search go on. No pitch comes of it, because such a frame leads to 0 below.
        const double f0 = track[after] > 0.0 ? track[after] : 100.0;
        const double t1 = EstimateCentre(after, f0, sampleRateHz);
        if (t1 < time) continue;
        const std::size_t before = after - 1;
        if (track[before] <= 0.0 || track[after] <= 0.0) return 0.0;
        const double t0 = EstimateCentre(before, track[before], sampleRateHz);
        // The time can lie before the first estimate, and a sharp fall in period can bring two
        // estimates' times together or reverse them; neither case can be interpolated.
        if (time < t0 || t1 <= t0) return 0.0;
        // Halfway between 100 and 200 Hz this gives 141.4, the same distance in cents from both.
        return track[before] * std::pow(track[after] / track[before], (time - t0) / (t1 - t0));
    }
    return 0.0;
}
}  // namespace

namespace {
// The output time of an input time on the map (linear between its points,
// and beyond its ends along its first or last segment).
double OutputTimeOf(const TimeMap& map, double inputTime) {
    // With fewer than two points there is no segment, and time is passed through unchanged.
    if (map.size() < 2) return inputTime;
    // The binary search needs the points sorted by inputFrame.
    auto after = std::lower_bound(map.begin(), map.end(), inputTime,
                                  [](const OfflineStretch::TimePoint& point, double t) { return point.inputFrame < t; });
    // These two steps pick the first or last segment for times outside the map. With points (0, 0)
    // and (100, 150), input time 120 has a share of 1.2 and maps to 180.
    if (after == map.begin()) ++after;
    if (after == map.end()) --after;
    const auto before = after - 1;
    const double span = after->inputFrame - before->inputFrame;
    // Two points with the same input time would divide by zero; the earlier one's output time is
    // used instead.
    const double share = span > 0.0 ? (inputTime - before->inputFrame) / span : 0.0;
    return before->outputFrame + share * (after->outputFrame - before->outputFrame);
}
}  // namespace

// For output that keeps the input's timing, as from ProcessVoice. Two points are enough, because
// OutputTimeOf extends the line past them.
PitchAgreement ComparePitch(const Signal& input, const Signal& output, uint32_t sampleRateHz, double factor) {
    // The identity map.
    return ComparePitch(input, output, sampleRateHz, factor, TimeMap{{0.0, 0.0}, {1.0, 1.0}});
}

// factor is the expected ratio of output pitch to input pitch. Frames are chosen on the input's
// track alone, where the pitch holds still, and then looked up in the output at the mapped time.
PitchAgreement ComparePitch(const Signal& input, const Signal& output, uint32_t sampleRateHz, double factor,
                            const TimeMap& timeMap) {
    const std::vector<double> in = TrackPitch(input, sampleRateHz);
    const std::vector<double> out = TrackPitch(output, sampleRateHz);
    const std::size_t frames = in.size();
    PitchAgreement agreement;
    std::vector<double> errors;
    std::size_t within = 0;
    // Leaves out two frames at each end so that the five-frame test stays inside the track.
    // Writing i + 2 < frames avoids the unsigned wrap that frames - 2 would have on a short track.
    for (std::size_t i = 2; i + 2 < frames; ++i) {
        bool steady = true;
        for (std::size_t j = i - 2; j <= i + 2; ++j) {
            // The test for voicing comes first so that Cents isn't given a zero ratio. If the
            // middle frame is unvoiced the ratio is infinite and the frame fails as well.
            steady = steady && in[j] > 0.0 && std::fabs(Cents(in[j] / in[i])) < 30.0;
        }
        if (!steady) continue;
        const double outTime = OutputTimeOf(timeMap, EstimateCentre(i, in[i], sampleRateHz));
        // The output estimate made over the same stretch of sound.
        const auto outFrame = static_cast<std::size_t>(
            std::max(0.0, std::round((outTime - (EstimateCentre(0, in[i], sampleRateHz))) / (0.010 * sampleRateHz))));
        if (outFrame >= out.size() || out[outFrame] <= 0.0) continue;
        // The output's pitch at the time the input's estimate speaks for.
        const double outAtInput = PitchAt(out, outTime, sampleRateHz);
        if (outAtInput <= 0.0) continue;
        // Counted after the output has proved voiced, so frames where it is unvoiced are left out
        // of the share and not held as misses.
        ++agreement.steadyFrames;
        // An input of 200 Hz, a factor of 1.5 and an output of 303 Hz give a ratio of 1.01, an
        // error of about 17 cents.
        const double error = Cents(outAtInput / in[i] / factor);
        if (std::fabs(error) <= 50.0) {
            ++within;
            errors.push_back(error);
        }
    }
    if (agreement.steadyFrames > 0) {
        agreement.shareWithin50Cents = static_cast<double>(within) / static_cast<double>(agreement.steadyFrames);
    }
    // Describes the frames within 50 cents, as the others were not collected. With none it is 0,
    // so read it together with the share.
    agreement.medianErrorCents = Median(errors);
    return agreement;
}

// The power is a sum over frames, not divided by their number, so it grows with length; compare
// ratios within one spectrum. A tail shorter than a frame is dropped, and a signal shorter than a
// frame leaves all bins at zero.
Spectrum AverageSpectrum(const Signal& samples, uint32_t sampleRateHz) {
    Transform transform(static_cast<uint32_t>(0.040 * sampleRateHz));
    const uint32_t size = transform.Size();
    const std::vector<float> window = Hann(size);
    Spectrum spectrum;
    spectrum.binHz = static_cast<double>(sampleRateHz) / size;
    spectrum.power.assign(size / 2 + 1, 0.0);
    for (std::size_t start = 0; start + size <= samples.size(); start += size / 2) {
        for (uint32_t i = 0; i < size; ++i) transform.Input()[i] = samples[start + i] * window[i];
        const SCplx* bins = transform.Forward();
        for (uint32_t k = 0; k <= size / 2; ++k) spectrum.power[k] += Power(bins[k]);
    }
    return spectrum;
}

// Finds the highest frequency still within dropDb of the strongest bin: 30 dB sets the floor at a
// thousandth of the peak. In silence the floor is 0 and the top bin meets it, so the result is
// half the sample rate. The spectrum must have at least one bin.
double BandEdgeHz(const Spectrum& spectrum, double dropDb) {
    const double peak = *std::max_element(spectrum.power.begin(), spectrum.power.end());
    const double floor = peak * std::pow(10.0, -dropDb / 10.0);
    for (std::size_t k = spectrum.power.size(); k-- > 0;) {
        if (spectrum.power[k] >= floor) return static_cast<double>(k) * spectrum.binHz;
    }
    return 0.0;
}

// The share of power above the limit, so at most 0 dB. It is -300 both when nothing lies above and
// when the spectrum is empty of power.
double EnergyAboveDb(const Spectrum& spectrum, double limitHz) {
    double above = 0.0, total = 0.0;
    for (std::size_t k = 0; k < spectrum.power.size(); ++k) {
        total += spectrum.power[k];
        if (static_cast<double>(k) * spectrum.binHz > limitHz) above += spectrum.power[k];
    }
    return total > 0.0 ? Db(above / total) : -300.0;
}

double OutOfBandDb(const Signal& input, const Signal& output, uint32_t sampleRateHz, double factor) {
    // Where the input's band should end after scaling, with 5 % to spare: an edge at 4000 Hz and a
    // factor of 1.5 give 6300 Hz. At or above half the sample rate there is nothing left to
    // measure.
    const double limit = 1.05 * factor * BandEdgeHz(AverageSpectrum(input, sampleRateHz));
    if (limit >= 0.5 * sampleRateHz) return -300.0;
    return EnergyAboveDb(AverageSpectrum(output, sampleRateHz), limit);
}

// Gives the band's share of the energy, then how strongly that energy pulses once per period. The
// second part takes the band's energy in short frames as a new signal and looks for a line at the
// period's rate in its spectrum.
HighBand MeasureHighBand(const Signal& samples, uint32_t sampleRateHz, double edgeHz, double periodSamples) {
    HighBand result;
    result.energyDb = EnergyAboveDb(AverageSpectrum(samples, sampleRateHz), edgeHz);
    // The band's envelope, sampled eight times per period or more.
    const auto step = std::max<uint32_t>(4, static_cast<uint32_t>(periodSamples / 8.0));
    Transform frame(2 * step);
    const uint32_t size = frame.Size();
    const std::vector<float> window = Hann(size);
    const auto firstBin = static_cast<uint32_t>(std::ceil(edgeHz * size / sampleRateHz));
    std::vector<double> envelope;
    for (std::size_t start = 0; start + size <= samples.size(); start += step) {
        for (uint32_t i = 0; i < size; ++i) frame.Input()[i] = samples[start + i] * window[i];
        const SCplx* bins = frame.Forward();
        double energy = 0.0;
        for (uint32_t k = firstBin; k <= size / 2; ++k) energy += Power(bins[k]);
        envelope.push_back(energy);
    }
    // Too few points to tell a line from its neighbours, so the periodicity keeps the value
    // HighBand starts with.
    if (envelope.size() < 64) return result;
    const double mean = std::accumulate(envelope.begin(), envelope.end(), 0.0) / static_cast<double>(envelope.size());
    Transform modulation(static_cast<uint32_t>(envelope.size()));
    std::fill(modulation.Input(), modulation.Input() + modulation.Size(), 0.0f);
    const std::vector<float> longWindow = Hann(static_cast<uint32_t>(envelope.size()));
    for (std::size_t i = 0; i < envelope.size(); ++i) {
        // Taking the mean off first stops the steady level from leaking into the low bins. The
        // window spans the envelope alone, and the zeros after it fill up the transform.
        modulation.Input()[i] = static_cast<float>((envelope[i] - mean) * longWindow[i]);
    }
    const SCplx* bins = modulation.Forward();
    // The frame rate's component, in envelope samples: step / period cycles.
    const double centre = step / periodSamples * modulation.Size();
    const auto at = static_cast<std::size_t>(std::lround(centre));
    double peak = 0.0;
    // Two bins either side allow for a period that is slightly off. The test on at keeps the
    // unsigned subtraction from wrapping.
    for (std::size_t k = at > 2 ? at - 2 : 0; k <= at + 2 && k <= modulation.Size() / 2; ++k) {
        peak = std::max(peak, Power(bins[k]));
    }
    std::vector<double> around;
    for (auto k = static_cast<std::size_t>(0.7 * centre); k <= static_cast<std::size_t>(1.3 * centre); ++k) {
        // The neighbourhood without the line itself: around bin 128 it takes 89 to 166 but skips
        // 124 to 132. The median of these ignores a few stray lines.
        if ((k + 4 < at || k > at + 4) && k <= modulation.Size() / 2) around.push_back(Power(bins[k]));
    }
    const double background = Median(around);
    result.periodicityDb = background > 0.0 ? Db(peak / background) : 0.0;
    return result;
}

// Counts sudden broadband rises, as clicks and bad joins make. Each frame's flux is its mean rise
// in dB over the frame before, and a spike is a local peak that stands far above the signal's
// usual flux.
double FluxSpikesPerSecond(const Signal& samples, uint32_t sampleRateHz) {
    Transform frame(static_cast<uint32_t>(0.010 * sampleRateHz));
    const uint32_t size = frame.Size();
    const uint32_t step = size / 2;
    const std::vector<float> window = Hann(size);
    std::vector<std::vector<double>> levels;
    double loudest = 0.0;
    for (std::size_t start = 0; start + size <= samples.size(); start += step) {
        for (uint32_t i = 0; i < size; ++i) frame.Input()[i] = samples[start + i] * window[i];
        const SCplx* bins = frame.Forward();
        std::vector<double> power(size / 2 + 1);
        for (uint32_t k = 0; k <= size / 2; ++k) {
            power[k] = Power(bins[k]);
            loudest = std::max(loudest, power[k]);
        }
        levels.push_back(std::move(power));
    }
    if (levels.size() < 3) return 0.0;
    // Rises in dB, each bin floored 100 dB below the loudest bin of the
    // signal, so that a click in a quiet band counts as much as in a loud one.
    const double floor = loudest * 1e-10;
    std::vector<double> flux(levels.size(), 0.0);
    for (std::size_t i = 1; i < levels.size(); ++i) {
        for (std::size_t k = 0; k < levels[i].size(); ++k) {
            // Falls count as zero, so the end of a sound raises no flux. In complete silence the
            // ratio is 0 / 0, which Db turns into -300 and the max into 0.
            flux[i] += std::max(0.0, Db(std::max(levels[i][k], floor) / std::max(levels[i - 1][k], floor)));
        }
        flux[i] /= static_cast<double>(levels[i].size());
    }
    const double median = Median(flux);
    std::vector<double> deviations(flux.size());
    for (std::size_t i = 0; i < flux.size(); ++i) deviations[i] = std::fabs(flux[i] - median);
    // Median and median deviation are hardly moved by the spikes themselves, unlike mean and
    // variance. A median of 2 dB and a deviation of 0.5 put the threshold at 5.
    const double threshold = median + 6.0 * Median(deviations);
    std::size_t spikes = 0;
    for (std::size_t i = 1; i + 1 < flux.size(); ++i) {
        // Strict on the left and not on the right, so two equal frames at the top count as one
        // spike.
        if (flux[i] > threshold && flux[i] > flux[i - 1] && flux[i] >= flux[i + 1]) ++spikes;
    }
    return static_cast<double>(spikes) * sampleRateHz / static_cast<double>(samples.size());
}

namespace {
// The log of a long-term spectrum, cepstrally smoothed to quefrencies below
// 2.5 ms, or below 0.8 of the period of the voice when that is shorter (the
// harmonics fall away: a voice over 320 Hz would otherwise be read through
// them, one filter sung at 220 and 440 Hz as formants 21 % apart), in dB,
// raised towards the harmonics' peaks by two passes of a true envelope.
// Plain smoothing averages the valleys between the harmonics too, whose
// depth follows the pitch: one filter sung at 110 Hz and at 82 Hz read as
// formants 2.5 % apart, at 110 and 165 Hz 4 % (under 1 % with the passes;
// more passes start to follow the harmonics of the higher voice).
constexpr int kEnvelopePasses = 2;
constexpr double kLongestLifterSeconds = 0.0025;
constexpr double kLifterPeriods = 0.8;
std::vector<double> SmoothedLogSpectrum(const Spectrum& spectrum, uint32_t sampleRateHz, double voiceHz) {
    const auto bins = static_cast<uint32_t>(spectrum.power.size());
    const double peak = *std::max_element(spectrum.power.begin(), spectrum.power.end());
    Transform cepstrum(2 * (bins - 1));
    const uint32_t size = cepstrum.Size();
    // The two limits meet at 320 Hz. At 440 Hz it is 1.82 ms, which keeps 87 values at 48 kHz in
    // place of 120. An unvoiced signal, with voiceHz 0, gets the longest.
    const double lifterSeconds = voiceHz > 0.0 ? std::min(kLongestLifterSeconds, kLifterPeriods / voiceHz) : kLongestLifterSeconds;
    const auto keep = static_cast<uint32_t>(lifterSeconds * sampleRateHz);
    auto lifter = [&](const std::vector<double>& logValues, std::vector<double>& smooth) {
        SCplx* values = cepstrum.Bins();
        for (uint32_t k = 0; k < bins; ++k) values[k] = SCplx{static_cast<float>(logValues[k]), 0.0f};
        const float* c = cepstrum.Inverse();
        float* liftered = cepstrum.Input();
        // Keeps both the low end and its mirror at the top: keep 3 of size 16 leaves 0, 1, 2, 14
        // and 15. This symmetry makes the transform real, which is why the real part is all that
        // is read afterwards.
        for (uint32_t n = 0; n < size; ++n) liftered[n] = (n < keep || n > size - keep) ? c[n] : 0.0f;
        const SCplx* smoothBins = cepstrum.Forward();
        for (uint32_t k = 0; k < bins; ++k) smooth[k] = smoothBins[k].re;
    };
    std::vector<double> logPower(bins), result(bins), working(bins);
    // Bins more than 120 dB below the peak are raised to that level, so that empty ones don't drag
    // the smooth curve down.
    for (uint32_t k = 0; k < bins; ++k) logPower[k] = Db(std::max(spectrum.power[k], peak * 1e-12));
    lifter(logPower, result);
    for (int pass = 0; pass < kEnvelopePasses; ++pass) {
        // Fills the valleys up to the smooth curve and leaves the peaks: a bin at -60 dB under a
        // curve at -40 becomes -40, one at -20 stays. The next smoothing then comes out higher,
        // nearer the peaks.
        for (uint32_t k = 0; k < bins; ++k) working[k] = std::max(logPower[k], result[k]);
        lifter(working, result);
    }
    return result;
}

// The median of the voiced frames' fundamental; 0 where none is.
double MedianPitchHz(const Signal& samples, uint32_t sampleRateHz) {
    std::vector<double> voiced;
    for (const double f0 : TrackPitch(samples, sampleRateHz)) {
        if (f0 > 0.0) voiced.push_back(f0);
    }
    return Median(voiced);
}

// Reads between bins in a straight line: with bins 20 Hz apart, 250 Hz is position 12.5, midway
// between bins 12 and 13. Frequencies outside the range get the first or last value.
double At(const std::vector<double>& values, double binHz, double hz) {
    const double position = std::clamp(hz / binHz, 0.0, static_cast<double>(values.size() - 1));
    const auto below = static_cast<std::size_t>(position);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    const double fraction = position - static_cast<double>(below);
    return values[below] + fraction * (values[above] - values[below]);
}
}  // namespace

double FormantWarp(const Signal& input, const Signal& output, uint32_t sampleRateHz) {
    const Spectrum inSpectrum = AverageSpectrum(input, sampleRateHz);
    const Spectrum outSpectrum = AverageSpectrum(output, sampleRateHz);
    // One lifter for both, below the period of the higher voice.
    const double voiceHz = std::max(MedianPitchHz(input, sampleRateHz), MedianPitchHz(output, sampleRateHz));
    const std::vector<double> in = SmoothedLogSpectrum(inSpectrum, sampleRateHz, voiceHz);
    const std::vector<double> out = SmoothedLogSpectrum(outSpectrum, sampleRateHz, voiceHz);
    constexpr double kLowestWarp = 0.6, kHighestWarp = 1.7;
    constexpr double kLowHz = 250.0;
    // Stays clear of both band edges. The input is read at hz / warp, furthest up at the lowest
    // warp: an edge at 5000 Hz limits hz to 2550, and 2550 / 0.6 = 4250 is still 0.85 of the edge.
    const double highHz = std::min({4000.0, 0.85 * BandEdgeHz(outSpectrum), 0.85 * kLowestWarp * BandEdgeHz(inSpectrum)});
    constexpr int kPoints = 240;
    double bestWarp = 1.0, bestCost = 1e300;
    std::vector<double> costs;
    // The small addition keeps 1.7 in the search despite the rounding that builds up in the sum.
    for (double warp = kLowestWarp; warp <= kHighestWarp + 1e-9; warp += 0.0025) {
        std::vector<double> difference(kPoints);
        for (int i = 0; i < kPoints; ++i) {
            // Points are evenly spaced in log frequency, so an octave low down weighs as much as
            // one high up.
            const double hz = kLowHz * std::pow(highHz / kLowHz, i / (kPoints - 1.0));
            difference[static_cast<std::size_t>(i)] = At(out, outSpectrum.binHz, hz) - At(in, inSpectrum.binHz, hz / warp);
        }
        // Removing the mean makes the cost blind to a difference in overall level and leaves the
        // shape to decide.
        const double mean = std::accumulate(difference.begin(), difference.end(), 0.0) / kPoints;
        double cost = 0.0;
        for (double value : difference) cost += (value - mean) * (value - mean);
        costs.push_back(cost);
        if (cost < bestCost) {
            bestCost = cost;
            bestWarp = warp;
        }
    }
    return bestWarp;
}

// Entry n - 1 holds the power around harmonic n. The levels grow with the length of the signal, so
// compare them with one another. f0Hz must be above zero or the loop would not end.
std::vector<double> HarmonicLevelsDb(const Signal& samples, uint32_t sampleRateHz, double f0Hz, double highestHz) {
    const Spectrum spectrum = AverageSpectrum(samples, sampleRateHz);
    std::vector<double> levels;
    for (int n = 1; n * f0Hz <= highestHz; ++n) {
        const double from = (n - 0.5) * f0Hz / spectrum.binHz, to = (n + 0.5) * f0Hz / spectrum.binHz;
        double power = 0.0;
        const auto last = std::min(static_cast<std::size_t>(std::ceil(to)), spectrum.power.size());
        // Rounding both ends up makes the bands meet without sharing a bin: with 100 Hz and bins
        // of 20 Hz, harmonic 1 takes bins 3 to 7 and harmonic 2 takes 8 to 12.
        for (auto k = static_cast<std::size_t>(std::ceil(from)); k < last; ++k) power += spectrum.power[k];
        levels.push_back(Db(power));
    }
    return levels;
}

// Compares total energy, not energy per sample, so an output twice as long at the same loudness
// reads 3 dB higher. A silent input gives 0.
double LevelChangeDb(const Signal& input, const Signal& output) {
    auto energy = [](const Signal& x) {
        double sum = 0.0;
        for (const float v : x) sum += static_cast<double>(v) * v;
        return sum;
    };
    const double in = energy(input);
    return in > 0.0 ? Db(energy(output) / in) : 0.0;
}

Signal ClickTrain(uint32_t sampleRateHz, uint32_t count, double intervalSeconds, float amplitude,
                  std::vector<std::size_t>* clickSamples) {
    const auto interval = static_cast<std::size_t>(std::lround(intervalSeconds * sampleRateHz));
    Signal samples(interval * count, 0.0f);
    clickSamples->clear();
    for (uint32_t i = 0; i < count; ++i) {
        // Half an interval comes before the first click, leaving room to search on both sides: an
        // interval of 1000 puts clicks at 500, 1500 and so on.
        const std::size_t at = interval / 2 + i * interval;
        samples[at] = amplitude;
        clickSamples->push_back(at);
    }
    return samples;
}

// For each click it finds the peak near the expected place, then the loudest sound around that
// peak. Clicks must lie further apart than the 150 ms searched after a peak plus the search range,
// or the next click counts as surround.
ClickFigures CompareClicks(const Signal& output, uint32_t sampleRateHz, const std::vector<std::size_t>& clickSamples,
                           float amplitude) {
    constexpr double kSearchSeconds = 0.025, kBeforeSeconds = 0.060, kAfterSeconds = 0.150;
    constexpr double kThroughDb = -14.0;
    const double pulseSeconds = sampleRateHz < 12000 ? 0.005 : 0.0025;
    const auto samplesFor = [&](double seconds) { return static_cast<std::size_t>(std::lround(seconds * sampleRateHz)); };
    // Covers from up to but not including to, cut at the end of the output. where is untouched if
    // all samples are zero, so the caller gives it a starting value.
    const auto loudest = [&](std::size_t from, std::size_t to, std::size_t* where) {
        double peak = 0.0;
        for (std::size_t i = from; i < std::min(to, output.size()); ++i) {
            if (std::fabs(output[i]) > peak) {
                peak = std::fabs(output[i]);
                if (where != nullptr) *where = i;
            }
        }
        return peak;
    };
    ClickFigures figures;
    figures.weakestClickDb = 300.0;
    for (const std::size_t at : clickSamples) {
        ++figures.clicks;
        const std::size_t search = samplesFor(kSearchSeconds);
        std::size_t peakAt = at;
        const double height = loudest(at > search ? at - search : 0, at + search + 1, &peakAt);
        const double heightDb = Db(height * height / (static_cast<double>(amplitude) * amplitude));
        figures.weakestClickDb = std::min(figures.weakestClickDb, heightDb);
        // -14 dB is about a fifth of the amplitude. A weaker click still enters weakestClickDb but
        // has no surround measured, which also keeps a height of zero out of the division below.
        if (heightDb < kThroughDb) continue;
        ++figures.through;
        const std::size_t before = samplesFor(kBeforeSeconds), after = samplesFor(kAfterSeconds);
        const std::size_t pulse = samplesFor(pulseSeconds);
        // Leaves out the pulse's own width on both sides of the peak, so the click's body isn't
        // taken for an echo. The unsigned positions are held at 0 near the start.
        const double surround = std::max(loudest(peakAt > before ? peakAt - before : 0, peakAt > pulse ? peakAt - pulse : 0, nullptr),
                                         loudest(peakAt + pulse + 1, peakAt + after + 1, nullptr));
        figures.worstSurroundDb = std::max(figures.worstSurroundDb, Db(surround * surround / (height * height)));
    }
    return figures;
}

// amplitude applies to one tone, so three tones can peak near three times that. All start at phase
// zero.
Signal Chord(uint32_t sampleRateHz, const std::vector<double>& frequenciesHz, double seconds, float amplitude) {
    Signal samples(static_cast<std::size_t>(seconds * sampleRateHz));
    for (std::size_t t = 0; t < samples.size(); ++t) {
        double sum = 0.0;
        for (const double hz : frequenciesHz) sum += std::sin(2.0 * kPi * hz * static_cast<double>(t) / sampleRateHz);
        samples[t] = static_cast<float>(amplitude * sum);
    }
    return samples;
}

double EnergyAwayFromDb(const Signal& samples, uint32_t sampleRateHz, const std::vector<double>& frequenciesHz,
                        double widthHz, double fromSeconds, double toSeconds) {
    // Asking for a second of samples makes the bins about 1 Hz wide or finer, enough to separate a
    // tone from what lies close to it. If the stretch is shorter than one frame nothing is summed
    // and the result is -300.
    Transform transform(sampleRateHz);
    const uint32_t size = transform.Size();
    std::vector<float> window(size);
    for (uint32_t i = 0; i < size; ++i) {
        const double x = 2.0 * kPi * i / size;
        // The four-term Blackman-Harris window, whose side lobes lie some 92 dB down, so leakage
        // from the tones isn't counted as energy away from them. Its main lobe is four bins to a
        // side, and widthHz should cover that.
        window[i] = static_cast<float>(0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x));
    }
    const auto first = static_cast<std::size_t>(fromSeconds * sampleRateHz);
    const auto last = std::min(samples.size(), static_cast<std::size_t>(toSeconds * sampleRateHz));
    const double binHz = static_cast<double>(sampleRateHz) / size;
    double near = 0.0, total = 0.0;
    for (std::size_t start = first; start + size <= last; start += size / 2) {
        for (uint32_t i = 0; i < size; ++i) transform.Input()[i] = samples[start + i] * window[i];
        const SCplx* bins = transform.Forward();
        for (uint32_t k = 0; k <= size / 2; ++k) {
            const double power = Power(bins[k]);
            total += power;
            for (const double hz : frequenciesHz) {
                if (std::fabs(k * binHz - hz) <= widthHz) {
                    near += power;
                    // Stops at the first tone that matches, so a bin close to two tones is counted
                    // once and near can't exceed total.
                    break;
                }
            }
        }
    }
    return total > 0.0 ? Db((total - near) / total) : -300.0;
}

}  // namespace sondrell::voice

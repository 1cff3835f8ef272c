// Prints the voice figures of both sound modes: pitch agreement, out-of-band
// energy, the high band and its frame-rate component, flux spikes and the
// formant warp, for the test speech at every rate and a few factors.
//   voice_figures [extra.wav ...]
//   voice_figures --live [extra.wav ...]   the live mode's figures instead
//   voice_figures --clean                  the clean modes on a click train, a
//                                          chord and the speech's level

#include <cstdio>
#include <string>
#include <vector>

#include "VoiceMetrics.h"

using namespace sondrell;
using namespace sondrell::voice;

namespace {

// The lower edge of the high band as a fixed share of the rate, so that it stays below half the
// rate at each of them: 10000 Hz at 44100, about 1814 Hz at 8000.
double HighEdgeHz(uint32_t rate) { return 10000.0 * rate / 44100.0; }

// Asks a configured chain for its frame length instead of repeating the formula here; no audio
// runs through it. Timbre 1 and adv 25 match the settings under which Figures makes the outputs it
// measures with this period.
uint32_t FramePeriod(uint32_t rate, float pitch) {
    ChannelProcessor chain;
    chain.Configure(rate, pitch, 1.0f, 25);
    return chain.FrameLength();
}

// Prints ten rows for one input: eight comparing the two modes over four pitches, then two on the
// formants alone.
void Figures(const std::string& name, const Signal& input, uint32_t rate) {
    // Depends on the input only, so it is taken once and subtracted from each output's count: the
    // flux column is the change, and a negative figure means fewer spikes than the input had.
    const double inFlux = FluxSpikesPerSecond(input, rate);
    for (const float pitch : {0.5f, 0.75f, 1.5f, 2.0f}) {
        for (const SoundMode mode : {SoundMode::Faithful, SoundMode::Clean}) {
            ChainOptions options;
            options.mode = mode;
            const Signal output = ProcessVoice(input, rate, pitch, 1.0f, options);
            const PitchAgreement agreement = ComparePitch(input, output, rate, pitch);
            const double outOfBand = OutOfBandDb(input, output, rate, pitch);
            // The period comes from the chain as FramePeriod sets it up, whichever mode made the
            // output, so both modes' rows look for the frame rate in the same place.
            const uint32_t period = FramePeriod(rate, pitch);
            const HighBand outHigh = MeasureHighBand(output, rate, HighEdgeHz(rate), period);
            // With timbre 1 the spectrum moves with the pitch, so what lies above the edge in the
            // output came from above edge / pitch in the input. At 44100 and pitch 0.5 the output
            // is measured from 10000 Hz and the input from 20000 Hz; at pitch 2 the input is
            // measured from 5000 Hz.
            const HighBand inHigh = MeasureHighBand(input, rate, HighEdgeHz(rate) / pitch, period);
            std::printf("%-14s %5u x%.2f %-8s share %.3f median %+6.2f c  oob %7.1f dB  high %6.1f (in %6.1f) dB"
                        "  period %5.1f dB  flux %+5.1f /s\n",
                        name.c_str(), rate, static_cast<double>(pitch),
                        mode == SoundMode::Clean ? "clean" : "faithful", agreement.shareWithin50Cents,
                        agreement.medianErrorCents, outOfBand, outHigh.energyDb, inHigh.energyDb,
                        outHigh.periodicityDb, FluxSpikesPerSecond(output, rate) - inFlux);
        }
    }
    // Four ways to the same pitch, each warp taken against the same input so that the figures
    // compare directly.
    for (const float pitch : {0.75f, 1.5f}) {
        const Signal moved = ProcessVoice(input, rate, pitch, 1.0f, ChainOptions{});
        // A timbre of 1 / pitch is meant to counter the formants' move: about 0.667 for pitch 1.5,
        // about 1.333 for 0.75. The two runs differ only in adv, which shows its effect.
        const Signal faithful25 = ProcessVoice(input, rate, pitch, 1.0f / pitch, ChainOptions{}, 25);
        const Signal faithful90 = ProcessVoice(input, rate, pitch, 1.0f / pitch, ChainOptions{}, 90);
        ChainOptions keep;
        keep.mode = SoundMode::Clean;
        keep.keepFormants = true;
        // Timbre stays 1 here, since keepFormants does the work that 1 / pitch does in the two
        // runs above.
        const Signal kept = ProcessVoice(input, rate, pitch, 1.0f, keep);
        std::printf("%-14s %5u x%.2f formants: moved %.3f, faithful timbre 1/p adv 25 %.3f, adv 90 %.3f, clean kept %.3f\n",
                    name.c_str(), rate, static_cast<double>(pitch), FormantWarp(input, moved, rate),
                    FormantWarp(input, faithful25, rate), FormantWarp(input, faithful90, rate),
                    FormantWarp(input, kept, rate));
    }
}

// The live mode: its band is the input's (the formants stay), so the
// out-of-band energy is measured above the input's own edge.
void LiveFigures(const std::string& name, const Signal& input, uint32_t rate) {
    ChainOptions live;
    live.mode = SoundMode::Live;
    const double inFlux = FluxSpikesPerSecond(input, rate);
    for (const float timbre : {1.0f, 0.75f, 1.3f}) {
        // Pitch 1 is included, so each timbre also has a row in which the pitch is not changed.
        // That makes 15 rows for each file.
        for (const float pitch : {0.5f, 0.75f, 1.0f, 1.5f, 2.0f}) {
            const Signal output = ProcessVoice(input, rate, pitch, timbre, live);
            // The steady frame count is printed beside the share, because a share drawn from few
            // frames says little.
            const PitchAgreement agreement = ComparePitch(input, output, rate, pitch);
            std::printf("%-18s %5u x%.2f t%.2f share %.3f (%3zu) median %+6.2f c  oob %7.1f dB  flux %+5.1f /s"
                        "  level %+5.2f dB  formants %.3f\n",
                        name.c_str(), rate, static_cast<double>(pitch), static_cast<double>(timbre),
                        agreement.shareWithin50Cents, agreement.steadyFrames, agreement.medianErrorCents,
                        OutOfBandDb(input, output, rate, 1.0), FluxSpikesPerSecond(output, rate) - inFlux,
                        LevelChangeDb(input, output), FormantWarp(input, output, rate));
        }
    }
}

// The clean modes (formants moved and kept) on synthetic signals, and their
// level on the test speech.
void CleanFigures(const std::vector<std::string>& files) {
    const std::vector<double> chord{220.0, 277.0, 330.0};
    for (const uint32_t rate : {8000u, 16000u, 44100u, 48000u}) {
        std::vector<std::size_t> clicks;
        // Fills `clicks` for CompareClicks below. The train and the chord do not depend on the
        // options or the pitch, so one pair serves all ten settings of a rate.
        const Signal train = ClickTrain(rate, 8, 0.5, 0.5f, &clicks);
        const Signal tones = Chord(rate, chord, 4.0, 0.2f);
        for (const bool keep : {false, true}) {
            ChainOptions options;
            options.mode = SoundMode::Clean;
            options.keepFormants = keep;
            for (const float pitch : {0.5f, 0.75f, 1.0f, 1.5f, 2.0f}) {
                // The click list goes in unscaled for every pitch: a pitch change keeps the
                // duration, so clicks are looked for where the input had them. The 0.5f is the
                // same value the train was made with.
                const ClickFigures figures = CompareClicks(ProcessVoice(train, rate, pitch, 1.0f, options), rate, clicks, 0.5f);
                std::vector<double> shifted;
                // Unlike the clicks, the partials move with the pitch: at 1.5 the chord is
                // expected at 330, 415.5 and 495 Hz, and energy elsewhere counts as away.
                for (const double hz : chord) shifted.push_back(hz * static_cast<double>(pitch));
                const double away = EnergyAwayFromDb(ProcessVoice(tones, rate, pitch, 1.0f, options), rate, shifted, 5.0, 0.5, 3.5);
                std::printf("%5u x%.2f %-6s clicks %u/%u (weakest %+5.1f dB, surround %6.1f dB)  chord away %6.1f dB\n", rate,
                            static_cast<double>(pitch), keep ? "kept" : "moved", figures.through, figures.clicks,
                            figures.weakestClickDb, figures.worstSurroundDb, away);
            }
        }
    }
    for (const std::string& file : files) {
        uint32_t rate = 0;
        const Signal input = ReadSound(file, &rate);
        // A path without a slash is kept whole, because npos + 1 wraps to 0.
        const std::string name = file.substr(file.find_last_of('/') + 1);
        for (const bool keep : {false, true}) {
            ChainOptions options;
            options.mode = SoundMode::Clean;
            options.keepFormants = keep;
            // Starts a row that the loop below extends by one group for each pitch; the line break
            // comes only after the last.
            std::printf("%-14s %-6s level", name.c_str(), keep ? "kept" : "moved");
            for (const float pitch : {0.5f, 0.75f, 1.5f, 2.0f}) {
                const Signal output = ProcessVoice(input, rate, pitch, 1.0f, options);
                std::printf("  x%.2f %+5.2f dB", static_cast<double>(pitch), LevelChangeDb(input, output));
                const PitchAgreement agreement = ComparePitch(input, output, rate, pitch);
                std::printf(" (share %.3f of %zu, median %+.2f c", agreement.shareWithin50Cents, agreement.steadyFrames,
                            agreement.medianErrorCents);
                if (keep) {
                    std::printf(", oob %6.1f, warp %.3f", OutOfBandDb(input, output, rate, pitch), FormantWarp(input, output, rate));
                }
                std::printf(")");
            }
            std::printf("\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    // An option counts only as the first argument; anywhere else it is taken for a file name.
    const bool live = argc > 1 && std::string(argv[1]) == "--live";
    const bool clean = argc > 1 && std::string(argv[1]) == "--clean";
    for (const char* voice : {"m3", "f3"}) {
        for (const char* rate : {"8000", "16000", "44100"}) {
            // The live mode skips the 8000 and 44100 files and takes the 48000 ones below instead,
            // so its built-in list is six files: 16000 and 48000 for m3, f3 and voice.
            if (live && std::string(rate) != "16000") continue;
            files.push_back(std::string(SONDRELL_SPEECH_DIR) + "/" + voice + "-" + rate + ".wav");
        }
        if (live) files.push_back(std::string(SONDRELL_SPEECH_DIR) + "/" + voice + "-48000.wav");
    }
    if (live) {
        files.push_back(std::string(SONDRELL_SPEECH_DIR) + "/voice-16000.wav");
        files.push_back(std::string(SONDRELL_SPEECH_DIR) + "/voice-48000.wav");
    }
    if (clean) files.push_back(std::string(SONDRELL_SPEECH_DIR) + "/voice-48000.wav");
    // The condition groups as (live || clean) ? 2 : 1, so the option itself is not read as a file.
    // Extra files follow the built-in ones, in the clean mode too.
    for (int i = live || clean ? 2 : 1; i < argc; ++i) files.emplace_back(argv[i]);
    // Leaves before the loop below, as CleanFigures reads the files itself and prints its
    // synthetic signals once, not once per file.
    if (clean) {
        CleanFigures(files);
        return 0;
    }
    for (const std::string& file : files) {
        uint32_t rate = 0;
        const Signal input = ReadSound(file, &rate);
        // The first unreadable file ends the run with 1; rows of the files before it are already
        // printed.
        if (input.empty()) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 1;
        }
        const std::string name = file.substr(file.find_last_of('/') + 1);
        if (live) {
            LiveFigures(name, input, rate);
        } else {
            Figures(name, input, rate);
        }
    }
    return 0;
}

// The command's length options: the output's length exact, the pitch kept,
// the mode that a preset sets honoured.

#include <cmath>
#include <string>
#include <vector>

#include "HostFixture.h"

namespace {

using namespace sondrell::test;

struct LengthCase {
    const char* name;
    int channels;
    int sampleRate;
    int frames;
    // Appended after the arguments shared by the cases; the table mixes the two spellings,
    // "--tempo 2" and "--tempo=0.5".
    std::vector<std::string> options;
    // Counted per channel, as libsndfile counts frames, so a stereo case needs no doubling.
    long expectedFrames;
};

// HostTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TempoLength : public HostTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(TempoLength, IsExact) {
    const LengthCase& c = GetParam();
    WriteSound("in.wav", kWav16, c.channels, c.sampleRate, c.frames);
    std::vector<std::string> arguments = {"process", "in.wav", "out.wav", "-q"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Outcome outcome = Run(arguments);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    const Sound out = ReadSound("out.wav");
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.info.frames, c.expectedFrames);
    EXPECT_EQ(out.info.channels, c.channels);
}

const LengthCase kLengths[] = {
    {"twice as fast", 1, 44100, 44101, {"--clean", "--tempo", "2"}, 22051},  // 22050.5 rounds up
    {"half as fast, stereo", 2, 48000, 12345, {"--clean", "--tempo=0.5"}, 24690},
    {"a third faster with the pitch", 1, 16000, 16001, {"--keep-formants", "-p", "-4", "--tempo", "1.5"}, 10667},
    {"slowest", 1, 8000, 801, {"--clean", "--tempo", "0.25"}, 3204},
    {"fastest, very short", 2, 44100, 7, {"--clean", "--tempo", "4"}, 2},
    {"duration", 1, 44100, 30000, {"--clean", "--duration", "1.5"}, 66150},
    {"duration, odd samples", 2, 22050, 9999, {"--clean", "-p", "2", "--duration=0.3"}, 6615},
};

INSTANTIATE_TEST_SUITE_P(Table, TempoLength, ::testing::ValuesIn(kLengths), CaseName<LengthCase>);

// Twice as fast, a tone keeps its pitch (zero crossings over the middle).
TEST_F(HostTest, TempoKeepsAToneAtItsPitch) {
    constexpr int rate = 44100;
    std::vector<float> tone(2 * rate);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.4 * std::sin(2.0 * 3.14159265358979323846 * 220.0 * static_cast<double>(i) / rate));
    WriteSamples("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, rate, tone);
    const Outcome outcome = Run({"process", "in.wav", "out.wav", "-q", "--clean", "--tempo", "2"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    const std::vector<float> out = ReadSound("out.wav").samples;
    ASSERT_EQ(out.size(), tone.size() / 2);
    // A negative first means no crossing found yet; real positions start near a quarter of the
    // output, so they cannot be mistaken for it.
    double first = -1.0, last = 0.0;
    int crossings = 0;
    // The middle half leaves out both ends, where the tone starts and stops, and keeps i - 1 in
    // range.
    for (std::size_t i = out.size() / 4; i < out.size() * 3 / 4; ++i) {
        if (out[i - 1] < 0.0f && out[i] >= 0.0f) {
            // Linear interpolation between the two samples: -0.1 followed by 0.3 gives -0.1 / -0.4
            // = 0.25, a quarter of a sample past i - 1. The condition above keeps the divisor
            // below zero.
            const double at = static_cast<double>(i - 1) + out[i - 1] / static_cast<double>(out[i - 1] - out[i]);
            if (first < 0.0) first = at;
            last = at;
            ++crossings;
        }
    }
    ASSERT_GT(crossings, 10);
    // N rising crossings enclose N - 1 periods; the check above also ensures that last and first
    // differ.
    const double hz = (crossings - 1) * rate / (last - first);
    // The error is in cents, 1200 to the octave: 2 cents at 220 Hz is about 0.25 Hz, while plain
    // double-speed playback would be 1200 off.
    EXPECT_NEAR(1200.0 * std::log2(hz / 220.0), 0.0, 2.0) << hz << " Hz";
}

// The mode may come from a preset: the settings as applied decide, file by
// file, and a faithful preset is refused with the clean modes named.
TEST_F(HostTest, TempoFollowsThePresetsMode) {
    WriteSound("in.wav", kWav16, 1, 44100, 4410);
    // The two presets differ only in quality, so that value alone decides between refusal and
    // success.
    WriteText("faithful.xml", "<Preset><pitch Value=\"10\"/><quality Value=\"0\"/></Preset>");
    WriteText("clean.xml", "<Preset><pitch Value=\"10\"/><quality Value=\"1\"/></Preset>");
    const Outcome refused = Run({"process", "in.wav", "out.wav", "--preset-xml", "faithful.xml", "--tempo", "2"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.errors.find("--tempo 2 changes the length in the clean modes only: give --clean or "
                                  "--keep-formants"),
              std::string::npos)
        << refused.errors;
    // A refused run must leave no output behind, which also means the file read below comes from
    // the second run.
    EXPECT_FALSE(fs::exists(Path("out.wav")));
    const Outcome taken = Run({"process", "in.wav", "out.wav", "-q", "--preset-xml", "clean.xml", "--tempo", "2"});
    ASSERT_EQ(taken.exitCode, 0) << taken.errors;
    EXPECT_EQ(ReadSound("out.wav").info.frames, 2205);
}

TEST_F(HostTest, HelpNamesTheLengthOptions) {
    const Outcome outcome = Run({"--help"});
    EXPECT_NE(outcome.output.find("--tempo R"), std::string::npos);
    EXPECT_NE(outcome.output.find("--duration S"), std::string::npos);
}

}  // namespace

// The command hands the module samples at 16-bit scale and brings the
// module's output back to the input's scale.

#include <string>

#include "HostFixture.h"

namespace {

using namespace sondrell::test;

TEST_F(HostTest, ModuleWorksAtSixteenBitScale) {
    WriteSound("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 8000, 0.5);
    const std::string probe = Path("peak.txt").string();
    const Outcome outcome = Run({"process", "in.wav", "out.wav", "-q", "--module", SONDRELL_SCALE_PROBE_PATH},
                                "SONDRELL_PROBE_FILE=" + Quote(probe) + " ");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    const Sound in = ReadSound("in.wav");
    const double received = std::stod(ReadText("peak.txt"));
    EXPECT_DOUBLE_EQ(received, PeakOf(in.samples) * 32768.0);
    // The probe passes its input through: the output is the input again.
    const Sound out = ReadSound("out.wav");
    ASSERT_EQ(out.samples.size(), in.samples.size());
    EXPECT_EQ(out.samples, in.samples);
}

}  // namespace

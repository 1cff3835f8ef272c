// run() and work_response() never allocate: the heap functions, replaced for
// this program (tests/realtime), count the calls made while the test is
// inside what a host runs on its audio thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "AllocationGuard.h"
#include "Lv2TestHost.h"

namespace {
// Heap calls made inside the audio scopes so far.
std::size_t gAudioThreadAllocations = 0;
std::optional<sondrell::test::AllocationWatch> gWatch;

void AudioScope(bool entering) {
    if (entering) {
        gWatch.emplace();
        return;
    }
    gAudioThreadAllocations += gWatch->Calls();
    gWatch.reset();
}
}  // namespace

namespace sondrell::lv2::test {
namespace {

TEST(Lv2Realtime, TheAudioScopeSeesAllocations) {
    gAudioThreadAllocations = 0;
    AudioScope(true);
    // Through volatile pointers, so the compiler cannot drop the pair.
    void* (*volatile allocate)(std::size_t) = std::malloc;
    void (*volatile release)(void*) = std::free;
    release(allocate(64));
    AudioScope(false);
    EXPECT_EQ(gAudioThreadAllocations, 2u);
}

// Channels, and whether the live pair runs.
class Lv2RealtimeRuns : public ::testing::TestWithParam<std::pair<uint32_t, bool>> {};

TEST_P(Lv2RealtimeRuns, RunAllocatesNothingForAnyBlockLengthOrControlChange) {
    const auto [channels, live] = GetParam();
    TestHost host(channels, {44100.0, true, 4096, live});
    ASSERT_TRUE(host.Valid());
    host.SetAudioScope(AudioScope);
    host.SetControl(kPitch, -40.0f);
    host.Activate();
    const std::vector<float> tone = Sine(210.0, 44100.0, 4096 + 64, 0.5);
    std::vector<float> left(4096), right(4096);
    gAudioThreadAllocations = 0;
    // The first runs, then every length 1..4096 (lengths from 1 up; the step
    // through the lengths keeps the run short for stereo), changing the
    // controls across both engines, the timbre stage, the four sound modes
    // and the table's controls now and then.
    const uint32_t stride = channels == 1 ? 1 : 7;
    uint32_t changes = 0;
    for (uint32_t length = 0; length <= 4096; length += (length == 0 ? 1 : stride)) {
        if (length % 97 == 0 || length % 97 == 1) {
            host.SetControl(kPitch, static_cast<float>(static_cast<int>(length * 53 % 201) - 100));
            host.SetControl(kTimbre, static_cast<float>(static_cast<int>(length * 31 % 201) - 100));
            host.SetControl(kAdvancedTune, static_cast<float>(length % 101));
            host.SetControl(kQuality, static_cast<float>(length / 97 % 4));
            // The table's controls: semitones now and then in place of the
            // amount, mix, gain and the bypass.
            if (length / 97 % 3 == 1) host.SetControl(kSemitones, static_cast<float>(length % 25) - 12.0f);
            host.SetControl(kMix, static_cast<float>(length % 101));
            host.SetControl(kGain, static_cast<float>(length % 43) - 30.0f);
            host.SetControl(kEnabled, length / 97 % 2 == 0 ? 1.0f : 0.0f);
            ++changes;
        }
        const float* in[2] = {tone.data() + length % 64, tone.data()};
        float* out[2] = {left.data(), right.data()};
        host.Run(in, out, length);
        host.PumpWorker();
    }
    EXPECT_EQ(gAudioThreadAllocations, 0u);
    EXPECT_GT(host.WorkRuns(), changes / 2);
}

INSTANTIATE_TEST_SUITE_P(MonoAndStereo, Lv2RealtimeRuns,
                         ::testing::Values(std::pair{1u, false}, std::pair{2u, false}, std::pair{1u, true},
                                           std::pair{2u, true}));

}  // namespace
}  // namespace sondrell::lv2::test

// The DPF plug-ins' engine on the audio thread: no heap call in Process from
// the first block on, through changes of every control, sound-mode switches
// between the two latencies, and block lengths from 1 up; the changes all
// land (the engine settles on what was asked).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "AllocationGuard.h"
#include "Tones.h"
#include "live/VoiceEngine.h"

namespace sondrell::dpf {
namespace {

constexpr uint32_t kRateHz = 48000;
constexpr uint32_t kChunk = 512;

TEST(VoiceEngineRealtime, ProcessNeverAllocates) {
    ControlValues controls;
    VoiceEngine engine(2, kRateHz, kChunk, controls);
    const std::vector<float> tone = test::SineTone(220.0, kRateHz, 4096);
    std::vector<float> left(4096), right(4096);
    struct Step {
        Control control;
        float value;
    };
    const Step steps[] = {
        {Control::Pitch, -5.0f},     {Control::Formant, 3.0f},      {Control::SoundMode, 1.0f},
        {Control::SoundMode, 3.0f},  {Control::Pitch, 7.0f},        {Control::SoundMode, 2.0f},
        {Control::Mix, 40.0f},       {Control::OutputGain, -12.0f}, {Control::Bypass, 1.0f},
        {Control::Bypass, 0.0f},     {Control::AdvancedTune, 80.0f}, {Control::SoundMode, 0.0f},
    };
    std::size_t heapCalls = 0;
    uint32_t length = 1;
    for (const Step& step : steps) {
        controls[step.control] = step.value;
        // Until the change has landed (a mode switch waits out a latency),
        // for up to about 5 s of a loaded machine's time.
        for (int block = 0; block < 2500; ++block) {
            std::copy_n(tone.begin(), length, left.begin());
            std::copy_n(tone.begin(), length, right.begin());
            const float* in[2] = {left.data(), right.data()};
            float* out[2] = {left.data(), right.data()};
            {
                test::AllocationWatch watch;
                engine.SetControls(controls);
                engine.Process(in, out, length);
                heapCalls += watch.Calls();
            }
            length = length * 3 % 4093 + 1;  // 1 up to 4093, in no order
            if (engine.Settled()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(engine.Settled()) << InfoOf(step.control).name << " " << step.value;
    }
    EXPECT_EQ(heapCalls, 0u);
}

}  // namespace
}  // namespace sondrell::dpf

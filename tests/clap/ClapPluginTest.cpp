// The CLAP plug-in as a host loads it: descriptor, parameters from the
// controls table, the pitch it makes, bypass and mix against the input
// delayed by the reported latency, automation inside a block, state carried
// to a second instance, the latency following the sound mode, the window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "ClapTestHost.h"
#include "Tones.h"
#include "controls/Controls.h"
#include "live/VoiceEngine.h"

// Last: Xlib defines macros (None, Status) that other headers use as names.
#if defined(SONDRELL_DPF_WINDOW) && !defined(_WIN32)
#include <X11/Xlib.h>
#endif

namespace sondrell::clap_test {
namespace {

constexpr double kRateHz = 48000.0;
constexpr uint32_t kBlock = 512;
constexpr char kPluginId[] = "example.sondrell.voice-vantrel";

clap_id Id(Control control) { return static_cast<clap_id>(control); }

std::vector<float> Tone(double hz, double seconds) {
    return test::SineTone(hz, kRateHz, static_cast<std::size_t>(seconds * kRateHz));
}

std::vector<float> Noise(std::size_t length) {
    std::vector<float> x(length);
    uint32_t state = 12345;
    for (float& v : x) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<double>(state >> 8) / 16777216.0 - 0.5);
    }
    return x;
}

double ZeroCrossingHz(const std::vector<float>& x, std::size_t from, std::size_t length) {
    return test::ZeroCrossingHz(x, from, length, kRateHz);
}

class ClapPlugin : public ::testing::Test {
protected:
    static void SetUpTestSuite() { module = new ClapModule(SONDRELL_CLAP_PATH); }
    static void TearDownTestSuite() {
        delete module;
        module = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(module->Loaded()) << module->Error(); }
    static ClapModule* module;
};
ClapModule* ClapPlugin::module = nullptr;

TEST_F(ClapPlugin, DescribesOneStereoEffect) {
    const clap_plugin_factory_t* factory = module->Factory();
    ASSERT_EQ(factory->get_plugin_count(factory), 1u);
    const clap_plugin_descriptor_t* descriptor = factory->get_plugin_descriptor(factory, 0);
    EXPECT_STREQ(descriptor->id, kPluginId);
    EXPECT_STREQ(descriptor->name, "Voice Vantrel");
    bool effect = false;
    for (const char* const* feature = descriptor->features; *feature != nullptr; ++feature)
        effect = effect || std::strcmp(*feature, CLAP_PLUGIN_FEATURE_AUDIO_EFFECT) == 0;
    EXPECT_TRUE(effect);

    ClapInstance instance(*module, kPluginId);
    ASSERT_TRUE(instance.Created());
    const auto* ports = instance.Extension<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE(ports, nullptr);
    for (bool input : {true, false}) {
        ASSERT_EQ(ports->count(instance.Plugin(), input), 1u);
        clap_audio_port_info_t info{};
        ASSERT_TRUE(ports->get(instance.Plugin(), 0, input, &info));
        EXPECT_EQ(info.channel_count, 2u);
    }
}

TEST_F(ClapPlugin, ParametersAreTheControlsTable) {
    ClapInstance instance(*module, kPluginId);
    const auto* params = instance.Extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(params->count(instance.Plugin()), kControlCount + 3);
    for (uint32_t i = 0; i < kControlCount; ++i) {
        const ControlInfo& control = InfoOf(i);
        clap_param_info_t info{};
        ASSERT_TRUE(params->get_info(instance.Plugin(), i, &info));
        SCOPED_TRACE(control.name);
        EXPECT_EQ(info.id, i);
        EXPECT_STREQ(info.name, control.name);
        EXPECT_DOUBLE_EQ(info.min_value, control.minimum);
        EXPECT_DOUBLE_EQ(info.max_value, control.maximum);
        EXPECT_DOUBLE_EQ(info.default_value, control.defaultValue);
        EXPECT_NE(info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_BYPASS) != 0, control.control == Control::Bypass);
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, control.kind != ControlKind::Continuous);
        EXPECT_DOUBLE_EQ(instance.Value(info.id), control.defaultValue);
    }
    for (uint32_t i = kControlCount; i < kControlCount + 3; ++i) {
        clap_param_info_t info{};
        ASSERT_TRUE(params->get_info(instance.Plugin(), i, &info));
        EXPECT_NE(info.flags & CLAP_PARAM_IS_READONLY, 0u) << info.name;
    }
    // The sound modes read by name.
    char text[128];
    for (uint32_t mode = 0; mode < kSoundModeCount; ++mode) {
        ASSERT_TRUE(params->value_to_text(instance.Plugin(), Id(Control::SoundMode), mode, text, sizeof text));
        EXPECT_STREQ(text, kSoundModeNames[mode]);
    }
}

TEST_F(ClapPlugin, ToneAtMinusFiveSemitonesComesOutAtItsPitch) {
    // (The live mode's engine does not change the pitch yet.)
    for (double mode : {0.0, 1.0, 2.0}) {
        SCOPED_TRACE(mode);
        ClapInstance instance(*module, kPluginId);
        instance.Flush({{0, Id(Control::SoundMode), mode}});
        ASSERT_TRUE(instance.Activate(kRateHz, kBlock));
        const std::vector<float> y =
            instance.ProcessMono(Tone(330.0, 1.5), {{0, Id(Control::Pitch), -5.0}});
        const double expected = 330.0 * std::exp2(-5.0 / 12.0);
        EXPECT_NEAR(ZeroCrossingHz(y, y.size() - 24000, 24000), expected, 0.01 * expected);
    }
}

TEST_F(ClapPlugin, BypassAndDryMixAreTheInputDelayedByTheLatency) {
    struct Case {
        const char* what;
        std::vector<ParamChange> changes;
    };
    const Case cases[] = {
        {"bypass", {{0, Id(Control::Pitch), 7.0}, {0, Id(Control::Bypass), 1.0}}},
        {"mix 0", {{0, Id(Control::Pitch), 7.0}, {0, Id(Control::Mix), 0.0}}},
        {"bypass in live mode", {{0, Id(Control::Bypass), 1.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClapInstance instance(*module, kPluginId);
        if (std::strcmp(c.what, "bypass in live mode") == 0) instance.Flush({{0, Id(Control::SoundMode), 3.0}});
        ASSERT_TRUE(instance.Activate(kRateHz, kBlock));
        const uint32_t latency = instance.Latency();
        ASSERT_GT(latency, 0u);
        const std::vector<float> x = Noise(static_cast<std::size_t>(kRateHz / 2));
        const std::vector<float> y = instance.ProcessMono(x, c.changes, false);
        // After the 10 ms ramp, exactly the input, latency samples later.
        for (std::size_t i = static_cast<std::size_t>(0.02 * kRateHz) + latency; i < y.size(); ++i)
            ASSERT_EQ(y[i], x[i - latency]) << "sample " << i;
    }
}

TEST_F(ClapPlugin, BypassFadesWithoutAClick) {
    ClapInstance instance(*module, kPluginId);
    ASSERT_TRUE(instance.Activate(kRateHz, kBlock));
    const std::vector<float> y = instance.ProcessMono(
        Tone(220.0, 1.5), {{0, Id(Control::Pitch), 12.0}, {kBlock * 90 + 100, Id(Control::Bypass), 1.0}});
    // An octave up and the dry tone differ; a cut between them would step by
    // up to twice the amplitude in one sample. The fade keeps every step
    // within what the two tones and the ramp allow.
    float largest = 0.0f;
    for (std::size_t i = kBlock * 80; i < y.size(); ++i) largest = std::max(largest, std::fabs(y[i] - y[i - 1]));
    EXPECT_LT(largest, 0.15f);
}

TEST_F(ClapPlugin, SwitchingTheLatencyFadesOutAndIn) {
    // Faithful to live and back: the output fades out, keeps silent while the
    // other voice's delay fills, and fades in; no step anywhere.
    ClapInstance instance(*module, kPluginId);
    ASSERT_TRUE(instance.Activate(kRateHz, kBlock));
    const std::vector<float> y = instance.ProcessMono(
        Tone(220.0, 2.0), {{kBlock * 40, Id(Control::SoundMode), 3.0}, {kBlock * 120, Id(Control::SoundMode), 0.0}});
    float largest = 0.0f;
    std::size_t silent = 0;
    for (std::size_t i = instance.Latency() + kBlock; i < y.size(); ++i) {
        largest = std::max(largest, std::fabs(y[i] - y[i - 1]));
        silent += y[i] == 0.0f ? 1 : 0;
    }
    EXPECT_LT(largest, 0.05f) << "a 220 Hz tone at 0.4 steps by at most 0.0115 a sample";
    EXPECT_GT(silent, VoiceEngine::LatencySamplesFor(static_cast<uint32_t>(kRateHz), true))
        << "the switches went through";
}

TEST_F(ClapPlugin, EventsInsideABlockAreApplied) {
    // Two changes of the pitch within one block, at offsets 0 and 300: the
    // later one is what is heard.
    ClapInstance instance(*module, kPluginId);
    ASSERT_TRUE(instance.Activate(kRateHz, kBlock));
    const std::vector<float> y = instance.ProcessMono(
        Tone(330.0, 1.5), {{kBlock * 4, Id(Control::Pitch), 7.0}, {kBlock * 4 + 300, Id(Control::Pitch), -5.0}});
    const double expected = 330.0 * std::exp2(-5.0 / 12.0);
    EXPECT_NEAR(ZeroCrossingHz(y, y.size() - 24000, 24000), expected, 0.01 * expected);
    EXPECT_DOUBLE_EQ(instance.Value(Id(Control::Pitch)), -5.0);
}

// Where a change inside a block is heard: from its own frame. The patched
// DPF (wrappers/dpf/patches) splits run() at each CLAP_EVENT_PARAM_VALUE's
// time. Each case runs the same tone twice, with and without one more event,
// and finds the first frame where the two differ. The output gain and the mix
// show when the plug-in sees a value: their ramps start at the first sample
// of the run that sees it. A pitch change starts its crossfade where the
// host hears its frame, the reported latency later (the worker, paced as in
// a host, has primed the new chains by then).
TEST_F(ClapPlugin, AChangeInsideABlockIsHeardFromItsOwnFrame) {
    constexpr uint32_t kAt = 20 * kBlock;  // the changed block's first frame
    struct Case {
        const char* what;
        std::vector<ParamChange> flushed;  // set before both runs
        std::vector<ParamChange> before;   // in both runs
        ParamChange added;                 // in the second
        bool late;                         // heard from its frame, or the latency later
    };
    const Case cases[] = {
        {"gain at the block's start", {}, {}, {kAt, Id(Control::OutputGain), -30.0}, false},
        {"gain at frame 300", {}, {}, {kAt + 300, Id(Control::OutputGain), -30.0}, false},
        {"gain at the block's last frame", {}, {}, {kAt + kBlock - 1, Id(Control::OutputGain), -30.0}, false},
        {"second gain event of the block", {}, {{kAt + 100, Id(Control::OutputGain), -30.0}},
         {kAt + 400, Id(Control::OutputGain), 0.0}, false},
        // (An octave up: the dry signal differs from the wet one.)
        {"mix after a gain event in the block", {{0, Id(Control::Pitch), 12.0}}, {{kAt + 100, Id(Control::OutputGain), -30.0}},
         {kAt + 400, Id(Control::Mix), 0.0}, false},
        {"pitch at frame 300", {}, {}, {kAt + 300, Id(Control::Pitch), 7.0}, true},
    };
    const std::vector<float> x = Tone(220.0, 40.0 * kBlock / kRateHz);  // past kAt + 300 + the latency
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ParamChange> changes = c.before;
        changes.push_back(c.added);  // (the events of a block in time order)
        // Paced, so that the worker primes the pitch's chains as in a host.
        std::vector<float> outputs[2];
        uint32_t latency = 0;
        for (std::vector<float>& y : outputs) {
            ClapInstance instance(*module, kPluginId);
            instance.Flush(c.flushed);
            ASSERT_TRUE(instance.Activate(kRateHz, kBlock));
            latency = instance.Latency();
            y = instance.ProcessMono(x, &y == &outputs[0] ? c.before : changes, c.late);
        }
        std::size_t first = 0;
        while (first < x.size() && outputs[0][first] == outputs[1][first]) ++first;
        // (The fade's first sample weighs the new chains by 4e-7, which
        // may round to the old output's sample.)
        const std::size_t heard = c.added.offset + (c.late ? latency : 0u);
        if (c.late)
            EXPECT_TRUE(first == heard || first == heard + 1) << "first changed frame " << first << ", heard at " << heard;
        else
            EXPECT_EQ(first, heard);
    }
}

TEST_F(ClapPlugin, StateLoadsIntoASecondInstanceEqual) {
    const std::vector<ParamChange> settings = {
        {0, Id(Control::Pitch), -3.25}, {0, Id(Control::Formant), 2.5}, {0, Id(Control::AdvancedTune), 40.0},
        {0, Id(Control::SoundMode), 2.0}, {0, Id(Control::Mix), 70.0}, {0, Id(Control::OutputGain), -6.5},
        {0, Id(Control::Bypass), 1.0}};
    ClapInstance first(*module, kPluginId);
    first.Flush(settings);
    const std::vector<uint8_t> state = first.SaveState();
    ASSERT_FALSE(state.empty());
    EXPECT_NE(std::string(state.begin(), state.end()).find("version"), std::string::npos);
    ClapInstance second(*module, kPluginId);
    ASSERT_TRUE(second.LoadState(state));
    for (const ParamChange& change : settings) EXPECT_DOUBLE_EQ(second.Value(change.id), change.value) << change.id;
    EXPECT_EQ(second.SaveState(), state);
}

TEST_F(ClapPlugin, LatencyFollowsTheSoundMode) {
    const auto rate = static_cast<uint32_t>(kRateHz);
    const uint32_t full = VoiceEngine::LatencySamplesFor(rate, false);
    const uint32_t live = VoiceEngine::LatencySamplesFor(rate, true);
    ASSERT_LT(live, full);
    ClapInstance instance(*module, kPluginId);
    ASSERT_TRUE(instance.Activate(kRateHz, kBlock));
    EXPECT_EQ(instance.Latency(), full);
    // Running: the switch asks for a restart, after which the host reads the
    // new latency.
    instance.ProcessMono(Tone(220.0, 0.3), {{0, Id(Control::SoundMode), 3.0}});
    EXPECT_EQ(instance.Latency(), live);
    EXPECT_TRUE(instance.restartRequested);
    instance.ServeRequests();
    EXPECT_EQ(instance.latencyChanges, 1);
    EXPECT_EQ(instance.Latency(), live);
    // Not running: at once.
    instance.Deactivate();
    instance.Flush({{0, Id(Control::SoundMode), 1.0}});
    EXPECT_EQ(instance.Latency(), full);
}

TEST_F(ClapPlugin, OffersAWindow) {
    ClapInstance instance(*module, kPluginId);
    const auto* gui = instance.Extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
#ifdef SONDRELL_DPF_WINDOW
    ASSERT_NE(gui, nullptr);
#ifdef _WIN32
    EXPECT_TRUE(gui->is_api_supported(instance.Plugin(), CLAP_WINDOW_API_WIN32, false));
#else
    EXPECT_TRUE(gui->is_api_supported(instance.Plugin(), CLAP_WINDOW_API_X11, false));
#endif
#else
    EXPECT_EQ(gui, nullptr);
    GTEST_SKIP() << "built without the window";
#endif
}

#if defined(SONDRELL_DPF_WINDOW) && !defined(_WIN32)
// Under an X display (the test runs under Xvfb in its own CTest entry): the
// window embedded in a host's window, its size, and resizing at its
// proportions.
TEST_F(ClapPlugin, WindowOpensInAHostWindowAndResizes) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) GTEST_SKIP() << "no X display";
    const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1280, 720, 0, 0, 0);
    XMapWindow(display, parent);
    XFlush(display);
    {
        ClapInstance instance(*module, kPluginId);
        const auto* gui = instance.Extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
        ASSERT_NE(gui, nullptr);
        ASSERT_TRUE(gui->create(instance.Plugin(), CLAP_WINDOW_API_X11, false));
        clap_window_t window{};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent;
        ASSERT_TRUE(gui->set_parent(instance.Plugin(), &window));
        ASSERT_TRUE(gui->show(instance.Plugin()));
        instance.RunTimers();
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(gui->get_size(instance.Plugin(), &width, &height));
        EXPECT_EQ(width, 640u);
        EXPECT_EQ(height, 360u);
        ASSERT_TRUE(gui->can_resize(instance.Plugin()));
        clap_gui_resize_hints_t hints{};
        ASSERT_TRUE(gui->get_resize_hints(instance.Plugin(), &hints));
        EXPECT_TRUE(hints.preserve_aspect_ratio);
        EXPECT_EQ(hints.aspect_ratio_width * 9, hints.aspect_ratio_height * 16);
        ASSERT_TRUE(gui->set_size(instance.Plugin(), 960, 540));
        for (int i = 0; i < 5; ++i) instance.RunTimers();
        ASSERT_TRUE(gui->get_size(instance.Plugin(), &width, &height));
        EXPECT_EQ(width, 960u);
        EXPECT_EQ(height, 540u);
        gui->hide(instance.Plugin());
        gui->destroy(instance.Plugin());
    }
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
}
#endif

}  // namespace
}  // namespace sondrell::clap_test

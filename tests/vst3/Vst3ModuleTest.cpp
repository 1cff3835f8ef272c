// The VST3 module as a host loads it, through the VST3 C ABI of DPF's
// "travesty" headers: the bundle's layout, the factory and its class, the
// parameters of the controls table (and the bypass flag), the latency, and a
// tone processed with the pitch set by the host.
#include <gtest/gtest.h>

#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>
#include <cstring>
#include <string>
#include <vector>

#include "Tones.h"
#include "VoiceEngine.h"
#include "platform/Library.h"
#include "plugin/Controls.h"

namespace sondrell {
namespace {

constexpr double kRateHz = 48000.0;
constexpr int32_t kBlock = 512;

std::string Utf8(const int16_t* text) {
    std::string result;
    for (; *text != 0; ++text) result += static_cast<char>(*text);  // the titles are ASCII
    return result;
}

// The host's parameter changes for one block (the VST3 COM objects: a
// table pointer first; owned by the test, so references are not counted).
template <typename Self>
v3_result V3_API QueryInterface(void* self, const v3_tuid, void** object) {
    *object = self;
    return V3_OK;
}
uint32_t V3_API Ref(void*) { return 1; }

struct ParamQueue {
    const v3_param_value_queue_cpp* table;
    v3_param_id id = 0;
    std::vector<std::pair<int32_t, double>> points;
    static ParamQueue& Of(void* self) { return *static_cast<ParamQueue*>(self); }
};
const v3_param_value_queue_cpp kQueueTable = {
    {QueryInterface<ParamQueue>, Ref, Ref},
    {[](void* self) { return ParamQueue::Of(self).id; },
     [](void* self) { return static_cast<int32_t>(ParamQueue::Of(self).points.size()); },
     [](void* self, int32_t index, int32_t* offset, double* value) {
         const auto& point = ParamQueue::Of(self).points.at(static_cast<std::size_t>(index));
         *offset = point.first;
         *value = point.second;
         return static_cast<v3_result>(V3_OK);
     },
     [](void* self, int32_t offset, double value, int32_t* index) {
         auto& points = ParamQueue::Of(self).points;
         *index = static_cast<int32_t>(points.size());
         points.emplace_back(offset, value);
         return static_cast<v3_result>(V3_OK);
     }}};

struct ParamChanges {
    const v3_param_changes_cpp* table;
    std::vector<ParamQueue> queues;
    static ParamChanges& Of(void* self) { return *static_cast<ParamChanges*>(self); }
    ParamChanges() : table(&kTable) { queues.reserve(64); }
    void Add(v3_param_id id, int32_t offset, double normalised) {
        queues.push_back({&kQueueTable, id, {{offset, normalised}}});
    }
    static const v3_param_changes_cpp kTable;
};
const v3_param_changes_cpp ParamChanges::kTable = {
    {QueryInterface<ParamChanges>, Ref, Ref},
    {[](void* self) { return static_cast<int32_t>(Of(self).queues.size()); },
     [](void* self, int32_t index) {
         return reinterpret_cast<v3_param_value_queue**>(&Of(self).queues.at(static_cast<std::size_t>(index)));
     },
     [](void* self, v3_param_id* id, int32_t* index) {
         auto& queues = Of(self).queues;
         *index = static_cast<int32_t>(queues.size());
         queues.push_back({&kQueueTable, *id, {}});
         return reinterpret_cast<v3_param_value_queue**>(&queues.back());
     }}};

class Vst3Module : public ::testing::Test {
protected:
    void SetUp() override {
        library = platform::Library(SONDRELL_VST3_BINARY);
        ASSERT_TRUE(library.IsLoaded()) << library.Error();
#ifdef _WIN32
        using Entry = bool (*)();
        auto entry = reinterpret_cast<Entry>(library.Symbol("InitDll"));
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry());
#else
        using Entry = bool (*)(void*);
        auto entry = reinterpret_cast<Entry>(library.Symbol("ModuleEntry"));
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry(nullptr));
#endif
        using GetFactory = void* (*)();
        auto getFactory = reinterpret_cast<GetFactory>(library.Symbol("GetPluginFactory"));
        ASSERT_NE(getFactory, nullptr);
        factory = static_cast<v3_plugin_factory**>(getFactory());
        ASSERT_NE(factory, nullptr);
    }
    void TearDown() override {
        if (factory != nullptr) v3_cpp_obj_unref(factory);
        using Exit = bool (*)();
#ifdef _WIN32
        if (auto exit = reinterpret_cast<Exit>(library.Symbol("ExitDll"))) exit();
#else
        if (auto exit = reinterpret_cast<Exit>(library.Symbol("ModuleExit"))) exit();
#endif
    }
    // The processor's class (the "Audio Module Class").
    v3_class_info AudioClass() {
        const int32_t count = v3_cpp_obj(factory)->num_classes(factory);
        for (int32_t i = 0; i < count; ++i) {
            v3_class_info info{};
            if (v3_cpp_obj(factory)->get_class_info(factory, i, &info) == V3_OK &&
                std::strcmp(info.category, "Audio Module Class") == 0)
                return info;
        }
        ADD_FAILURE() << "no audio module class";
        return {};
    }

    platform::Library library;
    v3_plugin_factory** factory = nullptr;
};

TEST_F(Vst3Module, FactoryDescribesTheEffect) {
    v3_factory_info factoryInfo{};
    ASSERT_EQ(v3_cpp_obj(factory)->get_factory_info(factory, &factoryInfo), V3_OK);
    EXPECT_STREQ(factoryInfo.vendor, "Sondrell");
    const v3_class_info info = AudioClass();
    EXPECT_STREQ(info.name, "Voice Vantrel");
    v3_plugin_factory_2** factory2 = nullptr;
    ASSERT_EQ(v3_cpp_obj_query_interface(factory, v3_plugin_factory_2_iid, &factory2), V3_OK);
    const int32_t count = v3_cpp_obj(factory)->num_classes(factory);
    bool effect = false;
    for (int32_t i = 0; i < count; ++i) {
        v3_class_info_2 info2{};
        ASSERT_EQ(v3_cpp_obj(factory2)->get_class_info_2(factory2, i, &info2), V3_OK);
        if (std::strcmp(info2.category, "Audio Module Class") == 0)
            effect = std::string(info2.sub_categories).find("Fx") != std::string::npos;
    }
    EXPECT_TRUE(effect);
    v3_cpp_obj_unref(factory2);
}

TEST_F(Vst3Module, ParametersLatencyAndABlock) {
    const v3_class_info info = AudioClass();
    v3_component** component = nullptr;
    ASSERT_EQ(v3_cpp_obj(factory)->create_instance(factory, info.class_id, v3_component_iid,
                                                   reinterpret_cast<void**>(&component)),
              V3_OK);
    ASSERT_EQ(v3_cpp_obj_initialize(component, nullptr), V3_OK);

    // The parameters, from the component's controller: the controls
    // table's, by title, the bypass flagged.
    v3_tuid controllerClass{};
    ASSERT_EQ(v3_cpp_obj(component)->get_controller_class_id(component, controllerClass), V3_OK);
    v3_edit_controller** controller = nullptr;
    ASSERT_EQ(v3_cpp_obj(factory)->create_instance(factory, controllerClass, v3_edit_controller_iid,
                                                   reinterpret_cast<void**>(&controller)),
              V3_OK);
    ASSERT_EQ(v3_cpp_obj_initialize(controller, nullptr), V3_OK);
    const int32_t count = v3_cpp_obj(controller)->get_parameter_count(controller);
    EXPECT_GE(count, static_cast<int32_t>(kControlCount + 3));
    uint32_t found = 0;
    v3_param_id pitchId = 0;
    double pitchMinusFive = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        v3_param_info param{};
        ASSERT_EQ(v3_cpp_obj(controller)->get_parameter_info(controller, i, &param), V3_OK);
        const std::string title = Utf8(param.title);
        for (uint32_t c = 0; c < kControlCount; ++c) {
            const ControlInfo& control = InfoOf(c);
            if (title != control.name) continue;
            ++found;
            if (control.control == Control::Pitch) {
                pitchId = param.param_id;
                pitchMinusFive = v3_cpp_obj(controller)->plain_parameter_to_normalised(controller, pitchId, -5.0);
            }
            EXPECT_EQ((param.flags & V3_PARAM_IS_BYPASS) != 0, control.control == Control::Bypass) << title;
            const double plain = v3_cpp_obj(controller)->normalised_parameter_to_plain(
                controller, param.param_id, param.default_normalised_value);
            EXPECT_NEAR(plain, control.defaultValue, 1e-4) << title;
            EXPECT_NEAR(v3_cpp_obj(controller)->normalised_parameter_to_plain(controller, param.param_id, 1.0),
                        control.maximum, 1e-4)
                << title;
        }
    }
    EXPECT_EQ(found, kControlCount);

    // Blocks, stereo in and out at 48000 Hz; the host sets the pitch to -5
    // semitones in the first.
    v3_audio_processor** processor = nullptr;
    ASSERT_EQ(v3_cpp_obj_query_interface(component, v3_audio_processor_iid, &processor), V3_OK);
    v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, kBlock, kRateHz};
    ASSERT_EQ(v3_cpp_obj(processor)->setup_processing(processor, &setup), V3_OK);
    ASSERT_EQ(v3_cpp_obj(component)->set_active(component, true), V3_OK);
    const uint32_t latency = v3_cpp_obj(processor)->get_latency_samples(processor);
    EXPECT_EQ(latency, dpf::VoiceEngine::LatencySamplesFor(static_cast<uint32_t>(kRateHz), false));
    v3_cpp_obj(processor)->set_processing(processor, true);

    const std::size_t length = latency + 48000;
    const std::vector<float> x = test::SineTone(330.0, kRateHz, length);
    std::vector<float> y(length);
    std::vector<float> left(kBlock), right(kBlock), outLeft(kBlock), outRight(kBlock);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < length; at += kBlock) {
        const auto n = static_cast<int32_t>(std::min<std::size_t>(kBlock, length - at));
        std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(at), n, left.begin());
        std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(at), n, right.begin());
        float* ins[2] = {left.data(), right.data()};
        float* outs[2] = {outLeft.data(), outRight.data()};
        v3_audio_bus_buffers inBus{};
        inBus.num_channels = 2;
        inBus.channel_buffers_32 = ins;
        v3_audio_bus_buffers outBus{};
        outBus.num_channels = 2;
        outBus.channel_buffers_32 = outs;
        ParamChanges input, output;
        if (at == 0) input.Add(pitchId, 0, pitchMinusFive);
        auto* inputParams = reinterpret_cast<v3_param_changes**>(&input);
        auto* outputParams = reinterpret_cast<v3_param_changes**>(&output);
        v3_process_data data{};
        data.input_params = inputParams;
        data.output_params = outputParams;
        data.process_mode = V3_REALTIME;
        data.symbolic_sample_size = V3_SAMPLE_32;
        data.nframes = n;
        data.num_input_buses = 1;
        data.num_output_buses = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        ASSERT_EQ(v3_cpp_obj(processor)->process(processor, &data), V3_OK);
        // No faster than twice real time, for the plug-in's worker thread.
        std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(at + kBlock) / kRateHz / 2.0));
        std::copy_n(outLeft.begin(), n, y.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // The tone comes back at its new pitch and about its level.
    const double expected = 330.0 * std::exp2(-5.0 / 12.0);
    EXPECT_NEAR(test::ZeroCrossingHz(y, length - 24000, 24000, kRateHz), expected, 0.01 * expected);
    double in = 0.0, out = 0.0;
    for (std::size_t i = length - 24000; i < length; ++i) {
        in += static_cast<double>(x[i]) * x[i];
        out += static_cast<double>(y[i]) * y[i];
    }
    EXPECT_NEAR(10.0 * std::log10(out / in), 0.0, 3.0);

    v3_cpp_obj(processor)->set_processing(processor, false);
    v3_cpp_obj(component)->set_active(component, false);
    v3_cpp_obj_unref(processor);
    v3_cpp_obj_terminate(controller);
    v3_cpp_obj_unref(controller);
    v3_cpp_obj_terminate(component);
    v3_cpp_obj_unref(component);
}

}  // namespace
}  // namespace sondrell

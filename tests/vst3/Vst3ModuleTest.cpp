// The VST3 module as a host loads it, through the VST3 C ABI of DPF's
// "travesty" headers: the bundle's layout, the factory and its class, the
// parameters of the controls table (and the bypass flag), a tone processed
// with the pitch set by the host, the restart a latency change asks for, and
// a change inside a block heard from its own offset.
#include <gtest/gtest.h>

#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>

#include <cmath>
#include <utility>
#include <cstring>
#include <string>
#include <vector>

#include "StereoBlocks.h"
#include "Tones.h"
#include "live/VoiceEngine.h"
#include "platform/Library.h"
#include "controls/Controls.h"

namespace sondrell {
namespace {

constexpr double kRateHz = 48000.0;
constexpr uint32_t kBlock = 512;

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
    // One queue for each parameter, as hosts send them, its points in order.
    void Add(v3_param_id id, int32_t offset, double normalised) {
        for (ParamQueue& queue : queues)
            if (queue.id == id) {
                queue.points.emplace_back(offset, normalised);
                return;
            }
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

// The host's component handler: what the plug-in asks for. (travesty has no
// C++ table type for it.)
struct ComponentHandlerTable : v3_funknown {
    v3_component_handler handler;
};
struct ComponentHandler {
    const ComponentHandlerTable* table;
    int32_t restartFlags = 0;
    static ComponentHandler& Of(void* self) { return *static_cast<ComponentHandler*>(self); }
    ComponentHandler() : table(&kTable) {}
    static const ComponentHandlerTable kTable;
};
const ComponentHandlerTable ComponentHandler::kTable = {
    {QueryInterface<ComponentHandler>, Ref, Ref},
    {[](void*, v3_param_id) { return static_cast<v3_result>(V3_OK); },
     [](void*, v3_param_id, double) { return static_cast<v3_result>(V3_OK); },
     [](void*, v3_param_id) { return static_cast<v3_result>(V3_OK); },
     [](void* self, int32_t flags) {
         Of(self).restartFlags |= flags;
         return static_cast<v3_result>(V3_OK);
     }}};

// One instance as a host drives it: the component, its controller (with the
// host's component handler), the processor, active at 48000 Hz.
struct Vst3Instance {
    v3_component** component = nullptr;
    v3_edit_controller** controller = nullptr;
    v3_audio_processor** processor = nullptr;
    ComponentHandler handler;

    Vst3Instance(v3_plugin_factory** factory, const v3_class_info& info) {
        if (v3_cpp_obj(factory)->create_instance(factory, info.class_id, v3_component_iid,
                                                 reinterpret_cast<void**>(&component)) != V3_OK ||
            v3_cpp_obj_initialize(component, nullptr) != V3_OK)
            return;
        v3_tuid controllerClass{};
        if (v3_cpp_obj(component)->get_controller_class_id(component, controllerClass) != V3_OK ||
            v3_cpp_obj(factory)->create_instance(factory, controllerClass, v3_edit_controller_iid,
                                                 reinterpret_cast<void**>(&controller)) != V3_OK ||
            v3_cpp_obj_initialize(controller, nullptr) != V3_OK)
            return;
        v3_cpp_obj(controller)->set_component_handler(controller, reinterpret_cast<v3_component_handler**>(&handler));
        v3_cpp_obj_query_interface(component, v3_audio_processor_iid, &processor);
    }
    ~Vst3Instance() {
        if (processor != nullptr) {
            v3_cpp_obj(processor)->set_processing(processor, false);
            v3_cpp_obj(component)->set_active(component, false);
            v3_cpp_obj_unref(processor);
        }
        if (controller != nullptr) {
            v3_cpp_obj(controller)->set_component_handler(controller, nullptr);
            v3_cpp_obj_terminate(controller);
            v3_cpp_obj_unref(controller);
        }
        if (component != nullptr) {
            v3_cpp_obj_terminate(component);
            v3_cpp_obj_unref(component);
        }
    }
    bool Ready() const { return processor != nullptr; }

    bool Start() {
        v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, static_cast<int32_t>(kBlock), kRateHz};
        if (v3_cpp_obj(processor)->setup_processing(processor, &setup) != V3_OK ||
            v3_cpp_obj(component)->set_active(component, true) != V3_OK)
            return false;
        v3_cpp_obj(processor)->set_processing(processor, true);
        return true;
    }
    uint32_t Latency() { return v3_cpp_obj(processor)->get_latency_samples(processor); }

    // The parameter of a title (the controls table's names), or -1.
    int64_t ParamOf(const char* title) {
        const int32_t count = v3_cpp_obj(controller)->get_parameter_count(controller);
        for (int32_t i = 0; i < count; ++i) {
            v3_param_info param{};
            if (v3_cpp_obj(controller)->get_parameter_info(controller, i, &param) == V3_OK &&
                Utf8(param.title) == title && (param.flags & V3_PARAM_READ_ONLY) == 0)
                return param.param_id;
        }
        return -1;
    }
    double Normalised(v3_param_id id, double plain) {
        return v3_cpp_obj(controller)->plain_parameter_to_normalised(controller, id, plain);
    }

    // A parameter set to a plain value at a frame of the whole run.
    struct Change {
        v3_param_id id;
        double plain;
        std::size_t frame = 0;
    };
    // Stereo blocks of the tone; each change in the block holding its frame,
    // at its offset there. What the processor sends out goes to the
    // controller, as a host passes it on.
    std::vector<float> Process(const std::vector<float>& x, const std::vector<Change>& changes) {
        return test::ProcessStereoInBlocks(x, kBlock, kRateHz, true,
                                           [&](std::size_t at, uint32_t n, float** inputs, float** outputs) {
            v3_audio_bus_buffers inBus{};
            inBus.num_channels = 2;
            inBus.channel_buffers_32 = inputs;
            v3_audio_bus_buffers outBus{};
            outBus.num_channels = 2;
            outBus.channel_buffers_32 = outputs;
            ParamChanges input, output;
            for (const Change& change : changes)
                if (change.frame >= at && change.frame < at + n)
                    input.Add(change.id, static_cast<int32_t>(change.frame - at), Normalised(change.id, change.plain));
            v3_process_data data{};
            data.input_params = reinterpret_cast<v3_param_changes**>(&input);
            data.output_params = reinterpret_cast<v3_param_changes**>(&output);
            data.process_mode = V3_REALTIME;
            data.symbolic_sample_size = V3_SAMPLE_32;
            data.nframes = static_cast<int32_t>(n);
            data.num_input_buses = 1;
            data.num_output_buses = 1;
            data.inputs = &inBus;
            data.outputs = &outBus;
            if (v3_cpp_obj(processor)->process(processor, &data) != V3_OK) ADD_FAILURE() << "process failed";
            for (const ParamQueue& queue : output.queues)
                for (const auto& point : queue.points)
                    v3_cpp_obj(controller)->set_parameter_normalised(controller, queue.id, point.second);
        });
    }
};

TEST_F(Vst3Module, ParametersAreTheControlsTable) {
    Vst3Instance instance(factory, AudioClass());
    ASSERT_TRUE(instance.Ready());
    v3_edit_controller** controller = instance.controller;
    const int32_t count = v3_cpp_obj(controller)->get_parameter_count(controller);
    EXPECT_GE(count, static_cast<int32_t>(kControlCount + 3));
    uint32_t found = 0;
    for (int32_t i = 0; i < count; ++i) {
        v3_param_info param{};
        ASSERT_EQ(v3_cpp_obj(controller)->get_parameter_info(controller, i, &param), V3_OK);
        const std::string title = Utf8(param.title);
        for (uint32_t c = 0; c < kControlCount; ++c) {
            const ControlInfo& control = InfoOf(c);
            if (title != control.name) continue;
            ++found;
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
}

TEST_F(Vst3Module, ToneAtMinusFiveSemitonesSetByTheHost) {
    Vst3Instance instance(factory, AudioClass());
    ASSERT_TRUE(instance.Ready());
    ASSERT_TRUE(instance.Start());
    const uint32_t latency = instance.Latency();
    EXPECT_EQ(latency, VoiceEngine::LatencySamplesFor(static_cast<uint32_t>(kRateHz), false));
    const int64_t pitch = instance.ParamOf("Pitch");
    ASSERT_GE(pitch, 0);
    const std::size_t length = latency + 48000;
    const std::vector<float> x = test::SineTone(330.0, kRateHz, length);
    const std::vector<float> y = instance.Process(x, {{static_cast<v3_param_id>(pitch), -5.0}});
    // The tone comes back at its new pitch and about its level.
    const double expected = 330.0 * std::exp2(-5.0 / 12.0);
    EXPECT_NEAR(test::ZeroCrossingHz(y, length - 24000, 24000, kRateHz), expected, 0.01 * expected);
    double in = 0.0, out = 0.0;
    for (std::size_t i = length - 24000; i < length; ++i) {
        in += static_cast<double>(x[i]) * x[i];
        out += static_cast<double>(y[i]) * y[i];
    }
    EXPECT_NEAR(10.0 * std::log10(out / in), 0.0, 3.0);
}

TEST_F(Vst3Module, TheLiveModeRestartsWithItsLatency) {
    Vst3Instance instance(factory, AudioClass());
    ASSERT_TRUE(instance.Ready());
    ASSERT_TRUE(instance.Start());
    const int64_t mode = instance.ParamOf("Sound mode");
    ASSERT_GE(mode, 0);
    instance.Process(test::SineTone(220.0, kRateHz, 48000), {{static_cast<v3_param_id>(mode), 3.0}});
    EXPECT_NE(instance.handler.restartFlags & V3_RESTART_LATENCY_CHANGED, 0);
    EXPECT_EQ(instance.Latency(), VoiceEngine::LatencySamplesFor(static_cast<uint32_t>(kRateHz), true));
}

// Where a change the host puts inside a block is heard: from its own offset.
// The patched DPF (wrappers/dpf/patches) splits run() at the points of every
// queue, merged by offset. Each case runs the same tone twice, with and
// without one more point, and finds the first frame where the two differ.
// The output gain shows when the plug-in sees a value: its ramp starts at the
// first sample of the run that sees it. A pitch change starts its crossfade
// where the host hears its offset, the reported latency later (the worker,
// paced as in a host, has primed the new chains by then).
TEST_F(Vst3Module, AChangeInsideABlockIsHeardFromItsOwnOffset) {
    constexpr std::size_t kAt = 20 * kBlock;  // the changed block's first frame
    enum Param { kGain, kMix, kPitch };
    struct Point {
        Param param;
        double plain;
        std::size_t frame;
    };
    struct Case {
        const char* what;
        std::vector<Point> before;  // in both runs
        Point added;                // in the second
        bool addedFirst;            // its queue before the others
        bool late;                  // heard from its offset, or the latency later
    };
    const Case cases[] = {
        {"gain at the block's start", {}, {kGain, -30.0, kAt}, false, false},
        {"gain at offset 300", {}, {kGain, -30.0, kAt + 300}, false, false},
        {"gain at the block's last offset", {}, {kGain, -30.0, kAt + kBlock - 1}, false, false},
        {"second point of the gain's queue", {{kGain, -30.0, kAt + 100}}, {kGain, 0.0, kAt + 400}, false, false},
        {"gain queue before a mix queue with an earlier point", {{kMix, 50.0, kAt + 100}},
         {kGain, -30.0, kAt + 400}, true, false},
        {"pitch at offset 300", {}, {kPitch, 7.0, kAt + 300}, false, true},
    };
    const std::vector<float> x = test::SineTone(220.0, kRateHz, 40 * kBlock);  // past kAt + 300 + the latency
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Point> points = c.before;
        points.insert(c.addedFirst ? points.begin() : points.end(), c.added);
        std::vector<float> outputs[2];
        uint32_t latency = 0;
        for (std::vector<float>& y : outputs) {
            Vst3Instance instance(factory, AudioClass());
            ASSERT_TRUE(instance.Ready());
            ASSERT_TRUE(instance.Start());
            latency = instance.Latency();
            const int64_t ids[] = {instance.ParamOf("Output gain"), instance.ParamOf("Mix"), instance.ParamOf("Pitch")};
            std::vector<Vst3Instance::Change> changes;
            for (const Point& point : &y == &outputs[0] ? c.before : points) {
                ASSERT_GE(ids[point.param], 0);
                changes.push_back({static_cast<v3_param_id>(ids[point.param]), point.plain, point.frame});
            }
            y = instance.Process(x, changes);
        }
        std::size_t first = 0;
        while (first < x.size() && outputs[0][first] == outputs[1][first]) ++first;
        // (The fade's first sample weighs the new chains by 4e-7, which
        // may round to the old output's sample.)
        const std::size_t heard = c.added.frame + (c.late ? latency : 0u);
        if (c.late)
            EXPECT_TRUE(first == heard || first == heard + 1) << "first changed frame " << first << ", heard at " << heard;
        else
            EXPECT_EQ(first, heard);
    }
}

}  // namespace
}  // namespace sondrell

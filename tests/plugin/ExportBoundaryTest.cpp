// No exception leaves an exported function: an allocation that fails at any
// point inside one ends in the function's failure result (with *out
// untouched), and the next call works again. The failures are injected
// through this program's replacement of operator new.

// The replacement pairs malloc with free on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>

#include "StreamHarness.h"
#include "plugin/EffectInstance.h"
#include "settings/XmlSettingsDocument.h"

namespace {

// The number of further allocations that succeed before one fails; negative
// when none is to fail.
long allocationsBeforeFailure = -1;
bool failureInjected = false;

}  // namespace

void* operator new(std::size_t size) {
    if (allocationsBeforeFailure == 0) {
        allocationsBeforeFailure = -1;
        failureInjected = true;
        throw std::bad_alloc();
    }
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace sondrell::test {
namespace {

// Runs exported with its n-th allocation failing (counting from 0) and
// returns its result; nothing outside the call fails.
template <class Exported>
auto WithFailingAllocation(long n, Exported exported) {
    struct Disarm {
        ~Disarm() { allocationsBeforeFailure = -1; }
    } disarm;
    allocationsBeforeFailure = n;
    return exported();
}

// Calls run(n) for n = 0, 1, ... until a run meets no injected failure.
template <class Run>
void ForEveryFailingAllocation(Run run) {
    for (long n = 0;; ++n) {
        ASSERT_LT(n, 100000) << "the call never finished without a failure";
        failureInjected = false;
        run(n);
        if (!failureInjected) return;
    }
}

// Runs one export under every injected failure: each run must return
// success or failure, never let the exception out, and the run without a
// failure succeeds. check sees every result.
template <class Exported, class Check>
void ExpectCleanResults(const char* label, Exported exported, int success, int failure, Check check) {
    SCOPED_TRACE(label);
    int failures = 0;
    ForEveryFailingAllocation([&](long n) {
        const int result = WithFailingAllocation(n, exported);
        if (failureInjected) {
            EXPECT_TRUE(result == success || result == failure) << result;
            failures += result == failure;
        } else {
            EXPECT_EQ(result, success);
        }
        check(result);
    });
    EXPECT_GT(failures, 0) << "no allocation failure reached the export";
}

class ExportBoundaryTest : public ::testing::Test {
protected:
    ExportBoundaryTest() {
        std::random_device random;
        directory = std::filesystem::temp_directory_path() / ("sondrell-boundary-" + std::to_string(random()));
        std::filesystem::create_directories(directory);
        preset = (directory / "preset.ini").string();
        std::ofstream(preset) << "[Voice]\nPitch=-30\nTimbre=20\nAdv=40\nPitchOn=1\nTimbreOn=0\n";
    }
    ~ExportBoundaryTest() override {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    std::filesystem::path directory;
    std::string preset;
};

TEST_F(ExportBoundaryTest, CreatingFunctionsFailCleanlyAndLeaveOutAlone) {
    EffectInstance* const untouched = reinterpret_cast<EffectInstance*>(uintptr_t{0x5A5A5A5A});
    EffectInstance* out = untouched;
    const auto created = [&](int result) {
        if (result == 1) {
            EXPECT_NE(out, untouched);
            Linked().Free(out);
        } else {
            EXPECT_EQ(out, untouched);
        }
        out = untouched;
    };
    const host::ModuleApi& api = Linked();
    ExpectCleanResults(
        "Initialize", [&] { return api.Initialize(preset.c_str(), "Voice", 0, &out); }, 1, 0, created);

    ElementPtr document(NewElement());
    SetValue(*document, "Pitch", int32_t{-30});
    SetValue(*document, "Adv", int32_t{40});
    ExpectCleanResults("InitializeXml", [&] { return api.InitializeXml(document.get(), &out); }, 1, 0, created);

    InstancePtr source = NewInstance();
    ExpectCleanResults("CopySettings", [&] { return api.CopySettings(&out, source.get()); }, 1, 0, created);
}

TEST_F(ExportBoundaryTest, StreamFunctionsFailCleanlyAndTheNextStreamWorks) {
    const host::ModuleApi& api = Linked();
    InstancePtr instance = NewInstance();
    instance->Pitch = 60;  // the raising chain: the larger allocations
    SignalSource source;
    source.signal = HarmonicSignal(4096, 2, 44100);
    api.SetStreamCallBack(&SignalSource::Callback, reinterpret_cast<uintptr_t>(&source), instance.get());
    StreamFormat format{};
    format.channelCount = 2;
    format.sampleRate = 44100;
    ExpectCleanResults(
        "OpenStream", [&] { return api.OpenStream(instance.get(), &format); }, 0, -1,
        [&](int result) {
            if (result == 0) {
                EXPECT_NE(instance->FirstChain(), nullptr);
            } else {
                EXPECT_EQ(instance->FirstChain(), nullptr) << "half a stream left open";
            }
            api.CloseStream(instance.get());
        });

    std::vector<float> left(512), right(512);
    float* buffers[] = {left.data(), right.data()};
    ForEveryFailingAllocation([&](long n) {
        source.position = 0;
        ASSERT_EQ(api.OpenStream(instance.get(), &format), 0);
        StreamBlock block{};
        block.buffersBegin = buffers;
        block.buffersEnd = buffers + 2;
        block.buffersCapacityEnd = buffers + 2;
        block.count = 512;
        const uint32_t produced = WithFailingAllocation(n, [&] { return api.ProcessStream(&block, instance.get()); });
        EXPECT_EQ(block.produced, produced);
        if (!failureInjected) {
            EXPECT_EQ(produced, 512u);
        }
        api.CloseStream(instance.get());
    });
}

TEST_F(ExportBoundaryTest, SavingFunctionsFailCleanlyAndKeepWorking) {
    const host::ModuleApi& api = Linked();
    InstancePtr instance = NewInstance();
    instance->Pitch = 45;
    // 1, or 0 after a failure (Windows writes through the system's profile
    // functions, which no failure of ours reaches).
    ForEveryFailingAllocation([&](long n) {
        const int result =
            WithFailingAllocation(n, [&] { return api.SavePreset(preset.c_str(), "Saved", 0, instance.get()); });
        EXPECT_TRUE(result == 1 || (failureInjected && result == 0)) << result;
    });
    EffectInstance* loaded = nullptr;
    ASSERT_EQ(api.Initialize(preset.c_str(), "Saved", 0, &loaded), 1);
    EXPECT_EQ(loaded->Pitch, 45);  // the save without a failure went through
    ForEveryFailingAllocation([&](long n) {
        EXPECT_EQ(WithFailingAllocation(n, [&] { return api.LoadPreset(preset.c_str(), "Voice", 0, loaded); }), 1);
    });
    EXPECT_EQ(loaded->Pitch, -30);
    api.Free(loaded);

    ElementPtr document(NewElement());
    ForEveryFailingAllocation([&](long n) {
        const int result = WithFailingAllocation(n, [&] { return api.SavePresetXml(document.get(), instance.get()); });
        EXPECT_TRUE(result == 0 || result == 1) << result;
    });
    int32_t pitch = 0;
    EXPECT_TRUE(GetValue(*document, "Pitch", &pitch));
    EXPECT_EQ(pitch, 45);
}

TEST_F(ExportBoundaryTest, SettingsWindowFailsCleanly) {
    const host::ModuleApi& api = Linked();
    InstancePtr instance = NewInstance();
    ForEveryFailingAllocation([&](long n) {
        // Without a parent window there is nothing to create, on either system.
        EXPECT_EQ(WithFailingAllocation(n, [&] { return api.CreateSettingsWindow(nullptr, instance.get()); }), nullptr);
    });
}

}  // namespace
}  // namespace sondrell::test

// The program ends as soon as the tests have run: objects whose construction
// an injected failure interrupted are not for the run-time's exit path to
// destroy (under Wine the process has been seen to fault there, after every
// test had passed).
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(result);
}

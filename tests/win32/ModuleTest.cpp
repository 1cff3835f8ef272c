// Sondrell.dll through its export table only, as a host that knows nothing
// but the documented names and records.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestModule.h"
#include "exports/AbiChecks.h"
#include "sondrell/plugin_api.h"

namespace {

using sondrell::test::TheModule;

// A fatal failure in SetUp keeps the test body from running, so no test calls through the table of
// a module that failed to load.
class Win32Module : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TheModule().loaded) << TheModule().error; }
    const sondrell::host::ModuleApi& module = TheModule().api;
};

// LoadModule has resolved all thirteen by their plain names.
TEST_F(Win32Module, ExportsNoDecoratedNames) {
    // cdecl names carry no decoration; a stdcall build would export these.
    EXPECT_EQ(module.library.Symbol("_PlugInInfo@4"), nullptr);
    // A stdcall decoration ends in "@" and the size of the arguments in bytes, here 4 for one
    // 32-bit pointer. Toolchains differ in whether they export the leading underscore, hence both
    // spellings.
    EXPECT_EQ(module.library.Symbol("PlugInInfo@4"), nullptr);
}

// The record as raw bytes, with guard bytes after its 24 to catch writes past it.
struct RawInfoRecord {
    std::array<unsigned char, 32> bytes;

    // The fill comes first, so that a field the module leaves unwritten reads as 0xCDCDCDCD and
    // fails the comparisons. The size then goes into the first word, where the module looks for
    // the caller's record size.
    explicit RawInfoRecord(uint32_t recordSize) {
        bytes.fill(0xCD);
        std::memcpy(bytes.data(), &recordSize, sizeof recordSize);
    }
    // Copies the bytes out instead of casting, which avoids alignment and aliasing trouble. The
    // offset is not checked and must be at most 28.
    uint32_t Word(std::size_t offset) const {
        uint32_t value;
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        return value;
    }
    // The field is a 32-bit address, so widening it gives a usable pointer only while the test
    // process itself is 32-bit.
    const char* String(std::size_t offset) const {
        return reinterpret_cast<const char*>(static_cast<uintptr_t>(Word(offset)));
    }
    // The module writes straight into bytes, so Word and String see what it stored at each offset,
    // independent of the struct's declared layout.
    PlugInInfoRecord* Record() { return reinterpret_cast<PlugInInfoRecord*>(bytes.data()); }
};

TEST_F(Win32Module, PlugInInfoFillsTheDocumentedOffsets) {
    RawInfoRecord info(24);
    // Fatal on failure: the string fields of an unfilled record hold the fill pattern, and reading
    // through them would crash.
    ASSERT_EQ(module.PlugInInfo(info.Record()), 1);
    EXPECT_EQ(info.Word(0), 24u);
    EXPECT_EQ(info.Word(4), 0u);
    EXPECT_STREQ(info.String(8), "Voice Vantrel");
    EXPECT_STREQ(info.String(12), "Quorbin Ltd (CY)");
    EXPECT_EQ(info.Word(16), 0x00040000u);
    EXPECT_EQ(info.Word(20), 1u);
    for (std::size_t i = 24; i < info.bytes.size(); ++i) EXPECT_EQ(info.bytes[i], 0xCD) << "byte " << i;
}

TEST_F(Win32Module, PlugInInfoRefusesOtherRecordSizes) {
    // Both neighbours of 24 are here, so the size has to match exactly and not just be large
    // enough. Even 28 fits the 32-byte buffer, so a module that wrongly accepted it would still
    // write inside the array.
    for (uint32_t recordSize : {0u, 23u, 25u, 28u}) {
        RawInfoRecord info(recordSize);
        // The array is copied by value, so the comparison covers all 32 bytes: a refused call must
        // leave even the size word as it was.
        const RawInfoRecord before = info;
        EXPECT_EQ(module.PlugInInfo(info.Record()), 0) << recordSize;
        EXPECT_EQ(info.bytes, before.bytes) << recordSize;
    }
}

TEST_F(Win32Module, InstanceCallsReturnTheirDocumentedResults) {
    EffectInstance* instance = nullptr;
    ASSERT_EQ(module.Initialize(nullptr, "Voice", 0, &instance), 1);
    ASSERT_NE(instance, nullptr);
    EffectInstance* copy = nullptr;
    ASSERT_EQ(module.CopySettings(&copy, instance), 1);
    ASSERT_NE(copy, nullptr);
    // Each of the two is freed on its own below, so a shared pointer would be freed twice.
    EXPECT_NE(copy, instance);
    EXPECT_EQ(module.SetStreamCallBack(nullptr, 7, instance), 1);
    EXPECT_EQ(module.CloseStream(instance), 1);  // closed stream: nothing to do
    const StreamFormat format{0, 1, 44100};
    // OpenStream answers 0 for success, where the other calls here answer 1; StreamThroughModule
    // goes on to process after the same 0.
    EXPECT_EQ(module.OpenStream(instance, &format), 0);
    EXPECT_EQ(module.CloseStream(instance), 1);
    module.Free(copy);
    module.Free(instance);
    module.Free(nullptr);
}

// The host side of a stream: an input signal per channel, pulled through the
// module's callback, and everything the module delivered.
struct HostStream {
    // One vector per channel, all of the same length, because Pull measures only channel 0.
    std::vector<std::vector<float>> input;
    std::size_t position = 0;
    bool ended = false;
    // This and the next are counted here and checked by StreamThroughModule afterwards, since
    // gtest's fatal assertions cannot be used in a function that returns a value.
    int callsAfterEnd = 0;
    int callsWithWrongChannelCount = 0;

    // The context is the HostStream's address, as registered with SetStreamCallBack. Returns the
    // samples delivered per channel, and a count below the one asked for marks the end: with 100
    // samples of input asked for 64 at a time, it returns 64, then 36 and sets ended.
    static uint32_t SONDRELL_CALL Pull(uintptr_t context, StreamBlock* block) {
        auto& stream = *reinterpret_cast<HostStream*>(context);
        if (stream.ended) ++stream.callsAfterEnd;
        const auto channels = static_cast<std::size_t>(block->buffersEnd - block->buffersBegin);
        // Nothing is copied on a mismatch, as the loop below would index past input or leave
        // channels unfilled.
        if (channels != stream.input.size()) {
            ++stream.callsWithWrongChannelCount;
            return 0;
        }
        const std::size_t left = stream.input[0].size() - stream.position;
        const uint32_t got = static_cast<uint32_t>(std::min<std::size_t>(left, block->count));
        for (std::size_t c = 0; c < channels; ++c) {
            std::memcpy(block->buffersBegin[c], stream.input[c].data() + stream.position, sizeof(float) * got);
        }
        stream.position += got;
        // Input that ends exactly on a block does not count as ended yet: the last full block
        // returns count, and only the next call, returning 0, sets the flag. That extra call is
        // therefore not an error.
        if (got < block->count) stream.ended = true;
        return got;
    }
};

// Repeatable noise from a linear congruential generator. The seed depends on the channel, so
// swapped or mixed stereo channels show up as differences.
std::vector<float> TestSignal(std::size_t lengthSamples, unsigned channel) {
    std::vector<float> signal(lengthSamples);
    uint32_t state = 12345u + channel;
    for (auto& sample : signal) {
        state = state * 1664525u + 1013904223u;
        // The shift drops the low bits, the least random ones of such a generator, and leaves 24
        // bits, which a float holds exactly. Subtracting 2^23 and dividing by 2^24 gives the range
        // -0.5 up to just under 0.5: 0 becomes -0.5 and 2^23 becomes 0.
        sample = static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) / float(1 << 24);
    }
    return signal;
}

// The five preset values as a profile file stores them.
struct PresetValues {
    int pitch, timbre, adv, pitchOn, timbreOn;
};

// Key names, their order and the line ends must match what SavePreset writes, because the settings
// test compares a saved file with this text as a whole.
std::string PresetText(const PresetValues& v) {
    return "[Voice]\nPitch=" + std::to_string(v.pitch) + "\nTimbre=" + std::to_string(v.timbre) +
           "\nAdv=" + std::to_string(v.adv) + "\nPitchOn=" + std::to_string(v.pitchOn) +
           "\nTimbreOn=" + std::to_string(v.timbreOn) + "\n";
}

// Writes the values to name (in the working directory) and returns its full path.
std::string WritePresetFile(const std::string& name, const PresetValues& values) {
    const std::filesystem::path path = std::filesystem::absolute(name);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // module opens it.
    std::ofstream(path) << PresetText(values);
    return path.string();
}

// A profile file's text with "\r\n" line ends read as "\n".
std::string ReadText(const std::string& path) {
    // A missing file gives an empty string, which fails the caller's comparison instead of
    // throwing.
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

constexpr PresetValues kSwitchesOff{0, 0, 25, 0, 0};

// Opens a stream on instance over host.input at 44100 Hz and pulls it through
// in blocks of blockSamples until three calls in a row deliver nothing,
// checking the block's bookkeeping on every call. The stream is closed after.
void StreamThroughModule(const sondrell::host::ModuleApi& module, EffectInstance* instance, HostStream& host,
                         uint32_t blockSamples, std::vector<std::vector<float>>* output) {
    const auto channels = static_cast<unsigned>(host.input.size());
    const std::size_t inputSamples = host.input[0].size();
    // The module gets the host's address as context, so host has to stay in place until
    // CloseStream.
    ASSERT_EQ(module.SetStreamCallBack(&HostStream::Pull, reinterpret_cast<uintptr_t>(&host), instance), 1);
    const StreamFormat format{0, static_cast<uint16_t>(channels), 44100};
    ASSERT_EQ(module.OpenStream(instance, &format), 0);

    // Must not be resized once the pointers below are taken, since they point into its buffers.
    std::vector<std::vector<float>> storage(channels, std::vector<float>(blockSamples));
    std::vector<float*> pointers;
    for (auto& buffer : storage) pointers.push_back(buffer.data());
    StreamBlock block{};
    // Marker values in the two fields that the module has to hand back untouched.
    block.header = 0xAAAAAAAAu;
    block.buffersBegin = pointers.data();
    block.buffersEnd = pointers.data() + pointers.size();
    block.buffersCapacityEnd = pointers.data() + pointers.size();
    block.reserved = 0x55555555u;

    output->assign(channels, {});
    // Enough calls for the input, the tail and a few finished calls.
    const std::size_t maxCalls = (inputSamples + 20000) / blockSamples + 8;
    int emptyCalls = 0;
    // Ends at the third empty call or at the limit, so a stream that never finishes fails the test
    // instead of hanging it. For 44100 samples in blocks of 4096 the limit is 64100 / 4096 + 8 =
    // 23 calls.
    for (std::size_t call = 0; call < maxCalls && emptyCalls < 3; ++call) {
        block.count = blockSamples;
        // A value that no valid count can equal, so a module that forgets to set the field fails
        // the check below.
        block.produced = 0xFFFFFFFFu;
        const uint32_t produced = module.ProcessStream(&block, instance);
        // Fatal, because produced is used below as an offset into storage.
        ASSERT_LE(produced, blockSamples);
        EXPECT_EQ(block.produced, produced);
        EXPECT_EQ(block.count, blockSamples);
        EXPECT_EQ(block.header, 0xAAAAAAAAu);
        EXPECT_EQ(block.reserved, 0x55555555u);
        ASSERT_EQ(block.buffersBegin, pointers.data());
        ASSERT_EQ(block.buffersEnd, pointers.data() + pointers.size());
        for (unsigned c = 0; c < channels; ++c) {
            (*output)[c].insert((*output)[c].end(), storage[c].begin(), storage[c].begin() + produced);
            // From the second call on, storage still holds the previous block's samples, so zeros
            // here mean that the module cleared the rest itself.
            for (uint32_t i = produced; i < blockSamples; ++i) {
                ASSERT_EQ(storage[c][i], 0.0f) << "channel " << c << " sample " << i << " past the produced count";
            }
        }
        if (produced == 0) ++emptyCalls;
    }
    EXPECT_EQ(emptyCalls, 3) << "the stream did not finish";
    EXPECT_EQ(host.position, inputSamples);
    EXPECT_EQ(host.callsAfterEnd, 0);
    EXPECT_EQ(host.callsWithWrongChannelCount, 0);
    EXPECT_EQ(module.CloseStream(instance), 1);
}

// Lengths are in samples per channel. The three numbers make up both the test's name and its
// preset file's name, so no two cases may share all of them.
struct StreamCase {
    unsigned channels;
    std::size_t inputSamples;
    uint32_t blockSamples;
};

class Win32ModuleStream : public Win32Module, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(Win32ModuleStream, DeliversTheInputUnchangedWithBothSwitchesOff) {
    const StreamCase& param = GetParam();
    HostStream host;
    for (unsigned c = 0; c < param.channels; ++c) host.input.push_back(TestSignal(param.inputSamples, c));

    // A file per case: CTest runs the cases in parallel.
    const std::string preset = WritePresetFile("win32_tests_switches_off_" + std::to_string(param.channels) + "_" +
                                                   std::to_string(param.inputSamples) + "_" +
                                                   std::to_string(param.blockSamples) + ".ini",
                                               kSwitchesOff);
    EffectInstance* instance = nullptr;
    ASSERT_EQ(module.Initialize(preset.c_str(), "Voice", 0, &instance), 1);
    std::vector<std::vector<float>> output;
    // A fatal assertion returns only from the helper that contains it; this wrapper stops the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(StreamThroughModule(module, instance, host, param.blockSamples, &output));
    module.Free(instance);

    for (unsigned c = 0; c < param.channels; ++c) {
        // The processing may delay the signal inside but must not change its length: 100 samples
        // in come out as 100, even with blocks of 4096. The check also guards the indexing below.
        ASSERT_EQ(output[c].size(), param.inputSamples) << "channel " << c;
        double worst = 0.0;
        for (std::size_t i = 0; i < param.inputSamples; ++i) {
            worst = std::max(worst, std::abs(double{output[c][i]} - host.input[c][i]));
        }
        // As natively: the timbre crossfade's two windows add to 1 within a few ulps.
        EXPECT_LT(worst, 1e-5) << "channel " << c;
    }
}

// Covers input that ends inside a block (44100 leaves 3140 after ten blocks of 4096), input
// shorter than one block, short input over several blocks (64, then 36) and no input at all.
INSTANTIATE_TEST_SUITE_P(
    MonoAndStereo, Win32ModuleStream,
    ::testing::Values(StreamCase{1, 44100, 4096}, StreamCase{2, 44100, 4096}, StreamCase{1, 44100, 1000},
                      StreamCase{2, 30000, 512}, StreamCase{1, 100, 4096}, StreamCase{2, 100, 64},
                      StreamCase{1, 0, 4096}),
    [](const ::testing::TestParamInfo<StreamCase>& testInfo) {
        // Gives names such as "1ch_44100in_4096block"; gtest accepts only letters, digits and
        // underscores there.
        return std::to_string(testInfo.param.channels) + "ch_" + std::to_string(testInfo.param.inputSamples) + "in_" +
               std::to_string(testInfo.param.blockSamples) + "block";
    });

// A setting loaded from a profile file, streamed through a stereo stream.
struct SettingCase {
    // Used in the test's name and in its file names, so it must be unique and made of characters
    // valid in both.
    const char* name;
    PresetValues values;
    bool neutral;  // the delivered stream is the input
};

class Win32ModuleSetting : public Win32Module, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(Win32ModuleSetting, TakesEffectAndDeliversEverySampleFinite) {
    const SettingCase& param = GetParam();
    const std::string preset = WritePresetFile(std::string("win32_tests_") + param.name + ".ini", param.values);
    EffectInstance* instance = nullptr;
    ASSERT_EQ(module.Initialize(preset.c_str(), "Voice", 0, &instance), 1);
    // The instance holds the file's values: it saves them back unchanged.
    const std::string saved = std::filesystem::absolute(std::string("win32_tests_") + param.name + "_saved.ini").string();
    // Removes what an earlier run left, so the text compared below can only come from this call.
    std::filesystem::remove(saved);
    ASSERT_EQ(module.SavePreset(saved.c_str(), "Voice", 0, instance), 1);
    EXPECT_EQ(ReadText(saved), PresetText(param.values));

    constexpr std::size_t kInputSamples = 30011;  // no multiple of the block
    HostStream host;
    for (unsigned c = 0; c < 2; ++c) host.input.push_back(TestSignal(kInputSamples, c));
    std::vector<std::vector<float>> output;
    ASSERT_NO_FATAL_FAILURE(StreamThroughModule(module, instance, host, 1000, &output));
    // Freed before the checks, since a failing assertion below returns at once and would leak the
    // instance.
    module.Free(instance);

    for (unsigned c = 0; c < 2; ++c) {
        ASSERT_EQ(output[c].size(), kInputSamples) << "channel " << c;
        double worst = 0.0;
        for (std::size_t i = 0; i < kInputSamples; ++i) {
            // Has to come before the maximum: std::max(worst, NaN) returns worst, so a NaN would
            // otherwise go unnoticed.
            ASSERT_TRUE(std::isfinite(output[c][i])) << "channel " << c << " sample " << i;
            worst = std::max(worst, std::abs(double{output[c][i]} - host.input[c][i]));
        }
        if (param.neutral) {
            EXPECT_LT(worst, 1e-5) << "channel " << c;
        } else {
            // The input is noise of amplitude 0.5: a changed pitch or timbre moves it far more.
            EXPECT_GT(worst, 0.05) << "channel " << c << ": the setting changed nothing";
        }
    }
}

// SwitchesOff has large amounts with both switches at 0, and ZeroChanges has the switches at 1
// with zero amounts; each must leave the input alone. The others change pitch, timbre or both.
INSTANTIATE_TEST_SUITE_P(
    Settings, Win32ModuleSetting,
    ::testing::Values(SettingCase{"SwitchesOff", {80, -60, 25, 0, 0}, true},
                      SettingCase{"ZeroChanges", {0, 0, 25, 1, 1}, true},
                      SettingCase{"Raising", {60, 0, 25, 1, 0}, false},
                      SettingCase{"RaisingWithTimbre", {60, -40, 40, 1, 1}, false},
                      SettingCase{"Lowering", {-50, 0, 25, 1, 0}, false},
                      SettingCase{"LoweringWithTimbre", {-50, 30, 10, 1, 1}, false},
                      SettingCase{"TimbreOnly", {0, 100, 0, 0, 1}, false}),
    [](const ::testing::TestParamInfo<SettingCase>& testInfo) { return testInfo.param.name; });

}  // namespace

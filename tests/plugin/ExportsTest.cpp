// The exported functions as a host sees them, through the loaded module.

#include <gtest/gtest.h>

#include <cstring>

#include "StreamHarness.h"
#include "plugin/EffectInstance.h"

namespace sondrell::test {
namespace {

// The record is accepted only at its exact size: zero and four bytes either way are refused with
// result 0, so a caller built against another layout gets nothing written.
TEST(PlugInInfo, FillsTheRecordOnlyWhenItsSizeIsRight) {
    struct Case {
        uint32_t recordSize;
        int result;
    };
    for (const Case& c : {Case{0, 0}, Case{sizeof(PlugInInfoRecord) + 4, 0}, Case{sizeof(PlugInInfoRecord) - 4, 0},
                          Case{sizeof(PlugInInfoRecord), 1}}) {
        PlugInInfoRecord record;
        // The 0xA5 fill makes any write visible. After a refusal the bytes must match the
        // snapshot; after success reserved0 must have been set to 0, since the fill would read
        // differently.
        std::memset(&record, 0xA5, sizeof(record));
        record.recordSize = c.recordSize;
        PlugInInfoRecord before = record;
        ASSERT_EQ(Loaded().PlugInInfo(&record), c.result) << c.recordSize;
        if (c.result == 0) {
            EXPECT_EQ(std::memcmp(&record, &before, sizeof(record)), 0) << "record touched";
            continue;
        }
        EXPECT_EQ(record.recordSize, c.recordSize);
        EXPECT_EQ(record.reserved0, 0u);
        EXPECT_STREQ(record.effectName, "Voice Vantrel");
        EXPECT_STREQ(record.vendorName, "Quorbin Ltd (CY)");
        EXPECT_EQ(record.version, 0x00040000u);
        EXPECT_EQ(record.flags, 1u);
    }
}

TEST(Instances, InitializeWithoutAFileHasTheConstructionDefaults) {
    EffectInstance* instance = nullptr;
    // With no file, the section name and the 99 must have no influence on the defaults.
    ASSERT_EQ(Linked().Initialize(nullptr, "Any", 99, &instance), 1);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->Pitch, 0);
    EXPECT_EQ(instance->Timbre, 0);
    EXPECT_EQ(instance->Adv, 25);
    EXPECT_EQ(instance->PitchOn, 1);
    EXPECT_EQ(instance->TimbreOn, 1);
    EXPECT_EQ(instance->streamCallback, nullptr);
    EXPECT_EQ(instance->callbackContext, 0u);
    EXPECT_EQ(instance->FirstChain(), nullptr);
    Linked().Free(instance);
}

TEST(Instances, FreeOfNullDoesNothing) {
    Loaded().Free(nullptr);
    Linked().Free(nullptr);
}

TEST(Instances, CopySettingsTakesParametersAndCallbackButNoStream) {
    auto source = NewInstance();
    source->Pitch = -70;
    source->Timbre = 15;
    source->Adv = 60;
    source->PitchOn = 0;
    source->TimbreOn = 0;
    // 0x1234 is a marker, not a pointer. SignalSource::Callback treats its context as an address,
    // so no block may be processed in this test.
    Linked().SetStreamCallBack(&SignalSource::Callback, 0x1234, source.get());
    StreamFormat format{};
    format.channelCount = 2;
    format.sampleRate = 48000;
    // The source's stream is opened so that the null FirstChain() of the copy below means
    // something: settings are carried over, running chains are not.
    ASSERT_EQ(Linked().OpenStream(source.get(), &format), 0);

    EffectInstance* copy = nullptr;
    ASSERT_EQ(Linked().CopySettings(&copy, source.get()), 1);
    EXPECT_EQ(copy->Pitch, -70);
    EXPECT_EQ(copy->Timbre, 15);
    EXPECT_EQ(copy->Adv, 60);
    EXPECT_EQ(copy->PitchOn, 0);
    EXPECT_EQ(copy->TimbreOn, 0);
    EXPECT_EQ(copy->streamCallback, &SignalSource::Callback);
    EXPECT_EQ(copy->callbackContext, 0x1234u);
    EXPECT_EQ(copy->FirstChain(), nullptr);
    Linked().Free(copy);
}

TEST(LoadedModule, StreamsASignalThroughTheExports) {
    EffectInstance* raw = nullptr;
    ASSERT_EQ(Loaded().Initialize(nullptr, "", 0, &raw), 1);
    SignalSource source;
    source.signal = HarmonicSignal(30000, 2, 44100);
    // 30000 is not a multiple of 2048: fourteen full blocks give 28672 samples and the next only
    // 1328, so the zeroed tail of a short block is exercised too.
    const StreamResult result = OpenAndStream(Loaded(), raw, source, 2, 44100, 2048);
    EXPECT_EQ(result.output[0].size(), 30000u);
    EXPECT_EQ(result.output[1].size(), 30000u);
    EXPECT_TRUE(result.countsRestored);
    EXPECT_TRUE(result.tailsZeroed);
    // The result is 1 for an open stream and for one already closed, so it doesn't matter which
    // state the harness leaves.
    EXPECT_EQ(Loaded().CloseStream(raw), 1);
    Loaded().Free(raw);
}

}  // namespace
}  // namespace sondrell::test

// ProcessStream allocates nothing, from the first call of a stream (the
// priming pull) on: OpenStream has made every buffer.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AllocationGuard.h"
#include "plugin/EffectInstance.h"
#include "sondrell/plugin_api.h"

namespace sondrell::test {
namespace {

// A host's input that allocates nothing in its callback: a tone, then the end.
struct ToneSource {
    uint64_t position = 0;
    uint64_t length = 0;
    uint32_t sampleRate = 44100;

    // It fills the module's buffers in place, and its locals are plain numbers, so a heap call
    // counted during the watch can't come from here.
    static uint32_t Callback(uintptr_t context, StreamBlock* block) {
        auto* source = reinterpret_cast<ToneSource*>(context);
        const uint64_t left = source->length - source->position;
        // The narrowing cast is taken only when what is left is below the 32-bit request, so it
        // can't truncate. With 204 samples left, a request for 1024 gets 204, and the next one
        // gets 0, which marks the end.
        const uint32_t count = left < block->count ? static_cast<uint32_t>(left) : block->count;
        for (float** buffer = block->buffersBegin; buffer != block->buffersEnd; ++buffer) {
            for (uint32_t i = 0; i < count; ++i) {
                // Time comes from the running position, so the tone continues without a jump from
                // one call to the next.
                const double t = static_cast<double>(source->position + i) / source->sampleRate;
                (*buffer)[i] = static_cast<float>(8000.0 * std::sin(2.0 * 3.14159265358979 * 220.0 * t));
            }
        }
        // Advanced only after every buffer is filled: doing it inside the loop would give each
        // channel a different stretch of the tone.
        source->position += count;
        return count;
    }
};

// The rows below fill these fields by position: {50, 30, 2, 48000, 4096} is pitch 50, timbre 30,
// two channels at 48000 Hz in blocks of 4096, with the last two fields left at their defaults.
struct AllocationCase {
    int32_t pitch;
    int32_t timbre;
    uint32_t channels;
    uint32_t sampleRate;
    uint32_t blockSize;
    int32_t quality = 0;  // the sound mode (EffectInstance::Quality)
    // A stream of these settings ran and closed before: the one watched
    // reuses its chains.
    bool reopened = false;
};

class StreamAllocation : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(StreamAllocation, ProcessStreamAllocatesNothing) {
    const AllocationCase c = GetParam();
    EffectInstance* instance = nullptr;
    ASSERT_EQ(Initialize(nullptr, nullptr, 0, &instance), 1);
    instance->Pitch = c.pitch;
    instance->Timbre = c.timbre;
    instance->Quality = c.quality;
    ToneSource source;
    // Three seconds of input, 132300 samples at 44100 Hz.
    source.length = 3ull * c.sampleRate;
    source.sampleRate = c.sampleRate;
    SetStreamCallBack(&ToneSource::Callback, reinterpret_cast<uintptr_t>(&source), instance);
    StreamFormat format{};
    format.channelCount = static_cast<uint16_t>(c.channels);
    format.sampleRate = c.sampleRate;
    ASSERT_EQ(OpenStream(instance, &format), 0);

    // The test's own buffers are made before the watch starts, and storage is not resized
    // afterwards, so the pointers taken from it stay valid.
    std::vector<std::vector<float>> storage(c.channels, std::vector<float>(c.blockSize));
    std::vector<float*> pointers;
    for (auto& channel : storage) pointers.push_back(channel.data());
    StreamBlock block{};
    block.buffersBegin = pointers.data();
    block.buffersEnd = pointers.data() + pointers.size();
    block.buffersCapacityEnd = block.buffersEnd;
    block.count = c.blockSize;
    if (c.reopened) {
        // Eight blocks put the chains to use before the close. The callback is not set again for
        // the second stream, and block goes on with the same count.
        for (int i = 0; i < 8; ++i) ProcessStream(&block, instance);
        CloseStream(instance);
        // Rewound so that the watched stream gets the whole tone and the delivered total can still
        // equal source.length.
        source.position = 0;
        ASSERT_EQ(OpenStream(instance, &format), 0);
    }

    // Kept outside the watch's scope, so the assertions run after counting has ended and gtest's
    // own heap use stays out of it.
    std::size_t firstCallHeapCalls = 0;
    std::size_t laterHeapCalls = 0;
    uint64_t delivered = 0;
    {
        AllocationWatch watch;
        delivered += ProcessStream(&block, instance);
        firstCallHeapCalls = watch.Calls();
        // Steady calls and the drained tail, to the end of the stream.
        for (uint32_t produced = 1; produced != 0;) {
            // Starting produced at 1 forces at least one call here; the first result of 0 ends the
            // loop.
            produced = ProcessStream(&block, instance);
            delivered += produced;
        }
        // Calls() counts from the start of the watch, so the first call's share is taken off.
        laterHeapCalls = watch.Calls() - firstCallHeapCalls;
    }
    EXPECT_EQ(firstCallHeapCalls, 0u);
    EXPECT_EQ(laterHeapCalls, 0u);
    // Shows that the loop ran through the whole stream: one that ended early could also report no
    // heap calls.
    EXPECT_EQ(delivered, source.length);
    CloseStream(instance);
    Free(instance);
}

INSTANTIATE_TEST_SUITE_P(Settings, StreamAllocation,
                         ::testing::Values(AllocationCase{-100, 0, 1, 44100, 1024}, AllocationCase{0, 0, 2, 44100, 64},
                                           AllocationCase{50, 30, 2, 48000, 4096},
                                           AllocationCase{100, 0, 8, 22050, 1000},
                                           AllocationCase{-50, 30, 1, 8000, 1},
                                           // The clean mode: the resampler, its queue and the formant keeper.
                                           AllocationCase{-100, 0, 2, 44100, 1024, 1},
                                           AllocationCase{50, 30, 1, 16000, 64, 1},
                                           AllocationCase{100, 0, 2, 8000, 1, 2},
                                           AllocationCase{-50, 0, 1, 48000, 4096, 2},
                                           // The live mode: its tracker, marks and grains, from the first call.
                                           AllocationCase{-100, 0, 2, 48000, 128, 3},
                                           AllocationCase{100, -60, 1, 44100, 1, 3},
                                           AllocationCase{30, 45, 2, 16000, 4096, 3},
                                           AllocationCase{0, 0, 1, 8000, 64, 3},
                                           AllocationCase{-70, 100, 1, 192000, 1000, 3},
                                           // A stream opened again, its chains reused.
                                           AllocationCase{100, 30, 8, 44100, 1024, 0, true},
                                           AllocationCase{50, 0, 2, 44100, 512, 1, true},
                                           AllocationCase{-100, 0, 2, 16000, 64, 2, true}),
                         [](const ::testing::TestParamInfo<AllocationCase>& testInfo) {
                             // The index keeps the names unique, case0 to case16; the reopened
                             // rows begin at case14.
                             return "case" + std::to_string(testInfo.index);
                         });

// Checks the counter itself: the zeros expected above would mean nothing if the replaced heap
// functions were not in effect.
TEST(AllocationWatch, SeesTheHeap) {
    AllocationWatch watch;
    std::vector<int> grown(1000);
    EXPECT_GE(watch.Calls(), 1u);
}

}  // namespace
}  // namespace sondrell::test

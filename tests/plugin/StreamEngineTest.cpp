// The stream engine's bookkeeping, seen from the host: what the callback is
// asked for, what every ProcessStream call delivers, and the states of a stream.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "StreamHarness.h"
#include "plugin/EffectInstance.h"
#include "plugin/StreamEngine.h"

namespace sondrell::test {
namespace {

constexpr uint32_t kRate = 44100;
// The first pull's length when pitch is zero, negative or switched off.
// PrimingLengthFollowsTheEngine shows a raising pitch asking for 5273 instead, so tests that use
// this constant must keep both the pitch at or below zero and the rate at kRate.
constexpr uint32_t kPrimingLowering = 5496;  // 2048 + 3528 - 80 at 44100 Hz

// One row of the length table. The stream operator makes gtest print the row's name in a failure
// instead of the struct's raw bytes.
struct BookkeepingCase {
    const char* name;
    std::size_t inputLength;
    uint32_t blockSize;
    uint32_t channels;
    friend std::ostream& operator<<(std::ostream& out, const BookkeepingCase& c) { return out << c.name; }
};

class StreamBookkeeping : public ::testing::TestWithParam<BookkeepingCase> {};

// Whatever the lengths, every call delivers min(R, what is still owed) and the
// stream owes exactly as many samples as the callback supplied.
TEST_P(StreamBookkeeping, DeliversEveryInputSampleGreedily) {
    const BookkeepingCase& c = GetParam();
    auto instance = NewInstance();
    SignalSource source;
    source.signal = HarmonicSignal(c.inputLength, c.channels, kRate);
    const StreamResult result = OpenAndStream(Linked(), instance.get(), source, c.channels, kRate, c.blockSize);

    // Samples the stream still has to deliver. For TailSpillsIntoNextBlock, 5596 samples in blocks
    // of 4096 must come out as 4096, then 1500, then zeros. The closing empty calls pass the same
    // check, because with nothing owed the expected count is 0.
    std::size_t owed = c.inputLength;
    for (std::size_t i = 0; i < result.produced.size(); ++i) {
        const auto expected = static_cast<uint32_t>(std::min<std::size_t>(owed, c.blockSize));
        ASSERT_EQ(result.produced[i], expected) << "call " << i;
        owed -= expected;
    }
    // The loop only judges the calls that were made, so a stream that stopped early would pass it.
    // This check catches that.
    EXPECT_EQ(owed, 0u);
    EXPECT_TRUE(result.countsRestored);
    EXPECT_TRUE(result.producedMatches);
    EXPECT_TRUE(result.tailsZeroed);
    for (uint32_t ch = 0; ch < c.channels; ++ch) EXPECT_EQ(result.output[ch].size(), c.inputLength);
}

TEST_P(StreamBookkeeping, CallbackIsPrimedFirstAndNeverCalledAfterTheInputEnds) {
    const BookkeepingCase& c = GetParam();
    auto instance = NewInstance();
    SignalSource source;
    source.signal = HarmonicSignal(c.inputLength, c.channels, kRate);
    OpenAndStream(Linked(), instance.get(), source, c.channels, kRate, c.blockSize);

    // The test reads calls[0] and calls.back() below, which is undefined on an empty vector, so it
    // has to stop here if the callback never ran. Even the Empty case needs one call, since the
    // stream learns the input's length only by pulling.
    ASSERT_FALSE(source.calls.empty());
    const CallRecord& priming = source.calls[0];
    // The first pull asks for the priming length whatever the host's block size. With
    // SingleSampleBlocks it is 5496 samples, and each later pull asks for 1.
    EXPECT_EQ(priming.count, kPrimingLowering);
    EXPECT_EQ(priming.produced, 0u);
    EXPECT_EQ(priming.buffers, c.channels);
    EXPECT_TRUE(priming.buffersZeroed);
    // Starts at 1 because the priming pull has its own count, checked above. From then on a pull
    // asks for exactly one host block.
    for (std::size_t i = 1; i < source.calls.size(); ++i) {
        EXPECT_EQ(source.calls[i].count, c.blockSize) << "call " << i;
        EXPECT_EQ(source.calls[i].buffers, c.channels);
        EXPECT_TRUE(source.calls[i].buffersZeroed) << "call " << i;
    }
    // Only the last call may come back short, and input shorter than the
    // priming ends the pulls at once.
    for (std::size_t i = 0; i + 1 < source.calls.size(); ++i) {
        EXPECT_EQ(source.calls[i].returned, source.calls[i].count) << "call " << i;
    }
    // The end of the input shows itself as a short pull, so the last call must fall strictly below
    // its count. Input that ends on a pull boundary therefore costs one more call: ExactlyPriming
    // gets 5496 of 5496 and then 0 of 512.
    EXPECT_LT(source.calls.back().returned, source.calls.back().count);
    if (c.inputLength < kPrimingLowering) {
        EXPECT_EQ(source.calls.size(), 1u);
    }
    // The source was read to its end, so no input sample was left behind when the pulls stopped.
    EXPECT_EQ(source.position, c.inputLength);
}

// The rows sit on both sides of the priming length, where the end of input is found by a different
// pull. OneShortOfPriming ends within the first pull and fits one block of 5495;
// TailFinishesInFirstBlock gets 100 samples from its second pull and delivers all 5596 in one
// call. The names become gtest test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Lengths, StreamBookkeeping,
    ::testing::Values(BookkeepingCase{"Empty", 0, 512, 1}, BookkeepingCase{"ShorterThanBlock", 100, 512, 1},
                      BookkeepingCase{"ShorterThanPriming", 3000, 512, 2},
                      BookkeepingCase{"OneShortOfPriming", kPrimingLowering - 1, kPrimingLowering - 1, 1},
                      BookkeepingCase{"ExactlyPriming", kPrimingLowering, 512, 1},
                      BookkeepingCase{"PrimingPlusOneBlock", kPrimingLowering + 512, 512, 1},
                      BookkeepingCase{"TailSpillsIntoNextBlock", kPrimingLowering + 100, 4096, 1},
                      BookkeepingCase{"TailFinishesInFirstBlock", kPrimingLowering + 100, 8192, 3},
                      BookkeepingCase{"SingleSampleBlocks", 6000, 1, 1},
                      BookkeepingCase{"Long", 3 * kRate + 17, 1000, 2},
                      BookkeepingCase{"EightChannels", kRate, 777, 8}),
    [](const ::testing::TestParamInfo<BookkeepingCase>& testInfo) { return testInfo.param.name; });

// The 7000 samples leave as 4096 and 2904, so the calls after those find a stream with nothing
// owed. They must report zero and must not leave old samples in the block.
TEST(StreamEngine, FinishedStreamReturnsZeroAndLeavesBlocksZeroed) {
    auto instance = NewInstance();
    SignalSource source;
    source.signal = HarmonicSignal(7000, 1, kRate);
    const StreamResult result = OpenAndStream(Linked(), instance.get(), source, 1, kRate, 4096);
    // The harness stops after two empty calls in a row.
    ASSERT_GE(result.produced.size(), 2u);
    // The size check above keeps these two unsigned index subtractions from wrapping below zero.
    EXPECT_EQ(result.produced[result.produced.size() - 1], 0u);
    EXPECT_EQ(result.produced[result.produced.size() - 2], 0u);
    EXPECT_TRUE(result.tailsZeroed);
    EXPECT_TRUE(result.countsRestored);
}

// Covers the pull that finds the end while the block still has space: the tail must follow in the
// same call instead of waiting for the next one.
TEST(StreamEngine, SteadyShortPullWithRoomForTheTailFinishesInThatCall) {
    auto instance = NewInstance();
    SignalSource source;
    // After the priming and one full block, the next pull gives 10 samples;
    // a block of 8192 has room for those and the whole tail of 5496.
    source.signal = HarmonicSignal(kPrimingLowering + 8192 + 10, 1, kRate);
    const StreamResult result = OpenAndStream(Linked(), instance.get(), source, 1, kRate, 8192);
    ASSERT_GE(result.produced.size(), 3u);
    // The first call's pull came back full, so the end is not known yet and exactly one block goes
    // out. The second call then delivers 5506, and 8192 + 5506 makes up the whole input of 13698.
    EXPECT_EQ(result.produced[0], 8192u);
    EXPECT_EQ(result.produced[1], 10u + kPrimingLowering);
    EXPECT_EQ(result.produced[2], 0u);
}

// Neutral settings at 44100 Hz: the priming length equals the chain's delay,
// so the delivered stream is the input itself.
struct NeutralCase {
    const char* name;
    int32_t pitch;
    int32_t pitchOn;
    int32_t timbre;
    int32_t timbreOn;
    friend std::ostream& operator<<(std::ostream& out, const NeutralCase& c) { return out << c.name; }
};

// Compares output and input at the same index, with no shift, so it fails if the chain's delay and
// the priming length drift apart by even one sample.
class NeutralStream : public ::testing::TestWithParam<NeutralCase> {};

TEST_P(NeutralStream, DeliversTheInputUnchanged) {
    const NeutralCase& c = GetParam();
    auto instance = NewInstance();
    instance->Pitch = c.pitch;
    instance->PitchOn = c.pitchOn;
    instance->Timbre = c.timbre;
    instance->TimbreOn = c.timbreOn;
    SignalSource source;
    source.signal = HarmonicSignal(2 * kRate, 2, kRate);
    const StreamResult result = OpenAndStream(Linked(), instance.get(), source, 2, kRate, 1024);
    for (uint32_t ch = 0; ch < 2; ++ch) {
        // Stops the test on a length mismatch, since the loop below indexes both vectors by the
        // input's size.
        ASSERT_EQ(result.output[ch].size(), source.signal[ch].size());
        double worst = 0.0;
        for (std::size_t i = 0; i < source.signal[ch].size(); ++i) {
            // Widening to double before subtracting keeps the small difference from being rounded
            // to float.
            worst = std::max(worst, std::abs(double{result.output[ch][i]} - source.signal[ch][i]));
        }
        // The timbre crossfade sums two windows that add to 1 within a few ulps.
        EXPECT_LT(worst, 1e-5) << "channel " << ch;
    }
}

// BothSwitchesOff carries amounts of 80 and -60 that would change the sound if used. It passes
// only when a switch of 0 makes the stream act as if its amount were zero.
INSTANTIATE_TEST_SUITE_P(Settings, NeutralStream,
                         ::testing::Values(NeutralCase{"Defaults", 0, 1, 0, 1},
                                           NeutralCase{"BothSwitchesOff", 80, 0, -60, 0}),
                         [](const ::testing::TestParamInfo<NeutralCase>& testInfo) { return testInfo.param.name; });

// The same instance is opened twice with unchanged settings. Any filter memory, phase or count
// carried over from the first stream would break the exact comparison of samples.
TEST(StreamEngine, TwoStreamsInARowOnOneInstanceAreIdentical) {
    auto instance = NewInstance();
    instance->Pitch = -30;
    instance->Timbre = 20;
    SignalSource first;
    first.signal = HarmonicSignal(kRate, 1, kRate);
    // Copied before the first stream runs, because streaming advances the source's position and
    // fills its call list.
    SignalSource second = first;
    const StreamResult a = OpenAndStream(Linked(), instance.get(), first, 1, kRate, 700);
    const StreamResult b = OpenAndStream(Linked(), instance.get(), second, 1, kRate, 700);
    EXPECT_EQ(a.produced, b.produced);
    EXPECT_EQ(a.output, b.output);
    // The second stream has to prime again from the start, not carry on with block-sized pulls.
    EXPECT_EQ(second.calls.front().count, kPrimingLowering);
}

// A stream opened on an instance whose last stream (closed, its chains kept
// for reuse) had other settings, or the same ones, sounds exactly as the
// first stream of a new instance.
struct ReopenSettings {
    // The first three values are set on the instance by Apply; the rate and channel count reach
    // the stream through OpenAndStream.
    int32_t pitch;
    int32_t timbre;
    int32_t quality;
    uint32_t sampleRate;
    uint32_t channels;
};
struct ReopenCase {
    const char* name;
    ReopenSettings before;
    ReopenSettings after;
};

class ReopenedStream : public ::testing::TestWithParam<ReopenCase> {};

void Apply(EffectInstance& instance, const ReopenSettings& settings) {
    instance.Pitch = settings.pitch;
    instance.Timbre = settings.timbre;
    instance.Quality = settings.quality;
}

// Streams the same signal through a new instance and through one that has already run another
// stream, then demands identical results. The earlier stream also differs in length and block
// size, so leftover positions would not line up by chance.
TEST_P(ReopenedStream, SoundsAsAFreshInstance) {
    const ReopenCase c = GetParam();
    auto fresh = NewInstance();
    Apply(*fresh, c.after);
    SignalSource reference;
    reference.signal = HarmonicSignal(c.after.sampleRate / 2, c.after.channels, c.after.sampleRate);
    // Taken before the reference is streamed, so both runs start from position 0.
    SignalSource again = reference;
    const StreamResult expected =
        OpenAndStream(Linked(), fresh.get(), reference, c.after.channels, c.after.sampleRate, 500);

    auto reused = NewInstance();
    Apply(*reused, c.before);
    SignalSource earlier;
    earlier.signal = HarmonicSignal(c.before.sampleRate / 3, c.before.channels, c.before.sampleRate);
    OpenAndStream(Linked(), reused.get(), earlier, c.before.channels, c.before.sampleRate, 300);
    // The new settings go in after the earlier stream has run and before the next open, which is
    // where kept chains must adapt to them.
    Apply(*reused, c.after);
    const StreamResult got = OpenAndStream(Linked(), reused.get(), again, c.after.channels, c.after.sampleRate, 500);
    EXPECT_EQ(got.produced, expected.produced);
    // Comparing inside EXPECT_TRUE reports just pass or fail, without printing sample lists.
    EXPECT_TRUE(got.output == expected.output);
}

// The first four rows reopen with the same settings, one for each quality from 0 to 3, where reuse
// changes nothing but the leftover state. The others change quality, the sign of the pitch, or the
// rate; the last also goes from one channel to three, so it needs more chains than the earlier
// stream had.
INSTANTIATE_TEST_SUITE_P(
    Settings, ReopenedStream,
    ::testing::Values(ReopenCase{"SameFaithful", {-30, 20, 0, 44100, 2}, {-30, 20, 0, 44100, 2}},
                      ReopenCase{"SameCleanRaising", {60, 0, 1, 44100, 2}, {60, 0, 1, 44100, 2}},
                      ReopenCase{"SameFormantsKept", {100, 30, 2, 22050, 1}, {100, 30, 2, 22050, 1}},
                      ReopenCase{"SameLive", {-50, 0, 3, 48000, 1}, {-50, 0, 3, 48000, 1}},
                      ReopenCase{"LiveToFormantsKept", {40, 0, 3, 44100, 2}, {-40, 10, 2, 44100, 2}},
                      ReopenCase{"CleanToFaithful", {100, 0, 1, 44100, 1}, {50, 0, 0, 44100, 1}},
                      ReopenCase{"LoweringToRaising", {-100, 0, 1, 16000, 1}, {70, -20, 1, 16000, 1}},
                      ReopenCase{"OtherRateAndMoreChannels", {30, 0, 2, 8000, 1}, {30, 0, 2, 32000, 3}}),
    [](const ::testing::TestParamInfo<ReopenCase>& testInfo) { return testInfo.param.name; });

// The copy never gets a SetStreamCallBack call of its own, so the samples it delivers can only
// come through the callback and context taken over from the original.
TEST(StreamEngine, CopyStreamsFromTheSourcesCallbackAndContext) {
    auto original = NewInstance();
    original->Pitch = 40;
    SignalSource source;
    source.signal = HarmonicSignal(9000, 1, kRate);
    // The context is the source's address as an integer, so the source has to stay alive and in
    // place while the copy streams.
    Linked().SetStreamCallBack(&SignalSource::Callback, reinterpret_cast<uintptr_t>(&source), original.get());

    EffectInstance* raw = nullptr;
    // CopySettings reports success as 1, while OpenStream below reports it as 0.
    ASSERT_EQ(Linked().CopySettings(&raw, original.get()), 1);
    InstancePtr copy(raw);
    EXPECT_EQ(copy->Pitch, 40);
    // A copy takes settings but no chains, so it has to be opened before it can stream.
    EXPECT_EQ(copy->FirstChain(), nullptr);

    StreamFormat format{};
    format.channelCount = 1;
    format.sampleRate = kRate;
    ASSERT_EQ(Linked().OpenStream(copy.get(), &format), 0);
    const StreamResult result = StreamThrough(Linked(), copy.get(), 1, [](std::size_t) { return 512u; });
    EXPECT_EQ(result.output[0].size(), 9000u);
    EXPECT_EQ(source.position, 9000u);
}

// A callback that claims more samples than it was asked for, whenever it
// filled the whole block, is taken as having delivered what was asked: the
// stream is the one an honest callback gives.
struct OverclaimingSource {
    SignalSource source;
    static uint32_t Callback(uintptr_t context, StreamBlock* block) {
        auto* self = reinterpret_cast<OverclaimingSource*>(context);
        const uint32_t got = SignalSource::Callback(reinterpret_cast<uintptr_t>(&self->source), block);
        // Only a full pull is inflated: 4096 of 4096 is reported as 5096, while the last 100 stay
        // 100. A short result has to remain honest, or the stream could not tell where the input
        // ends.
        return got == block->count ? got + 1000 : got;
    }
};

TEST(StreamEngine, CallbackResultAboveTheCountCountsAsAFullPull) {
    // The length gives four full pulls, 5496 and three of 4096, followed by a short one of 100.
    // The overclaiming run thus exaggerates the priming and every steady pull.
    const Signal signal = HarmonicSignal(kPrimingLowering + 3 * 4096 + 100, 1, kRate);
    auto honestInstance = NewInstance();
    SignalSource honest;
    honest.signal = signal;
    const StreamResult expected = OpenAndStream(Linked(), honestInstance.get(), honest, 1, kRate, 4096);

    auto instance = NewInstance();
    OverclaimingSource overclaiming;
    overclaiming.source.signal = signal;
    // Registered by hand because OpenAndStream is given a plain SignalSource, and here the
    // wrapper's own callback must be the one called.
    Linked().SetStreamCallBack(&OverclaimingSource::Callback, reinterpret_cast<uintptr_t>(&overclaiming),
                               instance.get());
    StreamFormat format{};
    format.channelCount = 1;
    format.sampleRate = kRate;
    ASSERT_EQ(Linked().OpenStream(instance.get(), &format), 0);
    const StreamResult result = StreamThrough(Linked(), instance.get(), 1, [](std::size_t) { return 4096u; });
    EXPECT_EQ(result.produced, expected.produced);
    EXPECT_EQ(result.output, expected.output);
    // Equal call counts show that the extra 1000 samples were not taken as input already in hand,
    // which would have let the stream skip pulls.
    EXPECT_EQ(overclaiming.source.calls.size(), honest.calls.size());
}

TEST(StreamEngine, PrimingLengthFollowsTheEngine) {
    struct Case {
        int32_t pitch;
        int32_t pitchOn;
        uint32_t expected;
    };
    // The third row has a raising amount with the switch off and still primes with 5496, so the
    // engine follows the effective pitch and not the stored amount.
    for (const Case& c : {Case{0, 1, 5496}, Case{-100, 1, 5496}, Case{100, 0, 5496}, Case{100, 1, 5273}}) {
        auto instance = NewInstance();
        instance->Pitch = c.pitch;
        instance->PitchOn = c.pitchOn;
        SignalSource source;
        // 100 samples are enough, since the first call's count is set before any input has been
        // seen.
        source.signal = HarmonicSignal(100, 1, kRate);
        OpenAndStream(Linked(), instance.get(), source, 1, kRate, 256);
        ASSERT_FALSE(source.calls.empty());
        EXPECT_EQ(source.calls[0].count, c.expected) << "pitch " << c.pitch << " on " << c.pitchOn;
    }
}

TEST(StreamEngine, FactorOfAmount) {
    struct Case {
        int32_t amount;
        int32_t on;
        float factor;
    };
    // The slope differs by sign: below zero the factor is 1 + amount / 200, so -50 gives 0.75, and
    // above zero it is 1 + amount / 100, so 50 gives 1.5. A switch of 0 gives 1 for any amount in
    // the table.
    for (const Case& c : {Case{-100, 1, 0.5f}, Case{-50, 1, 0.75f}, Case{-1, 1, 0.995f}, Case{0, 1, 1.0f},
                          Case{50, 1, 1.5f}, Case{100, 1, 2.0f}, Case{73, 0, 1.0f}, Case{-100, 0, 1.0f}}) {
        // An exact float comparison, so even -1 must give the very float written as 0.995f.
        EXPECT_EQ(FactorOfAmount(c.amount, c.on), c.factor) << c.amount;
    }
}

TEST(StreamEngine, PitchAmountChoosesTheEngine) {
    struct Case {
        int32_t pitch;
        bool lowering;
    };
    // The border lies between 0 and 1: a neutral pitch belongs to the lowering engine, and the
    // smallest raise already switches. The choice can be read right after OpenStream, before any
    // sample is pulled.
    for (const Case& c : {Case{-100, true}, Case{0, true}, Case{1, false}, Case{100, false}}) {
        auto instance = NewInstance();
        instance->Pitch = c.pitch;
        StreamFormat format{};
        format.channelCount = 1;
        format.sampleRate = kRate;
        ASSERT_EQ(Linked().OpenStream(instance.get(), &format), 0);
        EXPECT_EQ(instance->FirstChain()->UsesLoweringEngine(), c.lowering) << c.pitch;
    }
}

TEST(StreamEngine, OpenStreamRefusesFormatsItCannotServe) {
    struct Case {
        uint16_t channels;
        uint32_t sampleRate;
    };
    // Nine channels is one above the eight that the EightChannels row streams, and 65535 is the
    // field's largest value. 4000000000 fits an unsigned 32-bit rate but would turn negative in a
    // signed one.
    for (const Case& c : {Case{0, kRate}, Case{9, kRate}, Case{65535, kRate}, Case{1, 0}, Case{1, 133}, Case{1, 999},
                          Case{1, 384001}, Case{2, 4000000000u}}) {
        auto instance = NewInstance();
        StreamFormat format{};
        format.channelCount = c.channels;
        format.sampleRate = c.sampleRate;
        EXPECT_NE(Linked().OpenStream(instance.get(), &format), 0) << c.channels << " ch, " << c.sampleRate << " Hz";
        // A refused open must leave the instance without chains, as it was before the call.
        EXPECT_EQ(instance->FirstChain(), nullptr);
    }
}

// Opens twice with no CloseStream between. Going from four channels to one shows that the old
// chains are removed, not just overwritten from the front: slot 1 must be empty again.
TEST(StreamEngine, ReopeningAnOpenStreamReplacesItsChains) {
    auto instance = NewInstance();
    StreamFormat format{};
    format.channelCount = 4;
    format.sampleRate = kRate;
    ASSERT_EQ(Linked().OpenStream(instance.get(), &format), 0);
    format.channelCount = 1;
    ASSERT_EQ(Linked().OpenStream(instance.get(), &format), 0);  // the sanitizer build reports a leak if not
    EXPECT_NE(instance->channelInterfaces[0], nullptr);
    EXPECT_EQ(instance->channelInterfaces[1], nullptr);
}

// The callback is registered but OpenStream is never called, so processing must neither pull input
// nor leave anything in the buffers.
TEST(StreamEngine, ProcessWithoutAStreamDeliversNothing) {
    auto instance = NewInstance();
    SignalSource source;
    source.signal = HarmonicSignal(1000, 2, kRate);
    Linked().SetStreamCallBack(&SignalSource::Callback, reinterpret_cast<uintptr_t>(&source), instance.get());
    const StreamResult result = StreamThrough(Linked(), instance.get(), 2, [](std::size_t) { return 64u; });
    EXPECT_TRUE(source.calls.empty());
    EXPECT_TRUE(result.tailsZeroed);
    EXPECT_EQ(result.produced.front(), 0u);
}

// The host's block has three buffers while the stream was opened for one channel. The first
// channel must still deliver its full 8000 samples.
TEST(StreamEngine, BlockWithMoreBuffersThanChainsProcessesOnlyTheChains) {
    auto instance = NewInstance();
    SignalSource source;
    source.signal = HarmonicSignal(8000, 3, kRate);
    Linked().SetStreamCallBack(&SignalSource::Callback, reinterpret_cast<uintptr_t>(&source), instance.get());
    StreamFormat format{};
    format.channelCount = 1;
    format.sampleRate = kRate;
    ASSERT_EQ(Linked().OpenStream(instance.get(), &format), 0);
    const StreamResult result = StreamThrough(Linked(), instance.get(), 3, [](std::size_t) { return 1000u; });
    EXPECT_EQ(result.output[0].size(), 8000u);
}

// Closing an instance that was never opened returns 1, and doing it again changes nothing.
TEST(StreamEngine, CloseStreamOnAClosedStreamReturnsOne) {
    auto instance = NewInstance();
    EXPECT_EQ(Linked().CloseStream(instance.get()), 1);
    EXPECT_EQ(Linked().CloseStream(instance.get()), 1);
}

// Sizes change from call to call here, so pulls and deliveries keep meeting at new offsets. One
// sample lost or repeated anywhere would show in the total of 7938333.
TEST(StreamEngine, RandomHostBlockSizesKeepExactBookkeeping) {
    auto instance = NewInstance();
    instance->Pitch = -40;
    instance->Timbre = 35;
    SignalSource source;
    const std::size_t length = 180 * kRate + 333;  // three minutes
    source.signal = HarmonicSignal(length, 1, kRate);
    Linked().SetStreamCallBack(&SignalSource::Callback, reinterpret_cast<uintptr_t>(&source), instance.get());
    StreamFormat format{};
    format.channelCount = 1;
    format.sampleRate = kRate;
    ASSERT_EQ(Linked().OpenStream(instance.get(), &format), 0);
    // A fixed seed makes a failing run repeatable with the same standard library.
    std::mt19937 random(1234);
    std::uniform_int_distribution<uint32_t> sizes(1, 5000);
    const StreamResult result = StreamThrough(Linked(), instance.get(), 1, [&](std::size_t) { return sizes(random); });
    // The settings alter the sound, so the samples cannot be compared with the input; the exact
    // length, the zeroed tails and finite values are what is checked.
    ASSERT_EQ(result.output[0].size(), length);
    EXPECT_TRUE(result.countsRestored);
    EXPECT_TRUE(result.tailsZeroed);
    EXPECT_TRUE(
        std::all_of(result.output[0].begin(), result.output[0].end(), [](float v) { return std::isfinite(v); }));
}

}  // namespace
}  // namespace sondrell::test

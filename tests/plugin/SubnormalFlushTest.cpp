// Subnormal results are flushed to zero while the chains run; the caller's
// floating-point mode is left as it was, and the host's callback runs in it.

#include <gtest/gtest.h>

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "plugin/StreamEngine.h"

namespace sondrell {
namespace {

constexpr uint32_t kBlockSamples = 512;
constexpr unsigned int kStatusFlags = 0x3Fu;  // MXCSR exception flags

struct TinySource {
    std::size_t position = 0;
    std::vector<unsigned int> modesSeen;  // MXCSR inside each callback
    static uint32_t Pull(uintptr_t context, StreamBlock* block) {
        TinySource& source = *reinterpret_cast<TinySource*>(context);
        source.modesSeen.push_back(_mm_getcsr());
        for (uint32_t i = 0; i < block->count; ++i) {
            // A tone around 1e-39: subnormal in single precision.
            block->buffersBegin[0][i] =
                static_cast<float>(1e-39 * std::sin(0.05 * static_cast<double>(source.position++)));
        }
        return block->count;
    }
};

class SubnormalFlush : public ::testing::TestWithParam<unsigned int> {};

TEST_P(SubnormalFlush, ChainsFlushAndTheCallersModeIsKept) {
    const unsigned int callerMode = GetParam();
    EffectInstance instance;
    instance.Pitch = 100;  // the raising engine: arithmetic on every sample
    instance.TimbreOn = 0;
    TinySource source;
    StreamSetCallBack(instance, TinySource::Pull, reinterpret_cast<uintptr_t>(&source));
    StreamFormat format{};
    format.channelCount = 1;
    format.sampleRate = 44100;
    ASSERT_EQ(0, StreamOpen(instance, format));

    std::vector<float> buffer(kBlockSamples);
    float* pointers[1] = {buffer.data()};
    StreamBlock block{};
    block.buffersBegin = pointers;
    block.buffersEnd = pointers + 1;
    block.buffersCapacityEnd = pointers + 1;
    block.count = kBlockSamples;

    const unsigned int saved = _mm_getcsr();
    bool anyNonZero = false;
    for (int call = 0; call < 40; ++call) {
        _mm_setcsr(callerMode);
        const unsigned int before = _mm_getcsr();
        const uint32_t produced = StreamProcess(instance, block);
        const unsigned int after = _mm_getcsr();
        _mm_setcsr(saved);
        // Control bits as they were; status flags may have been raised by the
        // callback, which runs in the caller's mode.
        ASSERT_EQ(before & ~kStatusFlags, after & ~kStatusFlags) << call;
        ASSERT_EQ(kBlockSamples, produced);
        for (float x : buffer) {
            ASSERT_NE(FP_SUBNORMAL, std::fpclassify(x)) << call;
            anyNonZero = anyNonZero || x != 0.0f;
        }
    }
    StreamClose(instance);
    for (unsigned int mode : source.modesSeen) EXPECT_EQ(callerMode & ~kStatusFlags, mode & ~kStatusFlags);
    EXPECT_FALSE(anyNonZero) << "a subnormal input gives silence once flushed";
}

// The default mode, and a caller that already flushes and treats subnormal
// inputs as zero.
INSTANTIATE_TEST_SUITE_P(CallerModes, SubnormalFlush, ::testing::Values(0x1F80u, 0x1F80u | 0x8040u));

}  // namespace
}  // namespace sondrell
#endif

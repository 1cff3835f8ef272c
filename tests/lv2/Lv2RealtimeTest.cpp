// run() and work_response() never allocate: malloc and its kin, and every
// operator new and delete, are interposed here and count the calls made
// while the test is inside what a host runs on its audio thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <vector>

#include "Lv2TestHost.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {
__attribute__((tls_model("initial-exec"))) thread_local bool tOnAudioThread = false;
std::atomic<unsigned> gAudioThreadAllocations{0};

// SONDRELL_ABORT_ON_AUDIO_ALLOCATION=1 aborts at the first one, for a debugger.
inline void Note() {
    if (!tOnAudioThread) return;
    if (gAudioThreadAllocations.fetch_add(1, std::memory_order_relaxed) == 0 &&
        std::getenv("SONDRELL_ABORT_ON_AUDIO_ALLOCATION") != nullptr)
        std::abort();
}
void AudioScope(bool entering) { tOnAudioThread = entering; }
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    Note();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    Note();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    Note();
    return __libc_realloc(pointer, size);
}
void free(void* pointer) {
    if (pointer != nullptr) Note();
    __libc_free(pointer);
}
int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
    Note();
    *result = __libc_memalign(alignment, size);
    return *result != nullptr ? 0 : ENOMEM;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    Note();
    return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    Note();
    return __libc_memalign(alignment, size);
}
}

void* operator new(std::size_t size) {
    void* p = malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return malloc(size == 0 ? 1 : size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    void* p = aligned_alloc(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { free(p); }

namespace sondrell::lv2::test {
namespace {

TEST(Lv2Realtime, TheInterposedAllocatorSeesAllocations) {
    gAudioThreadAllocations = 0;
    AudioScope(true);
    std::vector<float>* probe = new std::vector<float>(100);
    delete probe;
    void* aligned = nullptr;
    EXPECT_EQ(posix_memalign(&aligned, 64, 128), 0);
    free(aligned);
    AudioScope(false);
    EXPECT_GE(gAudioThreadAllocations.load(), 5u);
}

class Lv2RealtimeRuns : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Lv2RealtimeRuns, RunAllocatesNothingForAnyBlockLengthOrControlChange) {
    const uint32_t channels = GetParam();
    TestHost host(channels, {44100.0, true, 4096});
    ASSERT_TRUE(host.Valid());
    host.SetAudioScope(AudioScope);
    host.SetControl(kPitch, -40.0f);
    host.Activate();
    const std::vector<float> tone = Sine(210.0, 44100.0, 4096 + 64, 0.5);
    std::vector<float> left(4096), right(4096);
    gAudioThreadAllocations = 0;
    // The first runs, then every length 1..4096 (lengths from 1 up; the step
    // through the lengths keeps the run short for stereo), changing the
    // controls across both engines and the timbre stage now and then.
    const uint32_t stride = channels == 1 ? 1 : 7;
    uint32_t changes = 0;
    for (uint32_t length = 0; length <= 4096; length += (length == 0 ? 1 : stride)) {
        if (length % 97 == 0 || length % 97 == 1) {
            host.SetControl(kPitch, static_cast<float>(static_cast<int>(length * 53 % 201) - 100));
            host.SetControl(kTimbre, static_cast<float>(static_cast<int>(length * 31 % 201) - 100));
            host.SetControl(kAdvancedTune, static_cast<float>(length % 101));
            ++changes;
        }
        const float* in[2] = {tone.data() + length % 64, tone.data()};
        float* out[2] = {left.data(), right.data()};
        host.Run(in, out, length);
        host.PumpWorker();
    }
    EXPECT_EQ(gAudioThreadAllocations.load(), 0u);
    EXPECT_GT(host.WorkRuns(), changes / 2);
}

INSTANTIATE_TEST_SUITE_P(MonoAndStereo, Lv2RealtimeRuns, ::testing::Values(1u, 2u));

}  // namespace
}  // namespace sondrell::lv2::test

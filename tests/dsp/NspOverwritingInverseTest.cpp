// The inverse transform that may overwrite its source gives exactly the
// source-preserving transform's result, at every order the chain uses.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "dsp/AlignedBuffer.h"
#include "dsp/Nsp.h"

namespace sondrell {
namespace {

// Fills a half spectrum with seeded random bins, runs the preserving inverse on it and the
// overwriting inverse on a copy, and requires both outputs to agree byte for byte. Orders run from
// 1 to kNspMaxOrder, with three trials on the same buffers at each order.
TEST(NspOverwritingInverse, EqualsThePreservingInverseBitForBit) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-3000.0f, 3000.0f);
    for (int order = 1; order <= kNspMaxOrder; ++order) {
        const int n = 1 << order;
        const int bins = n / 2 + 1;
        AlignedBuffer<SCplx> spectrum;
        AlignedBuffer<SCplx> scratch;
        AlignedBuffer<float> preserved;
        AlignedBuffer<float> overwritten;
        spectrum.Allocate(static_cast<std::size_t>(bins));
        scratch.Allocate(static_cast<std::size_t>(bins));
        preserved.Allocate(static_cast<std::size_t>(n));
        overwritten.Allocate(static_cast<std::size_t>(n));
        for (int trial = 0; trial < 3; ++trial) {
            for (int k = 0; k < bins; ++k) spectrum[static_cast<std::size_t>(k)] = {value(random), value(random)};
            // The copy has to be made before the transforms run and again in each trial, because
            // the overwriting inverse may leave anything in scratch.
            std::memcpy(scratch.Data(), spectrum.Data(), sizeof(SCplx) * static_cast<std::size_t>(bins));
            nspsCcsFftNip(spectrum.Data(), preserved.Data(), order, kNspInverse);
            nspsCcsFftNipOverwriting(scratch.Data(), overwritten.Data(), order, kNspInverse);
            // Comparing bytes is stricter than comparing floats: it also tells 0.0 from -0.0.
            ASSERT_EQ(std::memcmp(preserved.Data(), overwritten.Data(), sizeof(float) * static_cast<std::size_t>(n)), 0)
                << "order " << order;
        }
    }
}

}  // namespace
}  // namespace sondrell

#pragma once
// The last stage before the file: the level change (--gain, --normalize),
// TPDF dither for integer outputs whose level changed, quantisation with
// rounding, and the count of samples beyond full scale.

#include <cstdint>
#include <vector>

namespace sondrell::host {

class LevelStage {
public:
    // integerBits: 8..32 for an integer output, 0 for a float one.
    LevelStage(double gain, bool dither, int integerBits);

    // Interleaved samples at +-1.0 scale, changed in place for a float output.
    void Apply(float* samples, std::size_t count);
    // The same, quantised to libsndfile's int scale (full scale 2^31).
    void Apply(const float* samples, std::size_t count, int* quantised);

    uint64_t Clipped() const { return clipped; }
    double Peak() const { return peak; }  // the largest magnitude after the gain

private:
    double Dither();

    double gain;
    bool dither;
    int bits;
    double fullScale;  // 2^(bits - 1)
    int shift;         // to libsndfile's 32-bit int scale
    uint64_t clipped = 0;
    double peak = 0.0;
    uint64_t random = 0x9E3779B97F4A7C15ull;  // the same sequence for every file
};

// The peak of interleaved samples (magnitude).
double PeakOf(const float* samples, std::size_t count);

}  // namespace sondrell::host

#pragma once
// Half of a squared-sine crossfade: a falling (cos^2) or rising (sin^2) window
// whose coefficients at equal index sum to 1.
// [owner's thread] Build while configuring; Apply/ApplyTo while processing.

#include <cstdint>

#include "dsp/AlignedBuffer.h"

namespace sondrell {

enum class WindowShape { Falling, Rising };

class WindowBuffer {
public:
    WindowBuffer() = default;
    virtual ~WindowBuffer() = default;

    // Makes the buffer hold the window of that length and shape; unchanged
    // arguments keep the present coefficients (and their storage).
    void Build(uint32_t length, WindowShape shape);
    // vector[i] *= coefficients[i], i < length.
    void Apply(float* vector) const;
    // destination[i] = coefficients[i] * source[i], i < length.
    void ApplyTo(const float* source, float* destination) const;

    uint32_t Length() const { return length; }
    WindowShape Shape() const { return shape; }
    const float* Coefficients() const { return coefficients.Data(); }

private:
    AlignedBuffer<float> coefficients;
    WindowShape shape = WindowShape::Falling;
    uint32_t length = 0;
};

}  // namespace sondrell

/*
 * Fills a table with half of a squared-sine crossfade and multiplies sample vectors by it, in
 * place or into a second buffer. Apply and ApplyTo process exactly the length last built.
 */
#include "dsp/WindowBuffer.h"

#include <cmath>

#include "dsp/Nsp.h"

namespace sondrell {

void WindowBuffer::Build(uint32_t newLength, WindowShape newShape) {
    if (newLength == length && newShape == shape && !coefficients.Empty()) return;
    coefficients.Allocate(newLength);
    length = newLength;
    shape = newShape;
    if (newLength == 0) return;
    const float a = static_cast<float>(0.5 / newLength);
    const double halfPi = std::acos(-1.0) / 2.0;
    for (uint32_t i = 0; i < newLength; ++i) {
        // Sampling at interval midpoints: for length 4, x runs from pi/16 to 7pi/16, so falling
        // coefficients go from about 0.962 to 0.038.
        const double x = (2.0 * i + 1.0) * static_cast<double>(a) * halfPi;
        const double c = (newShape == WindowShape::Falling) ? std::cos(x) : std::sin(x);
        coefficients[i] = static_cast<float>(c * c);
    }
}

void WindowBuffer::Apply(float* vector) const {
    nspsbMpy2(coefficients.Data(), vector, static_cast<int>(length));
}

void WindowBuffer::ApplyTo(const float* source, float* destination) const {
    nspsbMpy3(coefficients.Data(), source, destination, static_cast<int>(length));
}

}  // namespace sondrell

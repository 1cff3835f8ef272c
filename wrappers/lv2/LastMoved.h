#pragma once
// Two ports for one setting, the module's amount (-100..100) and the
// semitones of the core's controls table: the one moved last wins. At the
// start the semitones win unless at their default (0), so that sessions
// stored before they existed keep their amount. The plug-in and its window
// follow the same rule, so both show what is heard.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "controls/Controls.h"

namespace sondrell::lv2 {

class LastMoved {
public:
    static constexpr float kAmountLimit = 100.0f;

    void Start(float amount, float semitones) {
        fromSemitones = !SameValue(semitones, 0.0f);
        lastAmount = amount;
        lastSemitones = semitones;
    }
    void Update(float amount, float semitones) {
        if (!SameValue(semitones, lastSemitones)) {
            fromSemitones = true;
        } else if (!SameValue(amount, lastAmount)) {
            fromSemitones = false;
        }
        lastAmount = amount;
        lastSemitones = semitones;
    }
    float Amount() const { return lastAmount; }
    float SemitonesPort() const { return lastSemitones; }
    // The semitones the setting asks for (the amount's exactly give the
    // module's factor); a switch that is off gives 0.
    float Semitones(bool on = true) const {
        if (!on) return 0.0f;
        if (fromSemitones) return lastSemitones;
        const float clamped = std::isnan(lastAmount) ? 0.0f : std::clamp(lastAmount, -kAmountLimit, kAmountLimit);
        return static_cast<float>(SemitonesOfAmount(static_cast<int32_t>(std::lround(clamped))));
    }

private:
    static bool SameValue(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

    bool fromSemitones = false;
    float lastAmount = 0.0f, lastSemitones = 0.0f;
};

}  // namespace sondrell::lv2

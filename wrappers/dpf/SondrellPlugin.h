#pragma once
// The parameters of the DPF plug-in: the controls of controls/Controls.h at
// their table indices (the table's order is the parameters' order, so hosts'
// saved automation keeps its ids), then the read-only monitors.

#include <cstdint>

#include "controls/Controls.h"

namespace sondrell::dpf {

enum Monitor : uint32_t {
    kLatencyMs = kControlCount,
    kInputLevelDb,
    kOutputLevelDb,
    kParameterCount,
};

// The monitors' meters read from this level up (dBFS).
constexpr float kMeterFloorDb = -60.0f;

// The state's version, saved with every state; a state without it is
// version 1 (parameters by symbol only).
constexpr const char* kStateVersionKey = "version";
constexpr int kStateVersion = 1;

}  // namespace sondrell::dpf

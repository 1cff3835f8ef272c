#pragma once
// The module state every exported function makes current on entry and
// restores on every way out, so resource lookups during the call find this
// module (or the language module chosen at start-up).
// [any thread] The state is per thread.

namespace sondrell::platform {

class ScopedModuleState {
public:
    ScopedModuleState();
    ~ScopedModuleState();
    ScopedModuleState(const ScopedModuleState&) = delete;
    ScopedModuleState& operator=(const ScopedModuleState&) = delete;

private:
    const void* previous;
};

// The module state current on this thread (null outside any exported call).
const void* CurrentModuleState();
// This module's own state.
const void* ThisModuleState();

}  // namespace sondrell::platform

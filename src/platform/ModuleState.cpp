/*
 * Keeps a per-thread pointer to the current module state; nested scopes save and restore it like a
 * stack.
 */
#include "platform/ModuleState.h"

namespace sondrell::platform {

namespace {
thread_local ModuleState* currentState = nullptr;
}  // namespace

ScopedModuleState::ScopedModuleState() : previous(currentState) { currentState = &ThisModuleState(); }
ScopedModuleState::~ScopedModuleState() { currentState = previous; }

ModuleState* CurrentModuleState() { return currentState; }

ModuleState& ThisModuleState() {
    // Built on the first call, once even when threads race; later calls return the same object.
    static ModuleState state(OwnResourceModule());
    return state;
}

void* CurrentResourceModule() {
    const ModuleState* state = currentState != nullptr ? currentState : &ThisModuleState();
    return state->ResourceModule();
}

}  // namespace sondrell::platform

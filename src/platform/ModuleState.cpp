#include "platform/ModuleState.h"

namespace sondrell::platform {

namespace {
const char moduleStateTag = 0;
thread_local const void* currentState = nullptr;
}  // namespace

ScopedModuleState::ScopedModuleState() : previous(currentState) { currentState = &moduleStateTag; }
ScopedModuleState::~ScopedModuleState() { currentState = previous; }
const void* CurrentModuleState() { return currentState; }
const void* ThisModuleState() { return &moduleStateTag; }

}  // namespace sondrell::platform

/*
 * Keeps the constructing thread in a single-threaded COM apartment for the object's lifetime;
 * S_FALSE counts as success too and is balanced.
 */
#include "platform/ComScope.h"

#include <objbase.h>

namespace sondrell::platform {

ComScope::ComScope() : initialised(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

ComScope::~ComScope() {
    if (initialised) CoUninitialize();
}

}  // namespace sondrell::platform

/*
 * Both are empty on POSIX, so scopes may nest freely.
 */
#include "platform/ComScope.h"

namespace sondrell::platform {

ComScope::ComScope() = default;
ComScope::~ComScope() = default;

}  // namespace sondrell::platform

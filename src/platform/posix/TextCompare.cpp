/*
 * Compares two C strings without regard to case through strcasecmp.
 */
#include "platform/TextCompare.h"

#include <strings.h>

namespace sondrell::platform {

int CompareNoCase(const char* a, const char* b) { return strcasecmp(a, b); }

}  // namespace sondrell::platform

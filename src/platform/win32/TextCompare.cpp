/*
 * Compares strings ignoring case, honouring multibyte characters of the C runtime's current code
 * page.
 */
#include "platform/TextCompare.h"

#include <mbstring.h>

namespace sondrell::platform {

int CompareNoCase(const char* a, const char* b) {
    return _mbsicmp(reinterpret_cast<const unsigned char*>(a), reinterpret_cast<const unsigned char*>(b));
}

}  // namespace sondrell::platform

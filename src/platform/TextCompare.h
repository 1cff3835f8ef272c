#pragma once
// Case-insensitive comparison of 8-bit names, as settings names are matched.
// Windows: _mbsicmp in the process's multibyte (ANSI) code page. POSIX:
// strcasecmp, which folds the letters of the current locale's single-byte
// character set (ASCII in the "C" locale); bytes of multibyte characters are
// compared as they are.
// [any thread]

namespace sondrell::platform {

// 0 when a and b are equal without regard to letter case; otherwise the sign
// of the first difference.
int CompareNoCase(const char* a, const char* b);

}  // namespace sondrell::platform

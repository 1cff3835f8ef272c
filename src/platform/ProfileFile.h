#pragma once
// Profile (INI) files: one value per key, keys grouped in [sections].
// Windows: GetPrivateProfileIntA, GetPrivateProfileStringA,
// WritePrivateProfileStringA, GetPrivateProfileStructA and
// WritePrivateProfileStructA. POSIX: our own implementation of the same rules,
// so files move between the two systems:
//
// - Section and key names match without regard to letter case (ASCII); the
//   first matching section, and in it the first matching key, wins.
// - Blanks (spaces, tabs, a carriage return) around section names, keys and
//   values are trimmed, in the file and in the arguments. A line "[name]"
//   starts a section ("[name" without the bracket does not); a line
//   "key=value" inside a section is a key; every other line (";" comments,
//   blank lines, lines before the first section) is kept but never matched.
// - A value enclosed in a matching pair of ' or " quotes reads without them.
// - A missing file, section or key gives the default.
// - A write creates the file, the section (appended at the end) or the key
//   (after the section's last non-blank line) and otherwise replaces the
//   value in place; every other line and comment stays as it was. The new
//   file is written beside the old one and renamed over it, so a reader never
//   sees a half-written file. Lines end with "\r\n" when the file's first line
//   does, "\n" otherwise (and in new files).
// - Structures are stored as two uppercase hexadecimal digits per byte
//   followed by a checksum byte (the sum of the bytes mod 256) in the same
//   form; reading accepts either letter case.
// - fileName: on Windows a name without a directory is looked up in the
//   Windows directory, so pass full paths; on POSIX it is taken relative to
//   the current directory.
// Section, key and value must not be null. [any thread; the functions do not
// serialise concurrent writers of one file]

#include <cstddef>
#include <cstdint>

namespace sondrell::platform {

// The leading decimal integer of the value (optional blanks, optional sign,
// digits; wraps modulo 2^32 like the Windows function; no digits gives 0), or
// defaultValue when the key is missing or its value is empty.
int32_t ProfileGetInt(const char* section, const char* key, int32_t defaultValue, const char* fileName);

// Copies the value (or defaultValue when the key is missing) into buffer,
// cut to size - 1 characters and zero-terminated; returns the number of
// characters copied; size 0 copies nothing and returns 0.
uint32_t ProfileGetString(const char* section, const char* key, const char* defaultValue, char* buffer,
                          uint32_t size, const char* fileName);

// Writes value to the key; returns true when the file was written.
bool ProfileWriteString(const char* section, const char* key, const char* value, const char* fileName);

// Reads size bytes stored by ProfileWriteStruct. Returns false, leaving data
// untouched (on Windows too: the bytes are read into a copy first), when the key is missing, its length is not 2 * size + 2 hex
// digits or the checksum does not match.
bool ProfileGetStruct(const char* section, const char* key, void* data, uint32_t size, const char* fileName);

// Writes size bytes at data in the structure encoding; returns true when the
// file was written. data must not be null, even for size 0 (the Windows
// function deletes the key then).
bool ProfileWriteStruct(const char* section, const char* key, const void* data, uint32_t size,
                        const char* fileName);

}  // namespace sondrell::platform

#pragma once
// LoadValues and SaveValues: a list of named, typed values read from or
// written to one store, chosen by the first non-null of element, rootKey,
// fileName. The type string holds one word per value, each ended by a blank:
// UINT, DWORD (32-bit unsigned), INT (32-bit signed), FLOAT, DOUBLE, STRING,
// LSS (an LssBlock), matched without regard to case; an empty word (two
// blanks) or an unknown word uses up a name and a pointer and does nothing.
// Pointers per word: STRING is a TextRecord* on load; on save a const char*
// (first character of a zero-terminated text) with an element and a
// TextRecord* with a profile file. The registry store keeps only the integer
// words (4 raw bytes, low byte first, type REG_NONE); the other words do
// nothing there.
//
// Limits: the type string is cut to 1023 characters; a text written to a
// profile file is cut to 31 characters (its 32-byte work area); a text read
// from one to 1023. An LSS size read from a store that is negative or above
// kMaxLssBytes gives an empty block (size 0, data null) rather than an
// allocation; a new block is zero-filled where the stored data does not cover
// it, and a block of size 0 has null data.
// [one thread per tree / file / key]

#include <cstdint>

#include "platform/Registry.h"
#include "sondrell/settings_tree.h"

namespace sondrell {

// A block of bytes of any size. A block that LoadValues fills gets new data
// from the C heap (free it with free); the old data is not freed.
struct LssBlock {
    int32_t size;
    uint8_t* data;
};

constexpr int32_t kMaxLssBytes = 64 * 1024 * 1024;

// Reads every listed value into its variable; a missing value leaves the
// variable as it was (the profile store falls back to the variable's value,
// or to "" for STRING).
void LoadValues(const char* fileName, const char* section, platform::RegistryKey rootKey,
                XmlSettingsDocument* element, const char* const* names, const char* types, ...);

// Writes every listed variable. Returns 1, or 0 when the registry subkey can
// be neither created nor opened.
int32_t SaveValues(const char* fileName, const char* section, platform::RegistryKey rootKey,
                   XmlSettingsDocument* element, const char* const* names, const char* types, ...);

}  // namespace sondrell

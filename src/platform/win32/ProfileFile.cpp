/*
 * Reads and writes INI-style profile entries through the Windows private profile functions, after
 * checking section and key names. A bad name never reaches Windows: reads fall back to the default
 * or report failure, and writes return false. Integers, strings and checksummed binary records
 * share this scheme.
 */
#include "platform/ProfileFile.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace sondrell::platform {

namespace {

bool NamesAreValid(const char* section, const char* key) {
    return ProfileSectionNameIsValid(section) && ProfileKeyIsValid(key);
}

}  // namespace

int32_t ProfileGetInt(const char* section, const char* key, int32_t defaultValue, const char* fileName) {
    if (!NamesAreValid(section, key)) return defaultValue;
    return static_cast<int32_t>(GetPrivateProfileIntA(section, key, defaultValue, fileName));
}

void ProfileGetInts(const char* section, const ProfileIntKey* keys, std::size_t count, int32_t* values,
                    const char* fileName) {
    for (std::size_t i = 0; i < count; ++i)
        values[i] = ProfileGetInt(section, keys[i].key, keys[i].defaultValue, fileName);
}

uint32_t ProfileGetString(const char* section, const char* key, const char* defaultValue, char* buffer,
                          uint32_t size, const char* fileName) {
    // With no room even for the terminator, buffer is not touched.
    if (size == 0) return 0;
    if (!NamesAreValid(section, key)) {
        const std::size_t length = std::strlen(defaultValue != nullptr ? defaultValue : "");
        // Truncates to leave room for the terminator: with size 4, a default of length 5 gives
        // count 3, while one of length 3 fits whole.
        const std::size_t count = length < size ? length : size - 1u;
        // A null default has length 0, so this test also keeps memcpy from reading a null pointer.
        if (count != 0) std::memcpy(buffer, defaultValue, count);
        buffer[count] = '\0';
        return static_cast<uint32_t>(count);
    }
    return GetPrivateProfileStringA(section, key, defaultValue, buffer, size, fileName);
}

bool ProfileWriteString(const char* section, const char* key, const char* value, const char* fileName) {
    const ProfileEntry entry{key, value};
    return ProfileWriteStrings(section, &entry, 1, fileName);
}

bool ProfileWriteStrings(const char* section, const ProfileEntry* entries, std::size_t count, const char* fileName) {
    if (!ProfileSectionNameIsValid(section)) return false;
    // Every entry is checked before the first write, so one bad key or value leaves the file
    // unchanged.
    for (std::size_t i = 0; i < count; ++i)
        if (!ProfileKeyIsValid(entries[i].key) || !ProfileValueIsValid(entries[i].value)) return false;
    bool ok = true;
    // The write stands left of && so that it still runs after an earlier failure; the result is
    // true only if all succeeded, and entries already written stay.
    for (std::size_t i = 0; i < count; ++i)
        ok = WritePrivateProfileStringA(section, entries[i].key, entries[i].value, fileName) != FALSE && ok;
    return ok;
}

bool ProfileGetStruct(const char* section, const char* key, void* data, uint32_t size, const char* fileName) {
    if (!NamesAreValid(section, key)) return false;
    // The Windows function may have stored some bytes before it finds a bad
    // checksum; read into a copy so a failed read leaves data untouched.
    std::vector<unsigned char> bytes(size + 1u);
    if (GetPrivateProfileStructA(section, key, bytes.data(), size, fileName) == FALSE) return false;
    // The copy has one spare byte, so it is never empty; with size 0, data is not used and may be
    // null.
    if (size != 0) std::memcpy(data, bytes.data(), size);
    return true;
}

bool ProfileWriteStruct(const char* section, const char* key, const void* data, uint32_t size,
                        const char* fileName) {
    if (!NamesAreValid(section, key)) return false;
    return WritePrivateProfileStructA(section, key, const_cast<void*>(data), size, fileName) != FALSE;
}

}  // namespace sondrell::platform

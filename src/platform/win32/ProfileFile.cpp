#include "platform/ProfileFile.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace sondrell::platform {

int32_t ProfileGetInt(const char* section, const char* key, int32_t defaultValue, const char* fileName) {
    return static_cast<int32_t>(GetPrivateProfileIntA(section, key, defaultValue, fileName));
}

uint32_t ProfileGetString(const char* section, const char* key, const char* defaultValue, char* buffer,
                          uint32_t size, const char* fileName) {
    return GetPrivateProfileStringA(section, key, defaultValue, buffer, size, fileName);
}

bool ProfileWriteString(const char* section, const char* key, const char* value, const char* fileName) {
    return WritePrivateProfileStringA(section, key, value, fileName) != FALSE;
}

bool ProfileGetStruct(const char* section, const char* key, void* data, uint32_t size, const char* fileName) {
    // The Windows function may have stored some bytes before it finds a bad
    // checksum; read into a copy so a failed read leaves data untouched.
    std::vector<unsigned char> bytes(size + 1u);
    if (GetPrivateProfileStructA(section, key, bytes.data(), size, fileName) == FALSE) return false;
    if (size != 0) std::memcpy(data, bytes.data(), size);
    return true;
}

bool ProfileWriteStruct(const char* section, const char* key, const void* data, uint32_t size,
                        const char* fileName) {
    return WritePrivateProfileStructA(section, key, const_cast<void*>(data), size, fileName) != FALSE;
}

}  // namespace sondrell::platform

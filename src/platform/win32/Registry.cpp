/*
 * Wraps the Windows registry calls so that callers need only the RegistryKey type and plain
 * integers. Each call returns the Windows status unchanged, where ERROR_SUCCESS is 0. Keys that
 * were opened or created must be passed to RegistryCloseKey.
 */
#include "platform/Registry.h"

#include <windows.h>

namespace sondrell::platform {
namespace {

HKEY Native(RegistryKey key) { return reinterpret_cast<HKEY>(key); }

}  // namespace

RegistryKey RegistryCurrentUser() { return reinterpret_cast<RegistryKey>(HKEY_CURRENT_USER); }
RegistryKey RegistryLocalMachine() { return reinterpret_cast<RegistryKey>(HKEY_LOCAL_MACHINE); }

long RegistryOpenKey(RegistryKey root, const char* subKey, uint32_t access, RegistryKey* result) {
    HKEY key = nullptr;
    const LONG status = RegOpenKeyExA(Native(root), subKey, 0, access, &key);
    // Result is written only on success; after a failure the caller's variable keeps its old
    // value.
    if (status == ERROR_SUCCESS) *result = reinterpret_cast<RegistryKey>(key);
    return status;
}

long RegistryCreateKey(RegistryKey root, const char* subKey, uint32_t access, RegistryKey* result) {
    HKEY key = nullptr;
    // Opens the key if it already exists, otherwise creates it to persist across restarts; the
    // caller isn't told which happened.
    const LONG status =
        RegCreateKeyExA(Native(root), subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) *result = reinterpret_cast<RegistryKey>(key);
    return status;
}

long RegistryQueryValue(RegistryKey key, const char* name, uint32_t* type, void* data, uint32_t* size) {
    DWORD nativeType = 0;
    // Size goes in as the capacity of data in bytes and comes back as the value's size, also when
    // ERROR_MORE_DATA reports a buffer too small.
    DWORD nativeSize = *size;
    const LONG status =
        RegQueryValueExA(Native(key), name, nullptr, &nativeType, static_cast<BYTE*>(data), &nativeSize);
    *size = nativeSize;
    if (type != nullptr) *type = nativeType;
    return status;
}

long RegistrySetValue(RegistryKey key, const char* name, uint32_t type, const void* data, uint32_t size) {
    return RegSetValueExA(Native(key), name, 0, type, static_cast<const BYTE*>(data), size);
}

long RegistryCloseKey(RegistryKey key) { return RegCloseKey(Native(key)); }

}  // namespace sondrell::platform

#pragma once
// Registry keys and values.
// Windows: RegOpenKeyExA, RegCreateKeyExA (no class, REG_OPTION_NON_VOLATILE,
// default security), RegQueryValueExA, RegSetValueExA, RegCloseKey.
// POSIX: a small file-backed store with the same subkeys and value names. Its
// root is $SONDRELL_REGISTRY_DIR when set, else $XDG_CONFIG_HOME/Sondrell/registry,
// else ~/.config/Sondrell/registry. Each predefined root key is a directory
// there ("HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"), each subkey a directory
// below it (path parts separated by '\'), and a key's values live in its
// file "\values" (a name no subkey can have), one line per value: type
// (decimal), data (hexadecimal), name. Key and value names match without regard to letter case and keep the
// spelling they were created with; the values file is replaced atomically.
// Results are Windows error codes: 0 = success.
// [any thread; a key handle is used by one thread at a time]

#include <cstdint>

namespace sondrell::platform {

// An open key (HKEY on Windows).
using RegistryKey = struct RegistryKeyOpaque*;

constexpr uint32_t kRegistryKeyRead = 0x20019;   // KEY_READ
constexpr uint32_t kRegistryKeyWrite = 0x20006;  // KEY_WRITE
constexpr uint32_t kRegistryTypeNone = 0;        // REG_NONE
constexpr long kRegistrySuccess = 0;             // ERROR_SUCCESS
constexpr long kRegistryFileNotFound = 2;        // ERROR_FILE_NOT_FOUND
constexpr long kRegistryMoreData = 234;          // ERROR_MORE_DATA

// The predefined roots.
RegistryKey RegistryCurrentUser();
RegistryKey RegistryLocalMachine();

// Opens an existing subkey of root.
long RegistryOpenKey(RegistryKey root, const char* subKey, uint32_t access, RegistryKey* result);
// Opens the subkey of root, creating it (and the keys on its path) when missing.
long RegistryCreateKey(RegistryKey root, const char* subKey, uint32_t access, RegistryKey* result);
// Copies the value's data into data when it fits in *size bytes; *size
// becomes the stored size. A value larger than *size gives kRegistryMoreData
// and copies nothing. type may be null.
long RegistryQueryValue(RegistryKey key, const char* name, uint32_t* type, void* data, uint32_t* size);
// Stores size bytes under the name, replacing a value of that name.
long RegistrySetValue(RegistryKey key, const char* name, uint32_t type, const void* data, uint32_t size);
// Closes a key opened or created above (the predefined roots stay open).
long RegistryCloseKey(RegistryKey key);

}  // namespace sondrell::platform

/*
 * Keeps a registry-like tree in the file system: a key is a directory below the store's root, and
 * its values are lines of one text file inside it. Opening and creating share OpenPath, which
 * walks the subkey part by part and returns a new handle. Queries and sets read the values file on
 * each call, and a set writes the whole list back. Handles that were opened or created must be
 * released with RegistryCloseKey.
 */
#include "platform/Registry.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/AtomicFile.h"

// What a handle points to. It holds no open file, so an operation on it builds the full path again
// from StoreRoot.
struct sondrell::platform::RegistryKeyOpaque {
    std::string relativePath;  // below the store's root, spelled as on disk
};

namespace sondrell::platform {
namespace {

constexpr long kAccessDenied = 5;  // ERROR_ACCESS_DENIED
constexpr long kInvalidHandle = 6;  // ERROR_INVALID_HANDLE

// The two roots are static objects, which RegistryCloseKey recognises by address and does not
// delete.
RegistryKeyOpaque currentUser{"HKEY_CURRENT_USER"};
RegistryKeyOpaque localMachine{"HKEY_LOCAL_MACHINE"};

// The first variable that is set and not empty wins. The environment is read on each call, so
// changing it also moves the store for handles already open.
std::string StoreRoot() {
    if (const char* dir = std::getenv("SONDRELL_REGISTRY_DIR"); dir != nullptr && *dir != '\0') return dir;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0')
        return std::string(config) + "/Sondrell/registry";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.config/Sondrell/registry";
}

// Creates each prefix in turn: "/a/b" makes "/a", then "/a/b". The search starts at 1 so that a
// leading slash gives no empty prefix, and npos makes substr return the whole path for the last
// round.
bool MakeDirectories(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// The spelling on disk of the entry of directory that matches name without
// regard to case, or empty.
std::string FindEntry(const std::string& directory, const std::string& name) {
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return {};
    std::string found;
    while (const dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            // Copied before closedir, which may free the entry.
            found = entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Splits subKey at backslashes and skips empty parts, so "A\\B" and "\A\B" both lead to B below A.
// A null or empty subKey opens root itself. On failure *result is not touched, though a failed
// create may leave the directories made so far.
long OpenPath(RegistryKey root, const char* subKey, bool create, RegistryKey* result) {
    if (root == nullptr) return kInvalidHandle;
    const std::string base = StoreRoot();
    std::string relative = root->relativePath;
    if (create && !MakeDirectories(base + "/" + relative)) return kAccessDenied;
    std::stringstream parts(subKey != nullptr ? subKey : "");
    std::string part;
    while (std::getline(parts, part, '\\')) {
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) {
            if (part.empty()) continue;
            return kAccessDenied;  // names that would leave the store
        }
        std::string onDisk = FindEntry(base + "/" + relative, part);
        if (onDisk.empty()) {
            if (!create) return kRegistryFileNotFound;
            // EEXIST is no failure: another process may have made the directory since FindEntry
            // looked.
            if (mkdir((base + "/" + relative + "/" + part).c_str(), 0777) != 0 && errno != EEXIST)
                return kAccessDenied;
            onDisk = part;
        }
        relative += "/" + onDisk;
    }
    struct stat info {};
    // A plain file can match a part's name too; only a directory counts as a key.
    if (stat((base + "/" + relative).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return kRegistryFileNotFound;
    *result = new RegistryKeyOpaque{relative};
    return kRegistrySuccess;
}

// One line of the values file: decimal type, hex data and name, separated by single spaces, as in
// "4 01000000 Size". The name comes last because it may hold spaces itself. Empty data leaves two
// spaces in a row, and an empty name leaves the line ending in a space.
struct StoredValue {
    uint32_t type = 0;
    std::vector<unsigned char> data;
    std::string name;
};

// The backslash keeps the file's name out of the subkey names, which never
// hold one: a subkey may be called "Values".
std::string ValuesPath(RegistryKey key) { return StoreRoot() + "/" + key->relativePath + "/\\values"; }

// The key's values; false when its file is there but cannot be read (an
// update must then not replace it).
bool ReadValues(RegistryKey key, std::vector<StoredValue>* result) {
    std::vector<StoredValue>& values = *result;
    values.clear();
    std::string content;
    if (!ReadFileForUpdate(ValuesPath(key), &content)) return false;
    std::stringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        const auto first = line.find(' ');
        const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos) continue;
        StoredValue value;
        value.type = static_cast<uint32_t>(std::strtoul(line.substr(0, first).c_str(), nullptr, 10));
        const std::string hex = line.substr(first + 1, second - first - 1);
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            value.data.push_back(static_cast<unsigned char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        value.name = line.substr(second + 1);
        values.push_back(std::move(value));
    }
    return true;
}

bool WriteValues(RegistryKey key, const std::vector<StoredValue>& values) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string content;
    for (const StoredValue& value : values) {
        content += std::to_string(value.type) + ' ';
        for (unsigned char byte : value.data) {
            content += kDigits[byte >> 4];
            content += kDigits[byte & 0xFu];
        }
        content += ' ' + value.name + '\n';
    }
    return WriteFileAtomically(ValuesPath(key), content);
}

}  // namespace

RegistryKey RegistryCurrentUser() { return &currentUser; }
RegistryKey RegistryLocalMachine() { return &localMachine; }

long RegistryOpenKey(RegistryKey root, const char* subKey, uint32_t, RegistryKey* result) {
    return OpenPath(root, subKey, false, result);
}

long RegistryCreateKey(RegistryKey root, const char* subKey, uint32_t, RegistryKey* result) {
    return OpenPath(root, subKey, true, result);
}

long RegistryQueryValue(RegistryKey key, const char* name, uint32_t* type, void* data, uint32_t* size) {
    if (key == nullptr) return kInvalidHandle;
    const std::string wanted = name != nullptr ? name : "";
    std::vector<StoredValue> values;
    // A failed read leaves the list empty, so the value is then reported as not found.
    ReadValues(key, &values);
    for (const StoredValue& value : values) {
        if (strcasecmp(value.name.c_str(), wanted.c_str()) != 0) continue;
        const auto stored = static_cast<uint32_t>(value.data.size());
        if (type != nullptr) *type = value.type;
        // The caller's room must be saved before *size receives the stored length. A call with
        // null data thus asks for the length, and 4 stored bytes with room for 2 give
        // kRegistryMoreData, *size 4 and no copy.
        const uint32_t room = *size;
        *size = stored;
        if (data == nullptr) return kRegistrySuccess;
        if (stored > room) return kRegistryMoreData;
        if (stored != 0) std::memcpy(data, value.data.data(), stored);
        return kRegistrySuccess;
    }
    return kRegistryFileNotFound;
}

long RegistrySetValue(RegistryKey key, const char* name, uint32_t type, const void* data, uint32_t size) {
    if (key == nullptr) return kInvalidHandle;
    const std::string wanted = name != nullptr ? name : "";
    // A line feed ends a record in the values file, so a name holding one would split its line.
    if (wanted.find('\n') != std::string::npos) return kAccessDenied;
    std::vector<StoredValue> values;
    if (!ReadValues(key, &values)) return kAccessDenied;
    const auto* bytes = static_cast<const unsigned char*>(data);
    StoredValue* target = nullptr;
    for (StoredValue& value : values)
        if (target == nullptr && strcasecmp(value.name.c_str(), wanted.c_str()) == 0) target = &value;
    if (target == nullptr) {
        // The pointer is taken after push_back, which may move the elements.
        values.push_back({});
        target = &values.back();
        target->name = wanted;
    }
    // An existing value keeps the spelling of its name; only type and data change.
    target->type = type;
    target->data.assign(bytes, bytes + size);
    return WriteValues(key, values) ? kRegistrySuccess : kAccessDenied;
}

// Frees only the handle. Values were already written by RegistrySetValue, so nothing is left to
// save.
long RegistryCloseKey(RegistryKey key) {
    if (key == nullptr) return kInvalidHandle;
    if (key != &currentUser && key != &localMachine) delete key;
    return kRegistrySuccess;
}

}  // namespace sondrell::platform

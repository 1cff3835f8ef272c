/*
 * Reads and writes settings in INI-style text files by loading the whole file and letting the
 * profile text functions find or change values in it. Section and key names are checked first, and
 * no content is kept here between calls. Single writes go through the list form, which passes
 * UpdateFileAtomically a function from old content to new. Binary blocks use the same string path,
 * as hex digits with a checksum byte at the end.
 */
#include "platform/ProfileFile.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/AtomicFile.h"
#include "platform/posix/ProfileText.h"

namespace sondrell::platform {
namespace {

// A rejected name returns before the file is read. Callers cannot tell it from an unreadable file
// or a missing key, as each gives nullopt.
std::optional<std::string> ReadValue(const char* section, const char* key, const char* fileName) {
    if (!ProfileSectionNameIsValid(section) || !ProfileKeyIsValid(key)) return std::nullopt;
    const std::optional<std::string> content = ReadWholeFile(fileName);
    if (!content) return std::nullopt;
    return profile::FindValue(*content, section, key);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Only a missing or empty value gives the default; text without leading digits, such as "abc",
// gives 0.
int32_t IntOf(const std::optional<std::string>& value, int32_t defaultValue) {
    if (!value || value->empty()) return defaultValue;
    return profile::ParseLeadingInt(*value);
}

}  // namespace

int32_t ProfileGetInt(const char* section, const char* key, int32_t defaultValue, const char* fileName) {
    const ProfileIntKey one{key, defaultValue};
    int32_t value = defaultValue;
    ProfileGetInts(section, &one, 1, &value, fileName);
    return value;
}

void ProfileGetInts(const char* section, const ProfileIntKey* keys, std::size_t count, int32_t* values,
                    const char* fileName) {
    // One read serves the whole list, so the values all come from the same content. An invalid
    // section skips the read and leaves each key its default.
    const std::optional<std::string> content =
        ProfileSectionNameIsValid(section) ? ReadWholeFile(fileName) : std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        std::optional<std::string> value;
        if (content && ProfileKeyIsValid(keys[i].key)) value = profile::FindValue(*content, section, keys[i].key);
        values[i] = IntOf(value, keys[i].defaultValue);
    }
}

uint32_t ProfileGetString(const char* section, const char* key, const char* defaultValue, char* buffer,
                          uint32_t size, const char* fileName) {
    if (size == 0) return 0;  // no room even for the terminating zero
    const std::optional<std::string> value = ReadValue(section, key, fileName);
    const std::string text = value ? *value : std::string(defaultValue != nullptr ? defaultValue : "");
    // Text that does not fit is cut to size - 1 bytes: with size 4, "abcdef" stores "abc" and
    // returns 3, the same result as for "abc" itself.
    const std::size_t count = text.size() < size ? text.size() : size - 1u;
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return static_cast<uint32_t>(count);
}

bool ProfileWriteString(const char* section, const char* key, const char* value, const char* fileName) {
    const ProfileEntry entry{key, value};
    return ProfileWriteStrings(section, &entry, 1, fileName);
}

bool ProfileWriteStrings(const char* section, const ProfileEntry* entries, std::size_t count, const char* fileName) {
    if (!ProfileSectionNameIsValid(section)) return false;
    std::vector<profile::KeyValue> values;
    for (std::size_t i = 0; i < count; ++i) {
        // The whole list is checked before the update starts, so one bad entry leaves the file
        // unchanged.
        if (!ProfileKeyIsValid(entries[i].key) || !ProfileValueIsValid(entries[i].value)) return false;
        values.push_back({entries[i].key, entries[i].value});
    }
    return UpdateFileAtomically(fileName, [&](const std::string& content) {
        return std::optional<std::string>(profile::SetValues(content, section, values.data(), values.size()));
    });
}

bool ProfileGetStruct(const char* section, const char* key, void* data, uint32_t size, const char* fileName) {
    const std::optional<std::string> value = ReadValue(section, key, fileName);
    // Two digits for each data byte and two for the checksum: a 4-byte block needs exactly 10
    // characters.
    if (!value || value->size() != 2u * static_cast<std::size_t>(size) + 2u) return false;
    std::vector<unsigned char> bytes(size + 1u);
    unsigned checksum = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        const int high = HexDigit((*value)[2 * i]);
        const int low = HexDigit((*value)[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
        if (i < size) checksum += bytes[i];
    }
    // The caller's buffer is written only after this check, so a failed read leaves it as it was.
    if ((checksum & 0xFFu) != bytes[size]) return false;
    if (size != 0) std::memcpy(data, bytes.data(), size);
    return true;
}

bool ProfileWriteStruct(const char* section, const char* key, const void* data, uint32_t size,
                        const char* fileName) {
    static const char kDigits[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string text;
    unsigned checksum = 0;
    auto append = [&](unsigned byte) {
        text += kDigits[(byte >> 4) & 0xFu];
        text += kDigits[byte & 0xFu];
    };
    for (uint32_t i = 0; i < size; ++i) {
        append(bytes[i]);
        checksum += bytes[i];
    }
    // Only the low byte of the sum is kept: bytes 01 FF add up to 0x100 and are stored as
    // "01FF00". An empty block is stored as "00".
    append(checksum & 0xFFu);
    return ProfileWriteString(section, key, text.c_str(), fileName);
}

}  // namespace sondrell::platform

#pragma once
// Profile (INI) files: one value per key, keys grouped in [sections].
// Windows: GetPrivateProfileIntA, GetPrivateProfileStringA,
// WritePrivateProfileStringA, GetPrivateProfileStructA and
// WritePrivateProfileStructA. POSIX: our own implementation of the same rules,
// so files move between the two systems:
//
// - The lines of a file end at any CR or LF (CRLF, LF and CR-only files all
//   read); a UTF-8 byte-order mark is skipped, and a UTF-16 one (LE or BE)
//   makes the file UTF-16 (whose texts are UTF-8 on POSIX, ANSI on Windows).
// - Section and key names match without regard to letter case (ASCII); the
//   first matching section, and in it the first matching key, wins.
// - Blanks (spaces, tabs, CR, Ctrl-Z) around section names, keys and values
//   are trimmed, in the file and in the arguments. A line "[name]" starts a
//   section, named by what lies between the "[" and the line's last "]"
//   ("[name" without a bracket starts none); any other non-blank line is a
//   key, up to its first "=" (a line without "=" is a key without a value,
//   which reads as missing). ";" starts no comment: a line ";x=1" is the key
//   ";x", which no name without the ";" finds. The lines before the first
//   section header form a section without a name: an empty (or blank)
//   section name reads and writes them.
// - A value enclosed in a matching pair of ' or " quotes reads without them.
// - A missing file, section or key gives the default.
// - Names that are not one INI line are refused: a section name holding "[",
//   "]", "=", CR or LF, a key that is empty, holds "=", CR or LF or starts
//   with "[", a value holding CR or LF. Reads with such a name give the
//   default; writes change nothing and return false. (The Windows functions
//   would write them as they are, adding lines to the file.)
// - A write creates the file, the section (appended at the end) or the key
//   (after the section's last non-blank line) and otherwise replaces the
//   value in place; every other line and comment, the byte-order mark and
//   the encoding stay as they were. POSIX: the new file is written beside
//   the old one and renamed over it, under a lock that serialises the writes
//   of all processes using these functions, so a reader never sees a
//   half-written file and no update is lost (see AtomicFile.h). Lines end
//   as the file's first line does ("\r\n", "\r" or "\n"; "\n" in new files).
// - POSIX: only regular files of at most 16 MiB are read or replaced; any
//   other path (a directory, device, FIFO, socket, larger file) reads as
//   missing and is never written (the write returns false). A symbolic link
//   is followed; the link stays.
// - Structures are stored as two uppercase hexadecimal digits per byte
//   followed by a checksum byte (the sum of the bytes mod 256) in the same
//   form; reading accepts either letter case.
// - fileName: on Windows a name without a directory is looked up in the
//   Windows directory, so pass full paths; on POSIX it is taken relative to
//   the current directory.
// Section, key and value must not be null. [any thread]

#include <cstddef>
#include <cstdint>

namespace sondrell::platform {

// The integer at the start of the value, as GetPrivateProfileIntA reads it:
// of the first 29 characters, optional blanks, an optional sign, a prefix 0x,
// 0o or 0b (lowercase) for base 16, 8 or 2 (else base 10), then the digits
// up to the first that is not one, wrapping modulo 2^32 (no digits give 0);
// defaultValue when the key is missing or its value is empty.
int32_t ProfileGetInt(const char* section, const char* key, int32_t defaultValue, const char* fileName);

struct ProfileIntKey {
    const char* key;
    int32_t defaultValue;
};

// ProfileGetInt for several keys of one section, into values. POSIX: from one
// read of the file, so a concurrent replace gives all old or all new values.
void ProfileGetInts(const char* section, const ProfileIntKey* keys, std::size_t count, int32_t* values,
                    const char* fileName);

// Copies the value (or defaultValue when the key is missing) into buffer,
// cut to size - 1 characters and zero-terminated; returns the number of
// characters copied; size 0 copies nothing and returns 0.
uint32_t ProfileGetString(const char* section, const char* key, const char* defaultValue, char* buffer,
                          uint32_t size, const char* fileName);

// Writes value to the key; returns true when the file was written.
bool ProfileWriteString(const char* section, const char* key, const char* value, const char* fileName);

struct ProfileEntry {
    const char* key;
    const char* value;
};

// Writes several keys of one section. POSIX: in one replace of the file, so
// a reader or a killed writer leaves all of them old or all new; nothing is
// written when any name or value is refused. Windows: one
// WritePrivateProfileStringA per key, after checking every name and value.
// Returns true when every key was written.
bool ProfileWriteStrings(const char* section, const ProfileEntry* entries, std::size_t count, const char* fileName);

// Whether a section name, a key or a value can be stored as one INI line.
inline bool ProfileSectionNameIsValid(const char* section) {
    for (const char* c = section; *c != '\0'; ++c)
        if (*c == '[' || *c == ']' || *c == '=' || *c == '\r' || *c == '\n') return false;
    return true;
}
inline bool ProfileValueIsValid(const char* value) {
    for (const char* c = value; *c != '\0'; ++c)
        if (*c == '\r' || *c == '\n') return false;
    return true;
}
inline bool ProfileKeyIsValid(const char* key) {
    const char* first = key;
    while (*first == ' ' || *first == '\t' || *first == '\v' || *first == '\f' || *first == 0x1A) ++first;
    if (*first == '\0' || *first == '[') return false;
    for (const char* c = key; *c != '\0'; ++c)
        if (*c == '=') return false;
    return ProfileValueIsValid(key);
}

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

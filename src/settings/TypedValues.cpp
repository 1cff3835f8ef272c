/*
 * Moves a list of named variables between memory and an element, the registry or a profile file.
 * LoadValues and SaveValues start the variadic pointer list and hand it to Transfer, which picks
 * one store and walks the type string; for each word the walk takes the next name and pointer and
 * calls that store's load or save function. Types, names and pointers are matched by position
 * alone, so a caller must keep the three in the same order and length. Nothing checks a pointer's
 * type against its word.
 */
#include "settings/TypedValues.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/ProfileFile.h"
#include "platform/TextCompare.h"
#include "settings/TextRecord.h"
#include "settings/XmlSettingsDocument.h"

namespace sondrell {
namespace {

constexpr std::size_t kTypesWorkArea = 1024;
constexpr std::size_t kProfileReadArea = 1024;
// Wide enough for the numbers printed into it: %g gives six significant digits, so -1.23457e+308
// needs 13 characters and a terminator.
constexpr std::size_t kProfileTextArea = 32;
constexpr std::size_t kLssCountArea = 256;

enum class TypeWord { Uint, Dword, Int, Float, Double, String, Lss, None };

// Compares the whole word with the table entries; a word that matches none, such as the empty one
// between two blanks, comes out as None and is still walked over.
TypeWord Classify(const char* word) {
    static const struct {
        const char* text;
        TypeWord type;
    } kWords[] = {{"UINT", TypeWord::Uint},     {"DWORD", TypeWord::Dword},   {"INT", TypeWord::Int},
                  {"FLOAT", TypeWord::Float},   {"DOUBLE", TypeWord::Double}, {"STRING", TypeWord::String},
                  {"LSS", TypeWord::Lss}};
    for (const auto& known : kWords)
        if (platform::CompareNoCase(word, known.text) == 0) return known.type;
    return TypeWord::None;
}

// These words share a 4-byte variable, which the registry functions rely on when they copy raw
// bytes.
bool IsInteger(TypeWord type) { return type == TypeWord::Uint || type == TypeWord::Dword || type == TypeWord::Int; }

// An LSS value takes two entries: the name Curve is stored as SIZE_LSS_Curve and DATA_LSS_Curve.
// Loading needs the size first to allocate the block.
std::string SizeName(const char* name) { return std::string("SIZE_LSS_") + name; }
std::string DataName(const char* name) { return std::string("DATA_LSS_") + name; }

// Walks the type string: each blank ends a word; every word, the empty word
// included, takes one name and one pointer.
template <class Action>
void WalkTypes(const char* types, const char* const* names, va_list& pointers, Action&& action) {
    // The words are cut by writing zeros over the blanks, so the walk needs its own copy. strncpy
    // adds no terminator when it fills its limit, hence the explicit one.
    char workArea[kTypesWorkArea];
    std::strncpy(workArea, types, kTypesWorkArea - 1);
    workArea[kTypesWorkArea - 1] = '\0';
    char* position = workArea;
    const char* const* name = names;
    // A closing blank leaves position on the terminator, so "INT FLOAT " and "INT FLOAT" both give
    // two values, while "INT  FLOAT" gives three, the middle one None.
    while (*position != '\0') {
        char* blank = std::strchr(position, ' ');
        if (blank != nullptr) *blank = '\0';
        // Taken before the word is judged, and for unknown words too, since skipping one would
        // pair the later words with the wrong pointers.
        void* variable = va_arg(pointers, void*);
        action(Classify(position), *name, variable);
        ++name;
        if (blank == nullptr) break;
        position = blank + 1;
    }
}

// A zero-filled block of size bytes, or an empty one when size is negative,
// absurd or cannot be allocated.
void NewLssData(LssBlock& block, int32_t size) {
    // 0 is caught here as well because calloc may return a non-null pointer for it, and an empty
    // block must have null data.
    if (size <= 0 || size > kMaxLssBytes) {
        block.size = 0;
        block.data = nullptr;
        return;
    }
    block.data = static_cast<uint8_t*>(std::calloc(static_cast<std::size_t>(size), 1));
    block.size = block.data != nullptr ? size : 0;
}

// ---- element store ----

void LoadElement(XmlSettingsDocument& element, TypeWord type, const char* name, void* variable) {
    switch (type) {
        case TypeWord::Uint:
        case TypeWord::Dword:
            GetValue(element, name, static_cast<uint32_t*>(variable));
            break;
        case TypeWord::Int:
            GetValue(element, name, static_cast<int32_t*>(variable));
            break;
        case TypeWord::Float:
            GetValue(element, name, static_cast<float*>(variable));
            break;
        case TypeWord::Double:
            GetValue(element, name, static_cast<double*>(variable));
            break;
        case TypeWord::String:
            GetValue(element, name, static_cast<TextRecord*>(variable));
            break;
        case TypeWord::Lss: {
            auto& block = *static_cast<LssBlock*>(variable);
            // Read as unsigned and then cast: a stored 4294967295 becomes -1, which NewLssData
            // turns into an empty block.
            uint32_t size = 0;
            if (GetValue(element, SizeName(name).c_str(), &size)) {
                NewLssData(block, static_cast<int32_t>(size));
                if (block.data != nullptr) GetValue(element, DataName(name).c_str(), block.data, block.size);
            } else {
                // Without a size entry the block is emptied; unlike the scalar cases, the variable
                // does not keep its earlier contents.
                block.size = 0;
                block.data = nullptr;
            }
            break;
        }
        case TypeWord::None:
            break;
    }
}

void SaveElement(XmlSettingsDocument& element, TypeWord type, const char* name, void* variable) {
    switch (type) {
        case TypeWord::Uint:
        case TypeWord::Dword:
            SetValue(element, name, *static_cast<const uint32_t*>(variable));
            break;
        case TypeWord::Int:
            SetValue(element, name, *static_cast<const int32_t*>(variable));
            break;
        case TypeWord::Float:
            SetValue(element, name, *static_cast<const float*>(variable));
            break;
        case TypeWord::Double:
            SetValue(element, name, *static_cast<const double*>(variable));
            break;
        case TypeWord::String: {
            // SetValue is given a record here, so the plain text is copied into a temporary one
            // that is released at the end of the case. The pointer must not be null, as TextAssign
            // measures it with strlen.
            const OwnedText text(static_cast<const char*>(variable));
            SetValue(element, name, text.Record());
            break;
        }
        case TypeWord::Lss: {
            const auto& block = *static_cast<const LssBlock*>(variable);
            SetValue(element, SizeName(name).c_str(), static_cast<uint32_t>(block.size));
            SetValue(element, DataName(name).c_str(), static_cast<const uint8_t*>(block.data), block.size);
            break;
        }
        case TypeWord::None:
            break;
    }
}

// ---- profile-file store ----

void LoadProfile(const char* fileName, const char* section, TypeWord type, const char* name, void* variable) {
    char text[kProfileReadArea];
    char defaultText[kProfileTextArea];
    switch (type) {
        case TypeWord::Uint:
        case TypeWord::Dword:
        case TypeWord::Int: {
            auto* value = static_cast<int32_t*>(variable);
            *value = platform::ProfileGetInt(section, name, *value, fileName);
            break;
        }
        case TypeWord::Float: {
            auto* value = static_cast<float*>(variable);
            // The default travels as text, so with the key missing the variable still comes back
            // rounded to six significant digits: 0.1234567 is printed as 0.123457 and parsed from
            // that.
            std::snprintf(defaultText, sizeof defaultText, "%g", static_cast<double>(*value));
            platform::ProfileGetString(section, name, defaultText, text, sizeof text, fileName);
            *value = static_cast<float>(ParseDecimal(text));
            break;
        }
        case TypeWord::Double: {
            auto* value = static_cast<double*>(variable);
            std::snprintf(defaultText, sizeof defaultText, "%Lg", static_cast<long double>(*value));
            platform::ProfileGetString(section, name, defaultText, text, sizeof text, fileName);
            *value = ParseDecimal(text);
            break;
        }
        case TypeWord::String:
            platform::ProfileGetString(section, name, "", text, sizeof text, fileName);
            // Releases the record's previous buffer, so the record must have been initialised
            // before the load.
            TextAssign(*static_cast<TextRecord*>(variable), text);
            break;
        case TypeWord::Lss: {
            auto& block = *static_cast<LssBlock*>(variable);
            NewLssData(block, platform::ProfileGetInt(section, SizeName(name).c_str(), 0, fileName));
            if (block.data != nullptr)
                platform::ProfileGetStruct(section, DataName(name).c_str(), block.data,
                                           static_cast<uint32_t>(block.size), fileName);
            break;
        }
        case TypeWord::None:
            break;
    }
}

void SaveProfile(const char* fileName, const char* section, TypeWord type, const char* name, void* variable) {
    char text[kProfileTextArea];
    switch (type) {
        case TypeWord::Uint:
        case TypeWord::Dword:
        case TypeWord::Int:
            // Printed as signed for the unsigned words too: 4000000000 is written as -294967296.
            std::snprintf(text, sizeof text, "%d", static_cast<int>(*static_cast<const int32_t*>(variable)));
            break;
        case TypeWord::Float:
            std::snprintf(text, sizeof text, "%g", static_cast<double>(*static_cast<const float*>(variable)));
            break;
        case TypeWord::Double:
            std::snprintf(text, sizeof text, "%Lg", static_cast<long double>(*static_cast<const double*>(variable)));
            break;
        case TypeWord::String:
            // Cut to the 31 characters of the work area.
            std::snprintf(text, sizeof text, "%s", TextChars(*static_cast<const TextRecord*>(variable)));
            break;
        case TypeWord::Lss: {
            const auto& block = *static_cast<const LssBlock*>(variable);
            char count[kLssCountArea];
            std::snprintf(count, sizeof count, "%d", static_cast<int>(block.size));
            platform::ProfileWriteString(section, SizeName(name).c_str(), count, fileName);
            // An empty block is written as its checksum alone ("00"), also when
            // data is null, which the Windows function would take as "delete".
            const uint8_t none = 0;
            const bool empty = block.size <= 0 || block.data == nullptr;
            platform::ProfileWriteStruct(section, DataName(name).c_str(), empty ? &none : block.data,
                                         empty ? 0u : static_cast<uint32_t>(block.size), fileName);
            // Both entries are written by now; going on to the shared write would store an
            // unfilled text under the bare name.
            return;
        }
        case TypeWord::None:
            return;
    }
    platform::ProfileWriteString(section, name, text, fileName);
}

// ---- registry store ----

void LoadRegistry(platform::RegistryKey key, TypeWord type, const char* name, void* variable) {
    if (!IsInteger(type)) return;
    uint8_t bytes[4];
    // Goes in as the room in bytes and comes back as the stored length. A stored single byte 05
    // turns a variable of 0x01020304 into 0x01020305 on a little-endian machine.
    uint32_t size = sizeof bytes;
    // A value of up to 4 bytes replaces that many low bytes; a larger one
    // (which does not fit the 4-byte buffer) leaves the variable alone.
    if (platform::RegistryQueryValue(key, name, nullptr, bytes, &size) == platform::kRegistrySuccess && size <= 4)
        std::memcpy(variable, bytes, size);
}

void SaveRegistry(platform::RegistryKey key, TypeWord type, const char* name, void* variable) {
    if (!IsInteger(type)) return;
    uint8_t bytes[4];
    const uint32_t value = *static_cast<const uint32_t*>(variable);
    // Shifting fixes the byte order whatever the machine: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    platform::RegistrySetValue(key, name, platform::kRegistryTypeNone, bytes, sizeof bytes);
}

enum class Direction { Load, Save };

// Ends the variadic arguments on every way out, exceptions included.
struct VaListEnd {
    va_list& pointers;
    ~VaListEnd() { va_end(pointers); }
};

// Runs the walk over the first store given; 0 only when the registry subkey
// to write cannot be created or opened.
int32_t Transfer(Direction direction, const char* fileName, const char* section, platform::RegistryKey rootKey,
                 XmlSettingsDocument* element, const char* const* names, const char* types, va_list& pointers) {
    const bool load = direction == Direction::Load;
    if (element != nullptr) {
        WalkTypes(types, names, pointers, [&](TypeWord type, const char* name, void* variable) {
            (load ? LoadElement : SaveElement)(*element, type, name, variable);
        });
    } else if (rootKey != nullptr) {
        platform::RegistryKey key = nullptr;
        const long opened = load ? platform::RegistryOpenKey(rootKey, section, platform::kRegistryKeyRead, &key)
                                 : platform::RegistryCreateKey(rootKey, section, platform::kRegistryKeyWrite, &key);
        // A load without the subkey is no failure: the variables keep their values and no pointer
        // has been taken.
        if (opened != platform::kRegistrySuccess) return load ? 1 : 0;
        WalkTypes(types, names, pointers, [&](TypeWord type, const char* name, void* variable) {
            (load ? LoadRegistry : SaveRegistry)(key, type, name, variable);
        });
        platform::RegistryCloseKey(key);
    } else if (fileName != nullptr) {
        WalkTypes(types, names, pointers, [&](TypeWord type, const char* name, void* variable) {
            (load ? LoadProfile : SaveProfile)(fileName, section, type, name, variable);
        });
    }
    // Reached also when no store was given, in which case nothing was read or written. The results
    // of the single writes are not collected here.
    return 1;
}

}  // namespace

// types has to stay the last named parameter, because va_start begins the pointers right after it.
// Transfer's result is dropped, as a load yields 1 on every path.
void LoadValues(const char* fileName, const char* section, platform::RegistryKey rootKey,
                XmlSettingsDocument* element, const char* const* names, const char* types, ...) {
    va_list pointers;
    va_start(pointers, types);
    const VaListEnd end{pointers};
    Transfer(Direction::Load, fileName, section, rootKey, element, names, types, pointers);
}

int32_t SaveValues(const char* fileName, const char* section, platform::RegistryKey rootKey,
                   XmlSettingsDocument* element, const char* const* names, const char* types, ...) {
    va_list pointers;
    va_start(pointers, types);
    // Set up after va_start so that its destructor ends a started list, also when building a name
    // or text throws.
    const VaListEnd end{pointers};
    return Transfer(Direction::Save, fileName, section, rootKey, element, names, types, pointers);
}

}  // namespace sondrell

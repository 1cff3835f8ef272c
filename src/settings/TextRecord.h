#pragma once
// Operations on the shared TextRecord (see sondrell/settings_tree.h): buffers
// from the C heap, shared by count up to 254 further holders.
// [one thread per tree]

#include <cstdint>

#include "sondrell/settings_tree.h"

namespace sondrell {

constexpr uint8_t kTextShareLimit = 254;  // a buffer with this count takes no further holder
constexpr uint8_t kTextUnshareable = 255;

// An empty record that owns no buffer.
void TextInit(TextRecord& text);
// The characters, "" for an empty record.
const char* TextChars(const TextRecord& text);
// Releases the record's buffer (by count or by freeing it) and empties it.
void TextRelease(TextRecord& text);
// Replaces the record by a new buffer holding a copy of characters.
void TextAssign(TextRecord& text, const char* characters);
// Replaces target by a copy of source: sharing source's buffer when its count
// is below 254, copying the characters otherwise.
void TextAssignCopy(TextRecord& target, const TextRecord& source);
// The record's sharing count (0 for a record without buffer).
uint8_t TextSharingCount(const TextRecord& text);

// A TextRecord owned by C++ code, released on destruction.
class OwnedText {
public:
    OwnedText() { TextInit(record); }
    explicit OwnedText(const char* characters) : OwnedText() { TextAssign(record, characters); }
    ~OwnedText() { TextRelease(record); }
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;

    TextRecord& Record() { return record; }
    const TextRecord& Record() const { return record; }
    const char* Chars() const { return TextChars(record); }

private:
    TextRecord record;
};

}  // namespace sondrell

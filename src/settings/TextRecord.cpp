/*
 * Keeps text in counted buffers: the byte in front of the characters counts the further holders,
 * so the allocation starts one byte before the pointer a record stores. Plain characters get a
 * fresh buffer, copying a record usually adds a holder, and releasing drops a holder or frees the
 * block. The count is changed without locking.
 */
#include "settings/TextRecord.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace sondrell {
namespace {

// A new buffer [count 0][characters][0]; the heap is the C run-time's, which
// the host shares.
char* NewBuffer(const char* characters, uint32_t length) {
    auto* block = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 2u));
    if (block == nullptr) throw std::bad_alloc();
    block[0] = 0;
    std::memcpy(block + 1, characters, length);
    block[length + 1] = '\0';
    return block + 1;
}

void AssignCharacters(TextRecord& text, const char* characters, uint32_t length) {
    // Built before the release, so a failed allocation leaves the text as it was and characters
    // may point into the text's own buffer.
    char* buffer = length != 0 ? NewBuffer(characters, length) : nullptr;
    TextRelease(text);
    text.characters = buffer;
    text.length = length;
    text.capacity = length;
}

uint8_t& Count(const TextRecord& text) { return reinterpret_cast<uint8_t&>(text.characters[-1]); }

}  // namespace

void TextInit(TextRecord& text) {
    text.unused = 0;
    text.characters = nullptr;
    text.length = 0;
    text.capacity = 0;
}

const char* TextChars(const TextRecord& text) { return text.characters != nullptr ? text.characters : ""; }

uint8_t TextSharingCount(const TextRecord& text) { return text.characters != nullptr ? Count(text) : 0; }

void TextRelease(TextRecord& text) {
    if (text.characters != nullptr) {
        uint8_t& count = Count(text);
        if (count == 0 || count == kTextUnshareable)
            std::free(text.characters - 1);
        else
            --count;
    }
    text.characters = nullptr;
    text.length = 0;
    text.capacity = 0;
}

void TextAssign(TextRecord& text, const char* characters) {
    AssignCharacters(text, characters, static_cast<uint32_t>(std::strlen(characters)));
}

void TextAssignCopy(TextRecord& target, const TextRecord& source) {
    if (&target == &source || (target.characters != nullptr && target.characters == source.characters)) return;
    if (source.characters == nullptr || source.length == 0) {
        TextRelease(target);
        return;
    }
    const uint8_t count = Count(source);
    // Also catches 255, which would wrap to 0 if raised; at 253 the source is still shared and the
    // count becomes 254.
    if (count >= kTextShareLimit) {
        AssignCharacters(target, source.characters, source.length);
        return;
    }
    // The early return has ruled out a common buffer, so this release cannot free the source's
    // characters.
    TextRelease(target);
    ++Count(source);
    target.characters = source.characters;
    target.length = source.length;
    target.capacity = source.capacity;
}

}  // namespace sondrell

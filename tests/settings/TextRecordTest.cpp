// Sharing of text buffers by count, and its 254 and 255 limits.

#include <gtest/gtest.h>

#include <vector>

#include "settings/TextRecord.h"

namespace sondrell {
namespace {

TEST(TextRecord, EmptyOwnsNoBufferAndReadsEmpty) {
    OwnedText text;
    EXPECT_EQ(text.Record().characters, nullptr);
    EXPECT_STREQ(text.Chars(), "");
    // Assigning an empty string must leave the pointer null too, so that null is the one form of
    // an empty text.
    TextAssign(text.Record(), "");
    EXPECT_EQ(text.Record().characters, nullptr);
}

TEST(TextRecord, AssignKeepsLengthCapacityAndCountByte) {
    OwnedText text("Pitch");
    EXPECT_STREQ(text.Chars(), "Pitch");
    EXPECT_EQ(text.Record().length, 5u);
    EXPECT_EQ(text.Record().capacity, 5u);
    // The byte just before the characters counts the additional holders, so a text with a single
    // owner has 0 there, not 1.
    EXPECT_EQ(text.Record().characters[-1], 0);
}

TEST(TextRecord, CopySharesAndReleaseCountsDown) {
    OwnedText source("1.5");
    {
        // Lives in an inner scope so that its destructor gives its share back before the last
        // check.
        OwnedText copy;
        TextAssignCopy(copy.Record(), source.Record());
        EXPECT_EQ(copy.Record().characters, source.Record().characters);
        EXPECT_EQ(TextSharingCount(source.Record()), 1);
    }
    EXPECT_EQ(TextSharingCount(source.Record()), 0);
}

TEST(TextRecord, CopyOfAnEmptyTextEmptiesTheTarget) {
    OwnedText target("old");
    OwnedText empty;
    TextAssignCopy(target.Record(), empty.Record());
    EXPECT_EQ(target.Record().characters, nullptr);
}

TEST(TextRecord, AtCount254ACopyGetsItsOwnBuffer) {
    OwnedText source("shared");
    // With the source this makes 255 texts on one buffer, which the count byte shows as 254.
    std::vector<OwnedText> holders(254);
    for (OwnedText& holder : holders) TextAssignCopy(holder.Record(), source.Record());
    EXPECT_EQ(TextSharingCount(source.Record()), kTextShareLimit);
    for (const OwnedText& holder : holders) EXPECT_EQ(holder.Record().characters, source.Record().characters);

    OwnedText extra;
    // One more share would raise the count to 255, the mark of an unshareable buffer, so this copy
    // gets a buffer of its own with count 0.
    TextAssignCopy(extra.Record(), source.Record());
    EXPECT_NE(extra.Record().characters, source.Record().characters);
    EXPECT_STREQ(extra.Chars(), "shared");
    EXPECT_EQ(TextSharingCount(extra.Record()), 0);
    EXPECT_EQ(TextSharingCount(source.Record()), kTextShareLimit);
    // Releases all 254 shares at once; the source keeps the buffer and must be its sole owner
    // again.
    holders.clear();
    EXPECT_EQ(TextSharingCount(source.Record()), 0);
}

TEST(TextRecord, Count253StillShares) {
    OwnedText source("x");
    // One holder below the limit: the next copy still joins and takes the count from 253 to 254.
    std::vector<OwnedText> holders(253);
    for (OwnedText& holder : holders) TextAssignCopy(holder.Record(), source.Record());
    OwnedText last;
    TextAssignCopy(last.Record(), source.Record());
    EXPECT_EQ(last.Record().characters, source.Record().characters);
    EXPECT_EQ(TextSharingCount(source.Record()), 254);
}

TEST(TextRecord, UnshareableBufferIsCopiedAndFreedOnRelease) {
    // A holder that handed out its characters marks the buffer 255; a copy
    // never joins it and releasing it frees it (the sanitizer build checks).
    OwnedText locked("locked");
    locked.Record().characters[-1] = static_cast<char>(kTextUnshareable);
    OwnedText copy;
    TextAssignCopy(copy.Record(), locked.Record());
    EXPECT_NE(copy.Record().characters, locked.Record().characters);
    EXPECT_EQ(TextSharingCount(locked.Record()), kTextUnshareable);
    // At 255 the release must free the buffer and not count down to 254, which would leave it
    // without an owner.
    TextRelease(locked.Record());
    EXPECT_EQ(locked.Record().characters, nullptr);
}

TEST(TextRecord, ReassigningASharedTextLeavesTheOtherHolder) {
    OwnedText first("a");
    OwnedText second;
    TextAssignCopy(second.Record(), first.Record());
    // The second text must give up its share and take a new buffer; writing in place would change
    // the first text as well.
    TextAssign(second.Record(), "b");
    EXPECT_STREQ(first.Chars(), "a");
    EXPECT_STREQ(second.Chars(), "b");
    EXPECT_EQ(TextSharingCount(first.Record()), 0);
    TextAssignCopy(second.Record(), second.Record());  // self-copy changes nothing
    EXPECT_STREQ(second.Chars(), "b");
}

}  // namespace
}  // namespace sondrell

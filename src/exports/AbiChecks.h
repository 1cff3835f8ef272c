/*
 * Compile-time checks of the binary records exchanged with the host on the
 * 32-bit Windows target: sizes and field offsets as the host lays them out
 * (little-endian, 32-bit pointers). Included from C and C++; on other targets
 * the records keep their fields in order with native pointer widths and only
 * that order is checked.
 */
#ifndef SONDRELL_PLUGIN_ABI_CHECKS_H
#define SONDRELL_PLUGIN_ABI_CHECKS_H

#include <stddef.h>

#include "sondrell/plugin_api.h"

#ifdef __cplusplus
/* C++ has static_assert as a keyword, while C11 has _Static_assert and gets the shorter name only
   through assert.h, so each language uses the spelling that needs no further header. */
#define SONDRELL_ABI_ASSERT(condition, message) static_assert(condition, message)
#else
#define SONDRELL_ABI_ASSERT(condition, message) _Static_assert(condition, message)
#endif
/* The stringized arguments join into one literal, so (StreamFormat, sampleRate, 4) fails with
   "StreamFormat.sampleRate at offset 4". */
#define SONDRELL_ABI_OFFSET(record, field, offset) \
    SONDRELL_ABI_ASSERT(offsetof(record, field) == (offset), #record "." #field " at offset " #offset)

#if defined(_WIN32) && !defined(_WIN64)

/* Every number in this branch rests on 4-byte pointers. _WIN32 is defined for 64-bit Windows too,
   hence the second test in the condition above. */
SONDRELL_ABI_ASSERT(sizeof(void*) == 4, "the Windows module is 32-bit");

/* PlugInInfo returns 0 unless the host's recordSize equals this sizeof, so a grown record would
   turn away hosts that pass 24. */
SONDRELL_ABI_ASSERT(sizeof(PlugInInfoRecord) == 24, "PlugInInfoRecord is 24 bytes");
SONDRELL_ABI_OFFSET(PlugInInfoRecord, recordSize, 0);
SONDRELL_ABI_OFFSET(PlugInInfoRecord, reserved0, 4);
SONDRELL_ABI_OFFSET(PlugInInfoRecord, effectName, 8);
SONDRELL_ABI_OFFSET(PlugInInfoRecord, vendorName, 12);
SONDRELL_ABI_OFFSET(PlugInInfoRecord, version, 16);
SONDRELL_ABI_OFFSET(PlugInInfoRecord, flags, 20);

SONDRELL_ABI_ASSERT(sizeof(StreamFormat) == 8, "StreamFormat is 8 bytes");
SONDRELL_ABI_OFFSET(StreamFormat, reserved0, 0);
SONDRELL_ABI_OFFSET(StreamFormat, channelCount, 2);
SONDRELL_ABI_OFFSET(StreamFormat, sampleRate, 4);

/* Seven fields at steps of 4: the last starts at 24 and ends at 28. The size catches an appended
   field, the offsets a swapped one. */
SONDRELL_ABI_ASSERT(sizeof(StreamBlock) == 28, "StreamBlock is 28 bytes");
SONDRELL_ABI_OFFSET(StreamBlock, header, 0);
SONDRELL_ABI_OFFSET(StreamBlock, buffersBegin, 4);
SONDRELL_ABI_OFFSET(StreamBlock, buffersEnd, 8);
SONDRELL_ABI_OFFSET(StreamBlock, buffersCapacityEnd, 12);
SONDRELL_ABI_OFFSET(StreamBlock, count, 16);
SONDRELL_ABI_OFFSET(StreamBlock, produced, 20);
SONDRELL_ABI_OFFSET(StreamBlock, reserved, 24);

#else

SONDRELL_ABI_OFFSET(PlugInInfoRecord, recordSize, 0);
/* Wider pointers move the later fields, so only their order holds on every target. */
SONDRELL_ABI_ASSERT(offsetof(PlugInInfoRecord, effectName) < offsetof(PlugInInfoRecord, vendorName) &&
                        offsetof(PlugInInfoRecord, vendorName) < offsetof(PlugInInfoRecord, version) &&
                        offsetof(PlugInInfoRecord, version) < offsetof(PlugInInfoRecord, flags),
                    "PlugInInfoRecord fields in order");
/* These offsets are exact because no pointer comes before either field. */
SONDRELL_ABI_ASSERT(offsetof(StreamFormat, channelCount) == 2 && offsetof(StreamFormat, sampleRate) == 4,
                    "StreamFormat fields in order");
/* Five comparisons order all six fields, since each one starts where the last ended. */
SONDRELL_ABI_ASSERT(offsetof(StreamBlock, buffersBegin) < offsetof(StreamBlock, buffersEnd) &&
                        offsetof(StreamBlock, buffersEnd) < offsetof(StreamBlock, buffersCapacityEnd) &&
                        offsetof(StreamBlock, buffersCapacityEnd) < offsetof(StreamBlock, count) &&
                        offsetof(StreamBlock, count) < offsetof(StreamBlock, produced) &&
                        offsetof(StreamBlock, produced) < offsetof(StreamBlock, reserved),
                    "StreamBlock fields in order");

#endif

#undef SONDRELL_ABI_OFFSET
#undef SONDRELL_ABI_ASSERT

#endif /* SONDRELL_PLUGIN_ABI_CHECKS_H */

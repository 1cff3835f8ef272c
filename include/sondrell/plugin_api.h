/*
 * Sondrell "Voice Vantrel": the interface a host compiles against.
 *
 * Compiles as C (C11 and later) and as C++ (C++11 and later).
 *
 * On the 32-bit Windows target (Sondrell.dll) every record has the documented
 * binary layout: PlugInInfoRecord is 24 bytes, StreamFormat 8, StreamBlock 28,
 * with 32-bit pointers, little-endian. On other targets (Sondrell.so on 64-bit
 * Linux) the records keep the same fields in the same order with the native
 * pointer width; PlugInInfo accepts a record whose recordSize equals
 * sizeof(PlugInInfoRecord) of the target.
 *
 * Calling convention: every function and the host's callback use the C
 * convention of the platform (cdecl on i686 Windows) and are exported under
 * their undecorated names.
 *
 * Thread tags, after each prototype:
 *   [any thread]          may be called from any thread at any time.
 *   [instance thread]     one call at a time per instance; calls for one
 *                         instance must not overlap.
 *   [window thread]       the thread that owns the parent window.
 * "stream closed" / "stream open" name the state of the instance's stream.
 */
#ifndef SONDRELL_PLUGIN_API_H
#define SONDRELL_PLUGIN_API_H

#include <stdint.h>

#if defined(_WIN32)
#define SONDRELL_CALL __cdecl
#else
#define SONDRELL_CALL
#endif

#if defined(SONDRELL_BUILDING_MODULE)
#if defined(_WIN32)
#define SONDRELL_EXPORT
#else
#define SONDRELL_EXPORT __attribute__((visibility("default")))
#endif
#else
#define SONDRELL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque to the host: created by Initialize, InitializeXml or CopySettings,
 * released by Free. */
typedef struct EffectInstance EffectInstance;

/* One element of the host's XML settings tree; see sondrell/settings_tree.h
 * for its binary layout. */
typedef struct XmlSettingsDocument XmlSettingsDocument;

/* The host's window handle (HWND on Windows). */
typedef void* SondrellWindow;

/* Description record. The host sets recordSize; PlugInInfo fills the rest. */
typedef struct PlugInInfoRecord {
    uint32_t recordSize;      /* must equal sizeof(PlugInInfoRecord): 24 on Windows */
    uint32_t reserved0;       /* written 0 */
    const char* effectName;   /* "Voice Vantrel", constant data of the module */
    const char* vendorName;   /* "Quorbin Ltd (CY)", constant data of the module */
    uint32_t version;         /* written 0x00040000 */
    uint32_t flags;           /* written 1 */
} PlugInInfoRecord;

/* Stream format handed to OpenStream; only channelCount and sampleRate are read. */
typedef struct StreamFormat {
    uint16_t reserved0;       /* not read */
    uint16_t channelCount;    /* channels, 1..8 */
    uint32_t sampleRate;      /* samples per second per channel */
} StreamFormat;

/* Block of per-channel sample buffers, travelling in both directions: the host
 * passes one to ProcessStream, and the plug-in passes that block or its own
 * priming block to the host's callback. The buffer array is described by
 * three pointers like a growable array: channel count = buffersEnd - buffersBegin. */
typedef struct StreamBlock {
    uint32_t header;             /* no content; neither side reads it */
    float** buffersBegin;        /* first buffer pointer, or null when there are none */
    float** buffersEnd;          /* one past the last buffer pointer */
    float** buffersCapacityEnd;  /* one past the array's storage */
    uint32_t count;              /* samples per channel asked for; every buffer holds at least this many */
    uint32_t produced;           /* samples per channel delivered by ProcessStream */
    uint32_t reserved;           /* never read or written by the plug-in */
} StreamBlock;

/* The host's pull callback. It writes up to block->count consecutive input
 * samples to the start of every buffer of the block (the same number in every
 * channel), returns that number, and leaves the record's fields unchanged. A
 * result below block->count means the input has ended; the plug-in then does
 * not call it again in that stream. Called synchronously from inside
 * ProcessStream, on the caller's thread. */
typedef uint32_t (SONDRELL_CALL *StreamCallback)(uintptr_t context, StreamBlock* block);

/* Fills the description record. Returns 1, or 0 (record untouched) when
 * recordSize is wrong. [any thread] */
SONDRELL_EXPORT int SONDRELL_CALL PlugInInfo(PlugInInfoRecord* info);

/* Creates an instance with the construction defaults, then loads the section
 * of the profile file when file is not null (as LoadPreset). Returns 1.
 * [any thread] */
SONDRELL_EXPORT int SONDRELL_CALL Initialize(const char* file, const char* section, uint32_t ignored,
                                             EffectInstance** out);

/* Creates an instance from the five values held in the host's element
 * (Adv defaults to 40 on this path). Returns 1. [any thread; the host does not
 * touch the tree during the call] */
SONDRELL_EXPORT int SONDRELL_CALL InitializeXml(XmlSettingsDocument* document, EffectInstance** out);

/* Creates an instance with the parameters, callback and context of source;
 * no stream is copied. Returns 1. [instance thread of source] */
SONDRELL_EXPORT int SONDRELL_CALL CopySettings(EffectInstance** out, EffectInstance* source);

/* Destroys an instance; null does nothing. The stream must be closed and any
 * settings window destroyed first. [instance thread, stream closed] */
SONDRELL_EXPORT void SONDRELL_CALL Free(EffectInstance* instance);

/* Reads the five parameters from a profile-file section; a null file changes
 * nothing. Keys that are missing, and all five when the file cannot be read
 * (on POSIX: anything but a regular file of at most 16 MiB) or the section
 * name holds "[", "]", "=", CR or LF, take their defaults 0, 0, 25, 1, 1.
 * Amounts are clamped to their ranges. Returns 1. [instance thread] */
SONDRELL_EXPORT int SONDRELL_CALL LoadPreset(const char* file, const char* section, uint32_t ignored,
                                             EffectInstance* instance);

/* Writes the five parameters to a profile-file section; a null file writes
 * nothing. Returns 1 when the section was written (or file is null), 0 when
 * nothing was written: a section name holding "[", "]", "=", CR or LF, a
 * file that cannot be written (on POSIX also any path that is not a regular
 * file, such as a device or a FIFO). On POSIX the five keys are written in
 * one atomic replace of the file, serialised with other processes' saves.
 * [instance thread] */
SONDRELL_EXPORT int SONDRELL_CALL SavePreset(const char* file, const char* section, uint32_t ignored,
                                             EffectInstance* instance);

/* Writes the five parameters as child elements of the host's element.
 * Returns 1. [instance thread] */
SONDRELL_EXPORT int SONDRELL_CALL SavePresetXml(XmlSettingsDocument* document, EffectInstance* instance);

/* Creates the hidden settings window as a child of parent and returns its
 * handle, or 0 when it cannot be created. [window thread] */
SONDRELL_EXPORT SondrellWindow SONDRELL_CALL CreateSettingsWindow(SondrellWindow parent,
                                                                  EffectInstance* instance);

/* Registers the pull callback and its context. Returns 1. [instance thread] */
SONDRELL_EXPORT int SONDRELL_CALL SetStreamCallBack(StreamCallback callback, uintptr_t context,
                                                    EffectInstance* instance);

/* Opens a stream: one processing chain per channel, configured from the
 * instance's parameters as they are now. Returns 0 on success; non-zero when
 * the channel count is 0 or above 8 or the sample rate lies outside
 * 1000..384000 Hz, in which case nothing is opened. A stream still open
 * is closed first. [instance thread] */
SONDRELL_EXPORT int SONDRELL_CALL OpenStream(EffectInstance* instance, const StreamFormat* format);

/* Pulls block->count input samples per channel through the callback, runs
 * every channel through its chain in place and returns the number of valid
 * samples (also stored in block->produced); samples past it are 0.0.
 * block->count is unchanged on return. [instance thread, stream open] */
SONDRELL_EXPORT uint32_t SONDRELL_CALL ProcessStream(StreamBlock* block, EffectInstance* instance);

/* Ends the stream. Returns 1; a closed stream is left as it is. Its chains
 * keep their memory for the next OpenStream, which configures them afresh
 * (so that one of the same rate and mode allocates nothing); Free releases
 * it. [instance thread] */
SONDRELL_EXPORT int SONDRELL_CALL CloseStream(EffectInstance* instance);

#ifdef __cplusplus
}
#endif

#endif /* SONDRELL_PLUGIN_API_H */

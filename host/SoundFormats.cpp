/*
 * Settles the container and sample encoding of an output as one libsndfile format code, and
 * answers questions about file extensions and encodings. ChooseOutputFormat fixes the container
 * first, then tries encodings in order: the one requested, the input's own, the container's
 * default. A candidate is accepted only if sf_format_check takes it with the actual channel count
 * and sample rate. The only shared data is a constant table of type names.
 */
#include "SoundFormats.h"

#include <sndfile.h>

#include <cctype>

namespace sondrell::host {

namespace {

struct TypeName {
    const char* name;  // as an extension and for -t
    int major;
    int defaultSubtype;
};

// Names are lower case because FindType compares exactly. Several names may share a container and
// differ only in the default: "ogg" falls back to Vorbis, "opus" to Opus.
const TypeName kTypes[] = {
    {"wav", SF_FORMAT_WAV, SF_FORMAT_PCM_16},     {"wave", SF_FORMAT_WAV, SF_FORMAT_PCM_16},
    {"flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_16},   {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {"oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS},     {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},
    {"aiff", SF_FORMAT_AIFF, SF_FORMAT_PCM_16},   {"aif", SF_FORMAT_AIFF, SF_FORMAT_PCM_16},
    {"aifc", SF_FORMAT_AIFF, SF_FORMAT_PCM_16},   {"caf", SF_FORMAT_CAF, SF_FORMAT_PCM_16},
    {"w64", SF_FORMAT_W64, SF_FORMAT_PCM_16},     {"rf64", SF_FORMAT_RF64, SF_FORMAT_PCM_16},
    {"au", SF_FORMAT_AU, SF_FORMAT_PCM_16},       {"snd", SF_FORMAT_AU, SF_FORMAT_PCM_16},
    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
};

// The result points into the constant table, so it stays valid and must not be freed. An empty
// name matches no entry.
const TypeName* FindType(const std::string& name) {
    for (const TypeName& type : kTypes)
        if (name == type.name) return &type;
    return nullptr;
}

// Encodings any type that passes sf_format_check with them can write; a
// codec's own encoding (MPEG, Vorbis, Opus, ADPCM, ...) is carried over only
// within its own type.
bool PortableSubtype(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return true;
        default: return false;
    }
}

std::string SubtypeName(int subtype) {
    SF_FORMAT_INFO info{};
    info.format = subtype;
    // A code without container bits makes libsndfile look up the encoding's name; 0 means success.
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr) return info.name;
    return "its encoding";
}

bool Valid(int format, int channels, int sampleRate) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    return sf_format_check(&info) != 0;
}

// The subtype -b and -e ask for (0 when they ask for nothing).
int RequestedSubtype(const OutputFormat& request, int inputSubtype) {
    if (request.encoding == "float") return request.bits == 64 ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT;
    // -1 marks a combination that does not exist, unlike 0, which leaves the choice to the caller.
    if (request.encoding == "unsigned") return request.bits == 0 || request.bits == 8 ? SF_FORMAT_PCM_U8 : -1;
    // Width comes from the request, then from an integer input, then 16: an encoding named without
    // bits gives 24 for a 24-bit input, but 16 for a float one.
    const int bits = request.bits != 0 ? request.bits : (IntegerBits(inputSubtype) != 0 ? IntegerBits(inputSubtype) : 16);
    if (request.encoding.empty() && request.bits == 0) return 0;
    // 64 bits alone means double; with another encoding named it reaches the default case and is
    // refused.
    if (request.encoding.empty() && bits == 64) return SF_FORMAT_DOUBLE;
    switch (bits) {
        case 8: return SF_FORMAT_PCM_S8;
        case 16: return SF_FORMAT_PCM_16;
        case 24: return SF_FORMAT_PCM_24;
        case 32: return SF_FORMAT_PCM_32;
        default: return -1;
    }
}

}  // namespace

std::string ExtensionOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "a.b/take" has no extension, and neither
    // has "take.".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size()) return "";
    std::string extension = path.substr(dot + 1);
    // The cast matters: tolower is undefined for negative values, which bytes of non-ASCII names
    // can be.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool IsSoundFileName(const std::string& path) { return FindType(ExtensionOf(path)) != nullptr; }

std::string ExtensionForType(const std::string& type) { return FindType(type) != nullptr ? type : ""; }

// Takes a full format or a bare subtype, thanks to the mask. 0 means not integer PCM, which sends
// RenderFile down its float writing path.
int IntegerBits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32: return 32;
        default: return 0;
    }
}

bool IsFloat(int format) {
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}


// On true *format is set; on false *error is. The note may be null and is written only when the
// input's encoding is replaced without a request.
bool ChooseOutputFormat(int inputFormat, const std::string& inputPath, const std::string& outputPath,
                        const OutputFormat& request, int channels, int sampleRate, int* format, std::string* error,
                        std::string* note) {
    const int inputSubtype = inputFormat & SF_FORMAT_SUBMASK;
    const std::string outputExtension = ExtensionOf(outputPath);
    int major = 0;
    int defaultSubtype = SF_FORMAT_PCM_16;
    if (!request.type.empty()) {
        const TypeName* type = FindType(request.type);
        if (type == nullptr) {
            *error = "unknown file type '" + request.type + "' for -t (wav, flac, ogg, opus, aiff, caf, w64, rf64, au, mp3)";
            return false;
        }
        major = type->major;
        defaultSubtype = type->defaultSubtype;
    } else if (outputPath != "-" && inputPath != "-" && !outputExtension.empty() &&
               outputExtension == ExtensionOf(inputPath)) {
        // The same extension: the input's own format.
        major = inputFormat & SF_FORMAT_TYPEMASK;
        // The container comes from the input's header, not its name: AIFF data named x.wav stays
        // AIFF when written to y.wav.
        defaultSubtype = inputSubtype;
    } else if (outputPath == "-") {
        major = SF_FORMAT_WAV;
    } else {
        const TypeName* type = FindType(outputExtension);
        if (type == nullptr) {
            *error = "cannot tell the file type of " + outputPath + " from its name; give -t TYPE";
            return false;
        }
        major = type->major;
        defaultSubtype = type->defaultSubtype;
    }
    const int requested = RequestedSubtype(request, inputSubtype);
    if (requested < 0) {
        *error = "-b " + std::to_string(request.bits) + " with -e " + request.encoding + " is no encoding";
        return false;
    }
    // An explicit request is met or refused, with no fallback to the input's encoding. With -b 8
    // alone and WAV, PCM_S8 fails the check and PCM_U8 is taken.
    if (requested != 0) {
        int subtype = requested;
        // 8-bit WAV is unsigned, whatever -b 8 alone would suggest.
        if (subtype == SF_FORMAT_PCM_S8 && request.encoding.empty() && !Valid(major | subtype, channels, sampleRate))
            subtype = SF_FORMAT_PCM_U8;
        if (!Valid(major | subtype, channels, sampleRate)) {
            *error = "the output type of " + outputPath + " cannot hold the encoding asked for with -b/-e";
            return false;
        }
        *format = major | subtype;
        return true;
    }
    const bool sameType = major == (inputFormat & SF_FORMAT_TYPEMASK);
    // A 24-bit WAV going to FLAC keeps PCM_24. An encoding outside the portable list needs the
    // same container, so MP3 input going to WAV skips this branch and becomes 16-bit PCM.
    if ((sameType || PortableSubtype(inputSubtype)) && Valid(major | inputSubtype, channels, sampleRate)) {
        *format = major | inputSubtype;
        return true;
    }
    // Float WAV going to FLAC ends here, since FLAC holds no float: it is written as PCM_16, and
    // the note says so.
    if (Valid(major | defaultSubtype, channels, sampleRate)) {
        *format = major | defaultSubtype;
        if (note != nullptr && inputSubtype != defaultSubtype) {
            *note = (outputPath == "-" ? std::string("standard output") : outputPath) + ": its type cannot hold " +
                    SubtypeName(inputSubtype) + " of the input; writing " + SubtypeName(defaultSubtype);
        }
        return true;
    }
    *error = "the output type of " + outputPath + " cannot hold " + std::to_string(channels) + " channels at " +
             std::to_string(sampleRate) + " Hz";
    return false;
}

}  // namespace sondrell::host

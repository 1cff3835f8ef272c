#pragma once
// Which libsndfile format an output gets: from its name's extension or -t,
// with -b and -e choosing the encoding; the input's encoding where the
// output's type can hold it.

#include <string>

#include "CommandLine.h"

namespace sondrell::host {

// The lower-case extension of a file name without the dot ("" for none).
std::string ExtensionOf(const std::string& path);
// True when the name's extension is a sound file type the command knows.
bool IsSoundFileName(const std::string& path);
// The extension files of a libsndfile format get (for -o DIR with -t).
std::string ExtensionForType(const std::string& type);

// The libsndfile format of the output; false with a message. When the
// output's type cannot hold the input's encoding it takes the type's usual
// one, and note (when given) says so.
bool ChooseOutputFormat(int inputFormat, const std::string& inputPath, const std::string& outputPath,
                        const OutputFormat& request, int channels, int sampleRate, int* format, std::string* error,
                        std::string* note = nullptr);

// Bits of an integer PCM encoding (8, 16, 24, 32); 0 for float and for
// encodings the command hands to libsndfile as floats.
int IntegerBits(int format);
bool IsFloat(int format);  // 32- or 64-bit float samples

}  // namespace sondrell::host

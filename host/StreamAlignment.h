#pragma once
// What a host feeds and drops around the stream engine so that the output
// lines up with the input sample for sample. The engine hides its priming
// length (ChannelProcessor::PrimingLength), while the chain's output lines
// up with its input at AlignmentSamples() (its delay, and the lowering
// engine's mean hold-back); in the faithful mode with the raising engine the
// two differ by up to several hundred samples, in a direction that depends
// on the setting. The module's exports keep that priming as it has always
// been; the command and the Python module correct for it here.

#include <cstdint>

namespace sondrell::host {

struct StreamShift {
    uint32_t leadSamples = 0;  // silence fed ahead of the input (the priming exceeds the delay)
    uint32_t dropSamples = 0;  // output dropped at the start, and as much silence fed after the input
};

StreamShift ShiftOf(uint32_t alignmentSamples, uint32_t primingLength);

// The shift for the chains an instance with these values opens at a rate
// (configures one chain to ask it: allocates).
StreamShift ShiftForSettings(uint32_t sampleRateHz, int32_t pitch, bool pitchOn, int32_t timbre, bool timbreOn,
                             int32_t adv, int32_t quality);

}  // namespace sondrell::host

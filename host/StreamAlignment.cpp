#include "StreamAlignment.h"

#include <algorithm>

#include "dsp/ChannelProcessor.h"
#include "plugin/StreamEngine.h"

namespace sondrell::host {

StreamShift ShiftOf(uint32_t alignmentSamples, uint32_t primingLength) {
    StreamShift shift;
    if (primingLength > alignmentSamples) shift.leadSamples = primingLength - alignmentSamples;
    if (alignmentSamples > primingLength) shift.dropSamples = alignmentSamples - primingLength;
    return shift;
}

StreamShift ShiftForSettings(uint32_t sampleRateHz, int32_t pitch, bool pitchOn, int32_t timbre, bool timbreOn,
                             int32_t adv, int32_t quality) {
    // Configured as StreamOpen configures each chain.
    ChannelProcessor chain;
    chain.Configure(sampleRateHz, FactorOfAmount(pitch, pitchOn ? 1 : 0), FactorOfAmount(timbre, timbreOn ? 1 : 0),
                    static_cast<uint32_t>(std::clamp<int32_t>(adv, 0, 100)), QualityOptions(quality));
    return ShiftOf(chain.AlignmentSamples(), chain.PrimingLength());
}

}  // namespace sondrell::host

/*
 * Works out how far the engine's output stands off from its input, as silence to feed first or
 * output to drop. ShiftForSettings configures a throwaway chain from the given values and hands
 * its two lengths to ShiftOf.
 */
#include "StreamAlignment.h"

#include "dsp/ChannelProcessor.h"
#include "plugin/ChainSettings.h"

namespace sondrell::host {

StreamShift ShiftOf(uint32_t alignmentSamples, uint32_t primingLength) {
    StreamShift shift;
    // At most one field is non-zero: alignment 300 with priming 500 gives leadSamples 200, and the
    // reverse gives dropSamples 200. The comparison also keeps the unsigned subtraction from
    // wrapping.
    if (primingLength > alignmentSamples) shift.leadSamples = primingLength - alignmentSamples;
    if (alignmentSamples > primingLength) shift.dropSamples = alignmentSamples - primingLength;
    return shift;
}

StreamShift ShiftForSettings(uint32_t sampleRateHz, int32_t pitch, bool pitchOn, int32_t timbre, bool timbreOn,
                             int32_t adv, int32_t quality) {
    // Configured as StreamOpen configures each chain (the core's SettingsOf).
    VoiceControls controls;
    controls.pitch = pitch;
    controls.pitchOn = pitchOn;
    controls.timbre = timbre;
    controls.timbreOn = timbreOn;
    controls.advancedTune = adv;
    controls.quality = quality;
    const ChainSettings settings = SettingsOf(controls);
    ChannelProcessor chain;
    chain.Configure(sampleRateHz, settings.pitchFactor, settings.timbreFactor, settings.advancedTune, settings.options);
    return ShiftOf(chain.AlignmentSamples(), chain.PrimingLength());
}

}  // namespace sondrell::host

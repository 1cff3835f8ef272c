// Voice Vantrel as a DPF plug-in (VST3, CLAP, the JACK application): the
// controls of controls/Controls.h as parameters, the engine (VoiceEngine) made
// at activation, the latency reported and followed when the sound mode
// changes it, the factory presets of the LV2 bundle as programs.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "DistrhoPlugin.hpp"
#include "FactoryPresets.h"
#include "SondrellPlugin.h"
#include "live/VoiceEngine.h"

START_NAMESPACE_DISTRHO

namespace {

using sondrell::Control;
using sondrell::ControlValues;
using sondrell::InfoOf;
using sondrell::kControlCount;
namespace voice = sondrell::dpf;

// The samples handed to the chains at a time, whatever the host's block.
uint32_t ChunkOf(uint32_t bufferSize) { return std::clamp<uint32_t>(bufferSize, 64, 8192); }

// Parameters and programs only write into controls, and run hands these to the engine with each
// block. The engine exists only between activate and deactivate, and only at a supported sample
// rate, so code that reads it outside activate must allow for null.
class SondrellPlugin : public Plugin {
public:
    // The last argument is the number of states, the one that initState describes. DPF creates
    // dummy instances just to read the plug-in's description; for those the latencies are not
    // worked out. A real instance calls sampleRateChanged itself to have them before the first
    // activation.
    SondrellPlugin() : Plugin(voice::kParameterCount, voice::kPresetCount, 1) {
        if (!isDummyInstance()) sampleRateChanged(getSampleRate());
    }

protected:
    const char* getLabel() const override { return "VoiceVantrel"; }
    const char* getDescription() const override {
        return "Changes the pitch and the formants of a voice, in semitones.";
    }
    const char* getMaker() const override { return "Sondrell"; }
    const char* getHomePage() const override { return "https://sondrell.example/"; }
    const char* getLicense() const override { return "GPL-2.0-or-later"; }
    uint32_t getVersion() const override { return d_version(1, 0, 0); }
    int64_t getUniqueId() const override { return d_cconst('S', 'V', 'v', 't'); }

    void initAudioPort(bool input, uint32_t index, AudioPort& port) override {
        port.groupId = kPortGroupStereo;
        // The base class supplies the default port names, on which the names in
        // JackConnections.cpp rely.
        Plugin::initAudioPort(input, index, port);
    }

    void initParameter(uint32_t index, Parameter& parameter) override {
        // Indices below kControlCount are the controls, in the order of ControlValues; those from
        // there on are read-only outputs.
        if (index < kControlCount) {
            const sondrell::ControlInfo& info = InfoOf(index);
            // Comes first because it fills in several fields of its own, which the lines below
            // then replace with the control's.
            if (info.control == Control::Bypass) parameter.initDesignation(kParameterDesignationBypass);
            parameter.hints = kParameterIsAutomatable;
            if (info.kind == sondrell::ControlKind::Integer || info.kind == sondrell::ControlKind::Choice)
                parameter.hints |= kParameterIsInteger;
            if (info.kind == sondrell::ControlKind::Toggle) parameter.hints |= kParameterIsBoolean | kParameterIsInteger;
            parameter.name = info.name;
            parameter.symbol = info.symbol;
            parameter.unit = info.unit;
            parameter.description = info.description;
            parameter.ranges.min = info.minimum;
            parameter.ranges.max = info.maximum;
            parameter.ranges.def = info.defaultValue;
            if (info.kind == sondrell::ControlKind::Choice) {
                // The maximum is the index of the last choice: a maximum of 2 means three choices
                // with the values 0, 1 and 2.
                const auto count = static_cast<uint32_t>(info.maximum) + 1;
                parameter.enumValues.count = static_cast<uint8_t>(count);
                parameter.enumValues.restrictedMode = true;
                // DPF's enumValues takes ownership of the array and deletes it.
                parameter.enumValues.values = new ParameterEnumerationValue[count];
                for (uint32_t i = 0; i < count; ++i) {
                    parameter.enumValues.values[i].value = static_cast<float>(i);
                    parameter.enumValues.values[i].label = info.choices[i];
                }
            }
            return;
        }
        parameter.hints = kParameterIsOutput;
        switch (index) {
        case voice::kLatencyMs:
            parameter.name = "Latency";
            parameter.symbol = "latency_ms";
            parameter.unit = "ms";
            parameter.ranges = ParameterRanges(0.0f, 0.0f, 1000.0f);
            break;
        case voice::kInputLevelDb:
            parameter.name = "Input level";
            parameter.symbol = "input_level";
            parameter.unit = "dB";
            parameter.ranges = ParameterRanges(voice::kMeterFloorDb, voice::kMeterFloorDb, 12.0f);
            break;
        default:
            parameter.name = "Output level";
            parameter.symbol = "output_level";
            parameter.unit = "dB";
            parameter.ranges = ParameterRanges(voice::kMeterFloorDb, voice::kMeterFloorDb, 12.0f);
            break;
        }
    }

    void initProgramName(uint32_t index, String& name) override { name = voice::kFactoryPresets[index].name; }

    // Takes effect on the sound at the next run, which passes all the controls to the engine.
    void loadProgram(uint32_t index) override { voice::ApplyPreset(index, controls); }

    void initState(uint32_t, State& state) override {
        state.key = voice::kStateVersionKey;
        state.defaultValue = "1";
        state.label = "State version";
        state.hints = kStateIsOnlyForDSP;
    }
    String getState(const char*) const override { return String(voice::kStateVersion); }
    // Other keys are ignored, and atoi turns text that is not a number into version 0.
    void setState(const char* key, const char* value) override {
        // Later versions read older states here; version 1 keeps everything
        // in the parameters.
        if (std::strcmp(key, voice::kStateVersionKey) == 0) loadedStateVersion = std::atoi(value);
    }

    float getParameterValue(uint32_t index) const override {
        if (index < kControlCount) return controls.values[index];
        switch (index) {
        case voice::kLatencyMs:
            // Samples to milliseconds: 480 samples at 48000 Hz show as 10.
            return static_cast<float>(1000.0 * reportedLatency / getSampleRate());
        case voice::kInputLevelDb:
            return DecibelsOf(engine ? engine->InputPeak() : 0.0f);
        default:
            return DecibelsOf(engine ? engine->OutputPeak() : 0.0f);
        }
    }

    void setParameterValue(uint32_t index, float value) override {
        if (index >= kControlCount) return;
        // Clamped on the way in, so getParameterValue returns the value in use and not the one the
        // host sent.
        controls.values[index] = sondrell::ClampControl(static_cast<Control>(index), value);
        // Not running: the latency follows the mode at once.
        if (!engine && index == static_cast<uint32_t>(Control::SoundMode)) Report(LatencyOf(controls));
    }

    void activate() override {
        const auto rate = static_cast<uint32_t>(std::lround(getSampleRate()));
        // The old engine goes before the rate is checked; otherwise an unsupported rate would
        // leave one made for the former rate in use.
        engine.reset();
        if (!sondrell::LiveVoice::RateSupported(getSampleRate())) return;  // passes the input through
        // Built here because run must not allocate. The chunk follows the host's block within
        // limits: 32 frames give 64, 16384 give 8192.
        engine = std::make_unique<sondrell::VoiceEngine>(2, rate, ChunkOf(getBufferSize()), controls);
        // Also catches up with a sound mode that a program changed while no engine was running.
        Report(engine->LatencySamples());
    }

    void deactivate() override { engine.reset(); }

    // [main thread, not running] The two latencies at the new rate.
    void sampleRateChanged(double sampleRateHz) override {
        // An unsupported rate keeps both at 0, which matches run's plain copy of the input.
        latencies[0] = latencies[1] = 0;
        if (sondrell::LiveVoice::RateSupported(sampleRateHz)) {
            const auto rate = static_cast<uint32_t>(std::lround(sampleRateHz));
            latencies[0] = sondrell::VoiceEngine::LatencySamplesFor(rate, false);
            latencies[1] = sondrell::VoiceEngine::LatencySamplesFor(rate, true);
        }
        Report(LatencyOf(controls));
    }

    void run(const float** inputs, float** outputs, uint32_t frames) override {
        if (!engine) {
            // A host may process in place; a channel whose input and output are the same buffer
            // needs no copy.
            for (uint32_t c = 0; c < 2; ++c)
                if (outputs[c] != inputs[c]) std::copy_n(inputs[c], frames, outputs[c]);
            return;
        }
        engine->SetControls(controls);
        engine->Process(inputs, outputs, frames);
        // The controls just set may have changed the sound mode and with it the latency. In the
        // usual case this costs one comparison per block.
        Report(engine->LatencySamples());
    }

private:
    uint32_t LatencyOf(const ControlValues& values) const { return latencies[sondrell::UsesLiveLatency(values) ? 1 : 0]; }

    // Tells the host only about changes, as a new latency can make it realign its tracks. The
    // stored value is also what the latency parameter shows.
    void Report(uint32_t latency) {
        if (latency == reportedLatency) return;
        reportedLatency = latency;
        setLatency(latency);
    }

    static float DecibelsOf(float peak) {
        // Written as a negated comparison so that NaN gets the floor too, along with zero, which
        // has no logarithm. A peak of 1 gives 0 dB and 0.5 about -6; very small peaks are held at
        // the floor below.
        if (!(peak > 0.0f)) return voice::kMeterFloorDb;
        return std::max(voice::kMeterFloorDb, static_cast<float>(20.0 * std::log10(static_cast<double>(peak))));
    }

    ControlValues controls;
    std::unique_ptr<sondrell::VoiceEngine> engine;
    uint32_t latencies[2] = {0, 0};  // the other modes', the live mode's
    uint32_t reportedLatency = 0;
    int loadedStateVersion = voice::kStateVersion;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SondrellPlugin)
};

}  // namespace

// DPF calls this for each instance and deletes the returned object itself.
Plugin* createPlugin() { return new SondrellPlugin(); }

END_NAMESPACE_DISTRHO

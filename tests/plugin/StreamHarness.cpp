/*
 * Runs a module from end to end: a table of exports to call, a source that answers the module's
 * pull requests from memory, and a loop that asks for output until it dries up. OpenAndStream
 * registers the callback, opens, loops and closes, in that order. While ProcessStream runs, the
 * module can call back into SignalSource, which advances its position and logs the request, so the
 * source must outlive the run.
 */
#include "StreamHarness.h"

#include <cstdlib>
#include <memory>

#include "TestModule.h"

namespace sondrell::test {

// Built on the first call and kept until the program ends. A local static is initialized once even
// if several threads arrive together, and tests do create instances on worker threads.
const host::ModuleApi& Linked() {
    static const std::unique_ptr<host::ModuleApi> api = [] {
        auto linked = std::make_unique<host::ModuleApi>();
        linked->PlugInInfo = &::PlugInInfo;
        linked->Initialize = &::Initialize;
        linked->InitializeXml = &::InitializeXml;
        linked->CopySettings = &::CopySettings;
        linked->Free = &::Free;
        linked->LoadPreset = &::LoadPreset;
        linked->SavePreset = &::SavePreset;
        linked->SavePresetXml = &::SavePresetXml;
        linked->CreateSettingsWindow = &::CreateSettingsWindow;
        linked->SetStreamCallBack = &::SetStreamCallBack;
        linked->OpenStream = &::OpenStream;
        linked->ProcessStream = &::ProcessStream;
        linked->CloseStream = &::CloseStream;
        return linked;
    }();
    return *api;
}

// A reference must be returned, so without a module there is nothing to hand back: the error is
// recorded first, then abort ends the whole test program.
const host::ModuleApi& Loaded() {
    const TestModule& module = TheModule();
    if (!module.loaded) {
        ADD_FAILURE() << module.error;
        std::abort();
    }
    return module.api;
}

uint32_t SignalSource::Callback(uintptr_t context, StreamBlock* block) {
    auto* source = reinterpret_cast<SignalSource*>(context);
    CallRecord record;
    record.count = block->count;
    record.produced = block->produced;
    record.buffers = static_cast<std::size_t>(block->buffersEnd - block->buffersBegin);
    for (std::size_t c = 0; c < record.buffers; ++c) {
        for (uint32_t i = 0; i < block->count; ++i) {
            if (block->buffersBegin[c][i] != 0.0f) record.buffersZeroed = false;
        }
    }
    // position grows by at most what remains, so this unsigned subtraction cannot wrap. With 1000
    // samples and blocks of 512 the calls return 512, 488, then 0. Channel 0 sets the length, so
    // other channels must be at least as long.
    const std::size_t remaining = source->Length() - source->position;
    const auto n = static_cast<uint32_t>(std::min<std::size_t>(remaining, block->count));
    for (std::size_t c = 0; c < record.buffers && c < source->signal.size(); ++c) {
        for (uint32_t i = 0; i < n; ++i) block->buffersBegin[c][i] = source->signal[c][source->position + i];
    }
    source->position += n;
    record.returned = n;
    source->calls.push_back(record);
    return n;
}

StreamResult StreamThrough(const host::ModuleApi& api, EffectInstance* instance, uint32_t channels,
                           const std::function<uint32_t(std::size_t)>& blockSize, uint32_t extraCalls,
                           std::size_t maxCalls) {
    StreamResult result;
    result.output.resize(channels);
    std::vector<std::vector<float>> storage(channels);
    std::vector<float*> pointers(channels);
    uint32_t zeros = 0;
    for (std::size_t call = 0; call < maxCalls && zeros < extraCalls; ++call) {
        const uint32_t requested = blockSize(call);
        for (uint32_t c = 0; c < channels; ++c) {
            // Nonzero filler makes a sample left unwritten past the result show up in the tail
            // check. One element is kept even for a request of 0, so data() points at real
            // storage.
            storage[c].assign(std::max<uint32_t>(requested, 1), 12345.0f);
            pointers[c] = storage[c].data();
        }
        StreamBlock block{};
        block.buffersBegin = pointers.data();
        block.buffersEnd = pointers.data() + channels;
        block.buffersCapacityEnd = block.buffersEnd;
        block.count = requested;
        // A module that never writes this field fails the comparison below, unless it returns
        // exactly 777.
        block.produced = 777;
        const uint32_t produced = api.ProcessStream(&block, instance);
        result.produced.push_back(produced);
        if (block.count != requested) result.countsRestored = false;
        if (block.produced != produced) result.producedMatches = false;
        for (uint32_t c = 0; c < channels; ++c) {
            for (uint32_t i = produced; i < requested; ++i) {
                if (storage[c][i] != 0.0f) result.tailsZeroed = false;
            }
            result.output[c].insert(result.output[c].end(), storage[c].begin(), storage[c].begin() + produced);
        }
        // Only an unbroken run of zeros ends the loop: with extraCalls 2, results of 512, 0, 5, 0,
        // 0 stop it after the fifth call.
        zeros = produced == 0 ? zeros + 1 : 0;
    }
    return result;
}

StreamResult OpenAndStream(const host::ModuleApi& api, EffectInstance* instance, SignalSource& source,
                           uint32_t channels, uint32_t sampleRate, uint32_t blockSize) {
    api.SetStreamCallBack(&SignalSource::Callback, reinterpret_cast<uintptr_t>(&source), instance);
    StreamFormat format{};
    format.channelCount = static_cast<uint16_t>(channels);
    format.sampleRate = sampleRate;
    EXPECT_EQ(api.OpenStream(instance, &format), 0);
    StreamResult result = StreamThrough(api, instance, channels, [blockSize](std::size_t) { return blockSize; });
    api.CloseStream(instance);
    return result;
}

Signal HarmonicSignal(std::size_t length, uint32_t channels, uint32_t sampleRate) {
    Signal signal(channels, std::vector<float>(length));
    const double twoPi = 2.0 * std::acos(-1.0);
    for (uint32_t c = 0; c < channels; ++c) {
        const double f0 = 110.0 + 37.0 * c;
        for (std::size_t i = 0; i < length; ++i) {
            double v = 0.0;
            // The weights 1/h add up to 2.283, so after scaling by 0.3 no sample exceeds 0.69.
            for (int h = 1; h <= 5; ++h) v += std::sin(twoPi * f0 * h * static_cast<double>(i) / sampleRate) / h;
            signal[c][i] = static_cast<float>(0.3 * v);
        }
    }
    return signal;
}

// After OpenAndStream this closes the instance a second time. unique_ptr does not call it for a
// null pointer.
void InstanceDeleter::operator()(EffectInstance* instance) const {
    Linked().CloseStream(instance);
    Linked().Free(instance);
}

InstancePtr NewInstance() {
    EffectInstance* instance = nullptr;
    // Success is 1 here, but 0 for OpenStream.
    EXPECT_EQ(Linked().Initialize(nullptr, "", 0, &instance), 1);
    return InstancePtr(instance);
}

}  // namespace sondrell::test

#pragma once
// Drives the built module through its exports as a host does: a pull callback
// over an in-memory signal that records every call it receives.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ModuleApi.h"

namespace sondrell::test {

using Signal = std::vector<std::vector<float>>;  // [channel][sample]

// The exports linked into the test program (instances are plain
// EffectInstance objects whose fields a test may set).
const host::ModuleApi& Linked();
// The built module, loaded once per test program as a host loads it.
const host::ModuleApi& Loaded();

// What the callback saw on one call.
struct CallRecord {
    uint32_t count = 0;
    uint32_t produced = 0;
    std::size_t buffers = 0;
    bool buffersZeroed = true;  // every buffer held count zeros on entry
    uint32_t returned = 0;
};

// The host's input: hands out `signal` in order and records each call.
struct SignalSource {
    Signal signal;
    std::size_t position = 0;
    std::vector<CallRecord> calls;

    std::size_t Length() const { return signal.empty() ? 0 : signal[0].size(); }
    static uint32_t Callback(uintptr_t context, StreamBlock* block);
};

// The module's output stream and the bookkeeping of every ProcessStream call.
struct StreamResult {
    Signal output;
    std::vector<uint32_t> produced;  // result of each ProcessStream call
    bool countsRestored = true;      // block.count was unchanged on every return
    bool producedMatches = true;     // block.produced equalled the result on every return
    bool tailsZeroed = true;         // samples past the result were 0.0 on every return
};

// Streams `source` through `instance` in blocks of blockSize until the module
// returns 0 `extraCalls` times in a row (at most), filling each buffer with
// garbage before every call. maxCalls guards against a stream that never ends.
StreamResult StreamThrough(const host::ModuleApi& api, EffectInstance* instance, uint32_t channels,
                           const std::function<uint32_t(std::size_t)>& blockSize, uint32_t extraCalls = 2,
                           std::size_t maxCalls = 1000000);

// Opens a stream and runs StreamThrough; the stream is closed afterwards.
StreamResult OpenAndStream(const host::ModuleApi& api, EffectInstance* instance, SignalSource& source,
                           uint32_t channels, uint32_t sampleRate, uint32_t blockSize);

// A test signal: channel c is a sum of a few harmonics of (110 + 37c) Hz.
Signal HarmonicSignal(std::size_t length, uint32_t channels, uint32_t sampleRate);

// An instance made by Initialize with no file through the linked exports;
// CloseStream and Free run when it goes.
struct InstanceDeleter {
    void operator()(EffectInstance* instance) const;
};
using InstancePtr = std::unique_ptr<EffectInstance, InstanceDeleter>;
InstancePtr NewInstance();

}  // namespace sondrell::test

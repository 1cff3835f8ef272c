// libFuzzer's entry point over one of the shared fuzz entries, chosen by
// SONDRELL_FUZZ_ENTRY when the target is built.

#include "SettingsFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    return sondrell::fuzz::SONDRELL_FUZZ_ENTRY(data, size);
}

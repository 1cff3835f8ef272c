// libFuzzer's entry point over the shared fuzz entry.

#include "SettingsFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    return sondrell::fuzz::SettingsFuzzOneInput(data, size);
}

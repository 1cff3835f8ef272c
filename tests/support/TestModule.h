#pragma once
// The built module, loaded once per test program as a host loads it, with its
// exports resolved. Each test target defines SONDRELL_MODULE_PATH.

#include <string>

#include "ModuleApi.h"

namespace sondrell::test {

struct TestModule {
    host::ModuleApi api;
    bool loaded = false;
    std::string error;
    TestModule() { loaded = host::LoadModule(SONDRELL_MODULE_PATH, nullptr, &api, &error); }
};

// Unloaded at exit, so the sanitizer build checks that unloading leaves
// nothing behind.
inline const TestModule& TheModule() {
    static const TestModule module;
    return module;
}

}  // namespace sondrell::test

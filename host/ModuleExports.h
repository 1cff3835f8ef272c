/*
 * Holds one typed pointer per module export and fills them from a lookup function supplied by the
 * caller. Because the lookup is a parameter, the same code serves a plain dlsym and the platform
 * library class. The pointers stay usable while the caller keeps the library loaded.
 */
#pragma once
// The module's thirteen exports, resolved by name from a loaded library:
// what a host needs of the module, and nothing else.

#include <string>
#include <type_traits>

#include "sondrell/plugin_api.h"

namespace sondrell::host {

struct ModuleExports {
    // Taking each type from the API header's declaration makes a changed signature show up at
    // compile time in the calls; the :: is needed because the member has the same name.
    decltype(&::PlugInInfo) PlugInInfo = nullptr;
    decltype(&::Initialize) Initialize = nullptr;
    decltype(&::InitializeXml) InitializeXml = nullptr;
    decltype(&::CopySettings) CopySettings = nullptr;
    decltype(&::Free) Free = nullptr;
    decltype(&::LoadPreset) LoadPreset = nullptr;
    decltype(&::SavePreset) SavePreset = nullptr;
    decltype(&::SavePresetXml) SavePresetXml = nullptr;
    decltype(&::CreateSettingsWindow) CreateSettingsWindow = nullptr;
    decltype(&::SetStreamCallBack) SetStreamCallBack = nullptr;
    decltype(&::OpenStream) OpenStream = nullptr;
    decltype(&::ProcessStream) ProcessStream = nullptr;
    decltype(&::CloseStream) CloseStream = nullptr;
};

// Fills exports through symbol(name) -> address (null when missing). False
// with a message naming the first missing export.
template <typename SymbolLookup>
bool ResolveExports(const SymbolLookup& symbol, ModuleExports* exports, std::string* error) {
    // After the first failure the remaining calls do nothing, so *error keeps the first missing
    // name and later pointers stay as they were.
    bool complete = true;
    auto resolve = [&](const char* name, auto* function) {
        if (!complete) return;
        *function = reinterpret_cast<std::remove_pointer_t<decltype(function)>>(symbol(name));
        if (*function == nullptr) {
            *error = std::string("the module does not export ") + name;
            complete = false;
        }
    };
    // A new export needs both a member above and a line here, or its pointer stays null while the
    // result is true.
    resolve("PlugInInfo", &exports->PlugInInfo);
    resolve("Initialize", &exports->Initialize);
    resolve("InitializeXml", &exports->InitializeXml);
    resolve("CopySettings", &exports->CopySettings);
    resolve("Free", &exports->Free);
    resolve("LoadPreset", &exports->LoadPreset);
    resolve("SavePreset", &exports->SavePreset);
    resolve("SavePresetXml", &exports->SavePresetXml);
    resolve("CreateSettingsWindow", &exports->CreateSettingsWindow);
    resolve("SetStreamCallBack", &exports->SetStreamCallBack);
    resolve("OpenStream", &exports->OpenStream);
    resolve("ProcessStream", &exports->ProcessStream);
    resolve("CloseStream", &exports->CloseStream);
    return complete;
}

}  // namespace sondrell::host

#pragma once
// The module's thirteen exports, resolved by name from the loaded library.

#include <string>

#include "platform/Library.h"
#include "sondrell/plugin_api.h"

namespace sondrell::host {

struct ModuleApi {
    platform::Library library;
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

// Loads the module at modulePath, or, when it is empty, the module next to the
// running program (argv0's directory, then its ../src). False with a message
// when the module or one of its exports is missing.
bool LoadModule(const std::string& modulePath, const char* argv0, ModuleApi* api, std::string* error);

}  // namespace sondrell::host

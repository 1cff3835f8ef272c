#pragma once
// One fuzz input through the profile-file parser and through Load. Aborts
// when an invariant of the parser breaks; memory faults are the sanitizers'.

#include <cstddef>
#include <cstdint>

namespace sondrell::fuzz {

// The profile-file parser only, Load only, and both (what the corpus runs).
int ProfileTextFuzzOneInput(const uint8_t* data, std::size_t size);
int LoadFuzzOneInput(const uint8_t* data, std::size_t size);
int SettingsFuzzOneInput(const uint8_t* data, std::size_t size);

}  // namespace sondrell::fuzz

#pragma once
// The test name of a table case that has a name field.

#include <gtest/gtest.h>

#include <string>

namespace sondrell::test {

template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& tableCase) {
    return tableCase.param.name;
}

}  // namespace sondrell::test

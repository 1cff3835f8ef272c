/*
 * Checks that a ScopedModuleState makes this module's state current for the calling thread and
 * puts the former one back when it ends. Nesting, an exception and a second thread are covered.
 * The resource module is read without any start-up before it, so it must still be the module's
 * own.
 */
#include "platform/ModuleState.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace sondrell::platform {
namespace {

TEST(ModuleState, ScopeMakesThisModuleCurrentAndRestoresThePreviousOnEveryWayOut) {
    ASSERT_EQ(CurrentModuleState(), nullptr);
    {
        ScopedModuleState outer;
        EXPECT_EQ(CurrentModuleState(), &ThisModuleState());
        {
            ScopedModuleState inner;  // an export called from inside another
            EXPECT_EQ(CurrentModuleState(), &ThisModuleState());
        }
        EXPECT_EQ(CurrentModuleState(), &ThisModuleState());
    }
    EXPECT_EQ(CurrentModuleState(), nullptr);
    try {
        ScopedModuleState state;
        throw std::runtime_error("leaves the call");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(CurrentModuleState(), nullptr);
}

TEST(ModuleState, CurrentStateIsPerThread) {
    ScopedModuleState state;
    // Starts non-null, so the null seen after join must have been written by the thread.
    const ModuleState* seenByOtherThread = &ThisModuleState();
    std::thread([&] { seenByOtherThread = CurrentModuleState(); }).join();
    EXPECT_EQ(seenByOtherThread, nullptr);
}

TEST(ModuleState, ResourceModuleStartsAsTheModuleItself) {
    EXPECT_EQ(ThisModuleState().ResourceModule(), OwnResourceModule());
    EXPECT_EQ(CurrentResourceModule(), OwnResourceModule());
}

}  // namespace
}  // namespace sondrell::platform

/*
 * Checks the registry that holds one shared object per type and hands it out by that type. A state
 * has to be given to manage() once before it is looked up; breaking either rule ends the program.
 */
#include "desktop/framework/state_registry.hpp"

#include <string>

#include <gtest/gtest.h>

namespace zantrove::framework {
namespace {

struct TrayState {
    int generation = 0;
};
struct OtherState {
    std::string name;
};

TEST(StateRegistry, LooksUpEachStateByType) {
    StateRegistry registry;
    registry.manage(std::make_shared<TrayState>(TrayState{3}));
    registry.manage(std::make_shared<OtherState>(OtherState{"x"}));
    EXPECT_EQ(registry.state<TrayState>().generation, 3);
    EXPECT_EQ(registry.state<OtherState>().name, "x");
    // state() returns a reference to the managed object, so the change shows through
    // shared_state() too.
    registry.state<TrayState>().generation = 4;
    EXPECT_EQ(registry.shared_state<TrayState>()->generation, 4);
    EXPECT_TRUE(registry.has<TrayState>());
}

// EXPECT_DEATH runs each block in a child process, so the abort does not end the test program, and
// matches the text against its error output.
TEST(StateRegistryDeathTest, MisuseIsAProgrammingError) {
    EXPECT_DEATH(
        {
            StateRegistry registry;
            registry.state<TrayState>();
        },
        "state is not managed");
    EXPECT_DEATH(
        {
            StateRegistry registry;
            registry.manage(std::make_shared<TrayState>());
            registry.manage(std::make_shared<TrayState>());
        },
        "state is already managed");
}

}  // namespace
}  // namespace zantrove::framework

// The main of every test executable: a child mode when the first argument selects one, else the tests.
#include <gtest/gtest.h>

#include "tests/support/child_mode.hpp"

int main(int argc, char** argv) {
    if (auto result = zantrove::testing::run_child_mode(argc, argv)) return *result;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include <gtest/gtest.h>

#include "support/private_home.h"

// kaldexctl and velmond-sim run as children: they inherit the home.
int main(int argc, char** argv) {
    const kaldex::test::PrivateHome home;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

/*
 * Runs all unit tests with a private home directory and the record lists initialised.
 */
#include <gtest/gtest.h>

#include "config/record_list.h"
#include "support/private_home.h"

int main(int argc, char** argv) {
    const kaldex::test::PrivateHome home;
    ::testing::InitGoogleTest(&argc, argv);
    kaldex::InitialiseRecordLists();
    return RUN_ALL_TESTS();
}

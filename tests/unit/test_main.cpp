#include <gtest/gtest.h>

#include "config/record_list.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    kaldex::InitialiseRecordLists();
    return RUN_ALL_TESTS();
}

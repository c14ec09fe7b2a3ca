#include <gtest/gtest.h>

#include <QApplication>

#include "config/record_list.h"
#include "widgets/translations.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kaldex::InstallGermanQtTranslations();  // as the program does
    kaldex::InitialiseRecordLists();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

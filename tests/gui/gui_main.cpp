#include <gtest/gtest.h>

#include <QApplication>

#include "config/record_list.h"
#include "support/private_home.h"
#include "widgets/static_text.h"
#include "widgets/translations.h"

int main(int argc, char** argv) {
    // Before Qt starts: Qt's file dialogs keep their history in the home.
    const kaldex::test::PrivateHome home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kaldex::InstallGermanQtTranslations();  // as the program does
    kaldex::InitialiseRecordLists();
    kaldex::RegisterStaticText();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

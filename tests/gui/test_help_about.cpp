// Help viewer with context help, logo and about box.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "dialogs/about_dialog.h"
#include "widgets/help.h"
#include "widgets/logo.h"

namespace kaldex {
namespace {

// Checks the help viewer with its context help, the logo and the about box. ShownPage gives the
// file name of the page the shared HelpBrowser shows, or an empty string when no viewer exists,
// and PressF1 sends a synchronous F1 press. The viewer's parent follows the window F1 was pressed
// in, and it passes back to the main window when a dialog hides or is deleted. The viewer outlives
// a single test, so each test that opens it leaves it closed, and the menu test relies on starting
// with none.
QString ShownPage() {
    QTextBrowser* browser = HelpBrowser();
    return browser != nullptr ? browser->source().fileName() : QString();
}

void PressF1(QWidget* widget) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

TEST(Help, EveryDialogHasAGermanTopicPage) {
    struct Topic {
        const char* topic;
        const char* title;
    };
    const Topic topics[] = {
        {help_topic::kContents, "KALDEX Hilfe"},
        {help_topic::kMainWindow, "Hauptfenster und Router-Auswahl"},
        {help_topic::kTargets, "Verbindungsziele"},
        {help_topic::kConnection, "Verbindungskonfiguration"},
        {help_topic::kFilters, "Filtertabelle"},
        {help_topic::kRoutes, "Routing-Tabelle"},
        {help_topic::kRouterSettings, "Router-Konfiguration"},
        {help_topic::kPassword, "Paßwort"},
        {help_topic::kFirmware, "Firmware Auswahl"},
        {help_topic::kStatus, "Verbindungsstatus"},
        {help_topic::kAccounting, "Accounting-Daten"},
        {help_topic::kOverview, "Router-Status (Übersicht)"},
    };
    for (const Topic& t : topics) {
        SCOPED_TRACE(t.topic);
        EXPECT_TRUE(HasHelpTopic(QString::fromLatin1(t.topic)));
        // A null parent is accepted, and the page shown is the topic name plus .html.
        ShowHelpTopic(nullptr, QString::fromLatin1(t.topic));
        ASSERT_NE(HelpBrowser(), nullptr);
        EXPECT_EQ(ShownPage(), QString::fromLatin1(t.topic) + ".html");
        EXPECT_EQ(HelpBrowser()->documentTitle(), QString::fromUtf8(t.title));
        // More than 200 characters of text rules out an empty or placeholder page.
        EXPECT_GT(HelpBrowser()->toPlainText().size(), 200);
    }
    EXPECT_EQ(HelpBrowser()->window()->windowTitle(), "KALDEX Hilfe");
    EXPECT_EQ(HelpBrowser()->window()->objectName(), "helpWindow");
    EXPECT_TRUE(HelpBrowser()->window()->isVisible());

    // The contents page links every topic.
    ShowHelpContents(nullptr);
    EXPECT_EQ(ShownPage(), "index.html");
    const QString index = HelpBrowser()->toHtml();
    for (const Topic& t : topics) {
        // The contents page is the index itself and is not expected to link to itself.
        if (std::string(t.topic) == help_topic::kContents) continue;
        EXPECT_TRUE(index.contains(QString::fromLatin1(t.topic) + ".html")) << t.topic;
    }

    // An unknown topic falls back to the contents page instead of failing.
    ShowHelpTopic(nullptr, QStringLiteral("gibt_es_nicht"));
    EXPECT_EQ(ShownPage(), "index.html");
    EXPECT_FALSE(HasHelpTopic(QStringLiteral("gibt_es_nicht")));

    CloseHelp();
    EXPECT_EQ(HelpBrowser(), nullptr);
    CloseHelp();  // closing twice is harmless
}

TEST(Help, F1InADialogOpensItsTopicBesideTheDialog) {
    QWidget main;
    main.setObjectName(QStringLiteral("mainWindow"));
    SetHelpTopic(&main, QString::fromLatin1(help_topic::kMainWindow));
    main.show();

    // Parented to main but deleted explicitly further down, while main is still alive.
    auto* dialog = new QDialog(&main);
    dialog->setObjectName(QStringLiteral("filterDialog"));
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("maskEdit"));
    // The layout installs itself on the dialog it is constructed with.
    new QVBoxLayout(dialog);
    dialog->layout()->addWidget(field);
    SetHelpTopic(dialog, QString::fromLatin1(help_topic::kFilters));
    dialog->show();

    // F1 in a child field finds the topic set on its dialog.
    PressF1(field);
    ASSERT_NE(HelpBrowser(), nullptr);
    EXPECT_EQ(ShownPage(), "filters.html");
    // Owned by the dialog, so that a modal dialog does not block it.
    QWidget* viewer = HelpBrowser()->window();
    EXPECT_EQ(viewer->parentWidget(), dialog);
    EXPECT_TRUE(viewer->isWindow());

    // The dialog closes: the help stays open, now beside the main window.
    dialog->hide();
    ASSERT_NE(HelpBrowser(), nullptr);
    EXPECT_EQ(HelpBrowser()->window()->parentWidget(), &main);
    EXPECT_TRUE(HelpBrowser()->window()->isVisible());
    // Deleting the hidden dialog must not take the viewer with it.
    delete dialog;
    ASSERT_NE(HelpBrowser(), nullptr);

    PressF1(&main);
    EXPECT_EQ(ShownPage(), "main_window.html");

    // F1 inside the viewer keeps it where it is.
    PressF1(HelpBrowser());
    ASSERT_NE(HelpBrowser(), nullptr);
    EXPECT_EQ(HelpBrowser()->window()->parentWidget(), &main);

    // A dialog destroyed while it is shown hands the viewer on as well.
    auto* second = new QDialog(&main);
    SetHelpTopic(second, QString::fromLatin1(help_topic::kRoutes));
    second->show();
    PressF1(second);
    EXPECT_EQ(ShownPage(), "routes.html");
    // While a dialog is shown, the viewer is parented to that dialog.
    EXPECT_EQ(HelpBrowser()->window()->parentWidget(), second);
    delete second;
    ASSERT_NE(HelpBrowser(), nullptr);
    EXPECT_EQ(HelpBrowser()->window()->parentWidget(), &main);

    // A widget in no window with a topic: F1 passes on unhandled.
    CloseHelp();
    QWidget stray;
    stray.show();
    // Neither this widget nor its window has a topic, so no viewer opens.
    PressF1(&stray);
    EXPECT_EQ(HelpBrowser(), nullptr);
}

TEST(Help, F1OnAMenuCommandIsIgnored) {
    QWidget main;
    SetHelpTopic(&main, QString::fromLatin1(help_topic::kMainWindow));
    QMenu menu(&main);
    menu.addAction(QStringLiteral("&Einstellungen..."));
    // No viewer opens, although the menu's parent has a topic.
    PressF1(&menu);
    EXPECT_EQ(HelpBrowser(), nullptr);
}

TEST(About, LogoAndAboutBox) {
    const QPixmap logo = KaldexLogo();
    ASSERT_FALSE(logo.isNull());
    EXPECT_GT(logo.width(), logo.height());
    const QImage image = logo.toImage();
    // Drawn, not blank: the product name's white letters on the coloured ground.
    bool white = false, coloured = false;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            white = white || c == QColor(Qt::white);
            // A pixel counts as coloured when its blue exceeds its red by more than 40.
            coloured = coloured || (c.blue() > c.red() + 40);
        }
    EXPECT_TRUE(white);
    EXPECT_TRUE(coloured);
    EXPECT_FALSE(KaldexIcon().isNull());

    AboutDialog box;
    EXPECT_EQ(box.windowTitle(), QString::fromUtf8("Über VORNAK"));
    EXPECT_EQ(box.findChild<QLabel*>(QStringLiteral("productLabel"))->text(), "VELMOND ip/ipx");
    EXPECT_EQ(box.findChild<QLabel*>(QStringLiteral("versionLabel"))->text(), "Version 0.1");
    EXPECT_FALSE(box.findChild<QLabel*>(QStringLiteral("aboutIcon"))->pixmap().isNull());
    auto* ok = box.findChild<QPushButton*>(QStringLiteral("okButton"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "OK");
    // OK is the default button, and clicking it accepts the box and hides it.
    EXPECT_TRUE(ok->isDefault());
    box.show();
    ok->click();
    EXPECT_EQ(box.result(), QDialog::Accepted);
    EXPECT_FALSE(box.isVisible());
}

}  // namespace
}  // namespace kaldex

// Field exchanges, shared controls and the add-router dialog.

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "config/service_text.h"
#include "dialogs/add_router_dialog.h"
#include "message_recorder.h"
#include "support/fake_names.h"
#include "widgets/field_rules.h"
#include "widgets/list_tab_stops.h"
#include "widgets/message_box.h"
#include "widgets/static_text.h"

namespace kaldex {
namespace {

// These are compared character for character with the text MessageRecorder captures, so every
// refusal in these tests must show exactly these strings.
const QString kAddressMessage = QString::fromUtf8("Die angegebene IP-Addresse oder Netzmaske ist ungültig!");
const QString kServiceMessage = QString::fromUtf8("Der angegebene Netzwerk-Port ist ungültig.");
const QString kPhoneMessage = QString::fromUtf8("Die angegebene Telefonnummer ist ungültig!");
const QString kMaskMessage = QString::fromUtf8("Maske und Vergleichswert passen nicht zusammen!");

using test::MessageRecorder;

// Services and protocols as a typical system knows them.
class TableNetworkDatabase final : public NetworkDatabase {
public:
    // "ftp" resolves only when no protocol or "tcp" is asked for. "odd" returns the protocol
    // "xyz", which ProtocolNumber below cannot number, and the service cases expect "odd" to be
    // refused.
    std::optional<ServiceInfo> ServiceByName(const std::string& name, const std::string& protocol) override {
        if (name == "ftp" && (protocol.empty() || protocol == "tcp")) return ServiceInfo{21, "tcp"};
        if (name == "odd") return ServiceInfo{999, "xyz"};
        return std::nullopt;
    }
    // Only port 21 has a name here. The protocol argument is ignored.
    std::optional<std::string> ServiceByPort(std::int32_t port, const std::string&) override {
        if (port == 21) return std::string("ftp");
        return std::nullopt;
    }
    // Only tcp and udp are known in either direction, so "21/xyz" in the service cases names no
    // protocol at all.
    std::optional<std::int32_t> ProtocolNumber(const std::string& name) override {
        if (name == "tcp") return 6;
        if (name == "udp") return 17;
        return std::nullopt;
    }
    std::optional<std::string> ProtocolName(std::int32_t number) override {
        if (number == 6) return std::string("tcp");
        if (number == 17) return std::string("udp");
        return std::nullopt;
    }
};

// A dialog with one field after another field, so that focus moves visibly.
struct FieldDialog {
    // The constructor puts other above field and gives the focus to other. A refused save
    // therefore has to move the focus to field by itself for ExpectRefused to pass.
    FieldDialog() {
        auto* layout = new QVBoxLayout(&dialog);
        other = new QLineEdit(&dialog);
        other->setObjectName(QStringLiteral("otherEdit"));
        field = new QLineEdit(&dialog);
        field->setObjectName(QStringLiteral("fieldEdit"));
        layout->addWidget(other);
        layout->addWidget(field);
        other->setFocus();
    }
    // Both line edits have the dialog as their parent, so the raw pointers below stay valid
    // exactly as long as this FieldDialog lives.
    QDialog dialog;
    QLineEdit* other;
    QLineEdit* field;
};

// A refusal means exactly one message, with the given text, the fixed title and the exclamation
// icon. The refused field also has the focus, with all its text selected.
void ExpectRefused(const FieldDialog& d, const MessageRecorder& messages, const QString& text) {
    ASSERT_EQ(messages.calls.size(), 1u);
    EXPECT_EQ(messages.calls[0].text, text);
    EXPECT_EQ(messages.calls[0].title, "VELMOND");
    EXPECT_EQ(messages.calls[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(d.dialog.focusWidget(), d.field);
    EXPECT_EQ(d.field->selectedText(), d.field->text());
}

// Types `typed` into a field and saves it with `save`: the data takes
// `stored`, or (nullptr) the save is refused with `message` and the data stay.
void ExpectSave(const char* typed, const char* stored, const QString& message,
                const std::function<bool(QLineEdit*, std::string&)>& save) {
    // Each call builds its own dialog and recorder, so a message from an earlier case cannot be
    // counted here. "before" is the value a refused save must leave untouched.
    FieldDialog d;
    MessageRecorder messages;
    std::string data = "before";
    d.field->setText(QString::fromLatin1(typed));
    const bool saved = save(d.field, data);
    // A non-null stored means the case expects acceptance and no message at all.
    if (stored != nullptr) {
        EXPECT_TRUE(saved);
        EXPECT_EQ(data, stored);
        EXPECT_TRUE(messages.calls.empty());
    } else {
        EXPECT_FALSE(saved);
        EXPECT_EQ(data, "before");
        ExpectRefused(d, messages, message);
    }
}

TEST(FieldRules, AddressFieldSavesWithoutBlanksOrRefuses) {
    // The fake service knows one name only, so name lookups in these cases succeed for "werkbank"
    // and fail for anything else.
    test::FakeNameService names({{0x0A000007u, "werkbank"}});
    test::ScopedNameResolution resolving(names);
    struct Case {
        const char* typed;
        bool allowNames;
        const char* stored;  // nullptr: refused
    };
    const Case cases[] = {
        {" 10. 0.0.1 ", false, "10.0.0.1"},   {"0.0.0.0", false, "0.0.0.0"},  {"0.0.0.0", true, "0.0.0.0"},
        {"192.168.0.1", true, "192.168.0.1"}, {"werkbank", true, "werkbank"}, {"werkbank", false, nullptr},
        {"unbekannt", true, nullptr},         {"256.1.1.1", false, nullptr},  {"10.0.0", false, nullptr},
        {"10.0.0.1x", false, nullptr},        {"", false, nullptr},
    };
    for (const Case& c : cases) {
        // The same typed text appears with and without names, so the trace carries both the text
        // and the flag.
        SCOPED_TRACE(std::string(c.typed) + (c.allowNames ? " names" : " no names"));
        ExpectSave(c.typed, c.stored, kAddressMessage, [&](QLineEdit* field, std::string& data) {
            return ExchangeAddressField(Exchange::Save, field, data, c.allowNames);
        });
    }
}

TEST(FieldRules, ATypedNameIsWaitedForOnceWithTheBusyCursor) {
    test::FakeNameService names({{0x0A000007u, "werkbank"}});
    test::ScopedNameResolution resolving(names);
    // onWait runs at the moment the fake is asked to wait for a name. It records whether the
    // override cursor is then the wait cursor.
    InstallNameWaitCursor();
    std::vector<bool> busy;
    names.onWait = [&] {
        const QCursor* cursor = QApplication::overrideCursor();
        busy.push_back(cursor != nullptr && cursor->shape() == Qt::WaitCursor);
    };
    // Each name is looked up once (bounded: the fake checks the limit); the
    // answer, found or not, is kept.
    for (int round = 0; round < 2; ++round) {
        // The second round repeats both saves. The wait list below still holds each name once, so
        // the second round is answered from what the first round kept.
        ExpectSave("werkbank", "werkbank", kAddressMessage, [](QLineEdit* field, std::string& data) {
            return ExchangeAddressField(Exchange::Save, field, data, true);
        });
        ExpectSave("unbekannt", nullptr, kAddressMessage, [](QLineEdit* field, std::string& data) {
            return ExchangeAddressField(Exchange::Save, field, data, true);
        });
    }
    // The entries come in the order of first lookup. busy has one entry for each real wait, and
    // both showed the wait cursor.
    EXPECT_EQ(names.waited, (std::vector<std::string>{"werkbank", "unbekannt"}));
    EXPECT_EQ(busy, (std::vector<bool>{true, true}));
    // No override cursor is left over after the waits have ended.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(NameToAddress("werkbank"), 0x0A000007u);  // what goes to the router, without waiting
    // Clears the name wait hook so it does not reach the tests that run after this one in the same
    // process.
    SetNameWaitHook(nullptr);
}

TEST(FieldRules, ExchangesReadOnlyTheirCharacterLimit) {
    FieldDialog d;
    MessageRecorder messages;
    // Characters beyond the limit are not read, so trailing junk there is no error.
    QString address = QStringLiteral("10.0.0.1") + QString(kAddressFieldChars - 8, u' ') + QStringLiteral("junk");
    d.field->setText(address);
    QString stored;
    // Here stored is a QString. The exchange functions are called below with QString, std::string
    // and char arrays alike.
    EXPECT_TRUE(ExchangeAddressField(Exchange::Save, d.field, stored, false));
    EXPECT_EQ(stored, "10.0.0.1");

    // The table is installed only around the service save and reset right after it.
    TableNetworkDatabase database;
    UseNetworkDatabase(&database);
    // The same padding: "21/tcp" has 6 characters, then blanks up to kServiceFieldChars, then "x".
    d.field->setText(QStringLiteral("21/tcp") + QString(kServiceFieldChars - 6, u' ') + QStringLiteral("x"));
    EXPECT_TRUE(ExchangeServiceField(Exchange::Save, d.field, stored));
    EXPECT_EQ(stored, "21/tcp");
    UseNetworkDatabase(nullptr);

    // "1234" is padded to kPhoneFieldChars, so the "x" after it, a letter that an enabled phone
    // field refuses, is never seen.
    d.field->setText(QStringLiteral("1234") + QString(kPhoneFieldChars - 4, u' ') + QStringLiteral("x"));
    EXPECT_TRUE(ExchangePhoneField(Exchange::Save, d.field, stored));
    EXPECT_EQ(stored, "1234");
    // None of the three saves raised a message.
    EXPECT_TRUE(messages.calls.empty());
}

TEST(FieldRules, LoadDirectionSetsTheFieldFromLatin1RecordText) {
    FieldDialog d;
    char record[32] = "m\xfcller.example";  // Latin-1 u-umlaut
    // Load goes from the record to the field. The bool reports that the exchange succeeded.
    EXPECT_TRUE(ExchangeAddressField(Exchange::Load, d.field, record, true));
    // The expected text is written as UTF-8 source, so it matches only if the record byte was
    // decoded as Latin-1.
    EXPECT_EQ(d.field->text(), QString::fromUtf8("müller.example"));

    // A fixed char array as target: Save writes the text without blanks and with a terminator over
    // "old", and EXPECT_STREQ compares up to that terminator.
    char target[16] = "old";
    d.field->setText(QStringLiteral(" 10. 0.0.1 "));
    EXPECT_TRUE(ExchangeAddressField(Exchange::Save, d.field, target, false));
    EXPECT_STREQ(target, "10.0.0.1");
}

TEST(FieldRules, ServiceFieldFollowsTheServiceRule) {
    TableNetworkDatabase database;
    UseNetworkDatabase(&database);
    struct Case {
        const char* typed;
        const char* stored;  // nullptr: refused
    };
    // The empty text, "ALLES" and "all" are stored as typed, and a known name needs no protocol. A
    // number with a protocol loses its blanks and may be hex. A bare number, an unknown protocol,
    // a negative or missing number, "odd" and an unknown name are refused.
    const Case cases[] = {
        {"", ""},          {"ALLES", "ALLES"},       {"all", "all"},
        {"ftp", "ftp"},    {" 21 / tcp ", "21/tcp"}, {"0x15/tcp", "0x15/tcp"},
        {"21", nullptr},   {"21/xyz", nullptr},      {"-1/tcp", nullptr},
        {"/tcp", nullptr}, {"odd", nullptr},         {"gopher", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ExpectSave(c.typed, c.stored, kServiceMessage, [](QLineEdit* field, std::string& data) {
            return ExchangeServiceField(Exchange::Save, field, data);
        });
    }
    // Resets the database so no later test sees this table.
    UseNetworkDatabase(nullptr);
}

TEST(FieldRules, PhoneFieldChecksOnlyWhenEnabled) {
    {
        FieldDialog d;
        MessageRecorder messages;
        QString data;
        // Blanks are removed on save: "030 123 45" becomes "03012345".
        d.field->setText(QStringLiteral("030 123 45"));
        EXPECT_TRUE(ExchangePhoneField(Exchange::Save, d.field, data));
        EXPECT_EQ(data, "03012345");
        EXPECT_TRUE(messages.calls.empty());
    }
    {
        FieldDialog d;
        MessageRecorder messages;
        QString data = QStringLiteral("before");
        // While the field is enabled, a letter in the number is refused.
        d.field->setText(QStringLiteral("12S"));
        EXPECT_FALSE(ExchangePhoneField(Exchange::Save, d.field, data));
        EXPECT_EQ(data, "before");
        ExpectRefused(d, messages, kPhoneMessage);
    }
    {
        FieldDialog d;
        MessageRecorder messages;
        QString data;
        d.field->setText(QStringLiteral("kein Telefon"));
        // A disabled field is not checked, but its blanks are still dropped: "kein Telefon" is
        // stored as "keinTelefon".
        d.field->setEnabled(false);
        EXPECT_TRUE(ExchangePhoneField(Exchange::Save, d.field, data));
        EXPECT_EQ(data, "keinTelefon");
        EXPECT_TRUE(messages.calls.empty());
    }
}

// The rule is FitsMask (unit tests); here the refusal shown.
TEST(FieldRules, MaskAndValue) {
    test::FakeNameService names({{0x0A000007u, "werkbank"}});
    test::ScopedNameResolution resolving(names);
    {
        FieldDialog d;
        MessageRecorder messages;
        // The dialog is the parent for the message, and the field is what gets the focus on a
        // refusal. A known host name is accepted as the value under an all-ones mask.
        EXPECT_TRUE(CheckMaskAndValue(&d.dialog, "255.255.255.255", "werkbank", d.field));
        EXPECT_TRUE(messages.calls.empty());
    }
    FieldDialog d;
    MessageRecorder messages;
    EXPECT_FALSE(CheckMaskAndValue(&d.dialog, "255.255.255.0", "10.0.0.5", d.field));
    ASSERT_EQ(messages.calls.size(), 1u);
    EXPECT_EQ(messages.calls[0].text, kMaskMessage);
    EXPECT_EQ(messages.calls[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(d.dialog.focusWidget(), d.field);
}

// The rules are ReadInteger, ReadUnsigned and CheckLength (unit tests);
// here the exchange: loading, the refusal with its message and focus, the
// value kept.
TEST(FieldRules, NumberAndTextFields) {
    {
        FieldDialog d;
        MessageRecorder messages;
        long value = 1234;
        // Load writes the number as decimal text. The bounds 0 and 32000 matter only on Save.
        EXPECT_TRUE(ExchangeIntegerField(Exchange::Load, d.field, value, 0, 32000));
        EXPECT_EQ(d.field->text(), "1234");
        // Surrounding blanks are accepted: " 70 " saves 70.
        d.field->setText(QStringLiteral(" 70 "));
        EXPECT_TRUE(ExchangeIntegerField(Exchange::Save, d.field, value, 0, 32000));
        EXPECT_EQ(value, 70);
        d.field->setText(QStringLiteral("40000"));
        // 40000 is above 32000, so it is refused, value keeps 70, and the message names both
        // bounds.
        EXPECT_FALSE(ExchangeIntegerField(Exchange::Save, d.field, value, 0, 32000));
        EXPECT_EQ(value, 70);
        ExpectRefused(d, messages, QString::fromUtf8("Geben Sie bitte eine ganze Zahl zwischen 0 und 32000 ein."));
    }

    FieldDialog d;
    MessageRecorder messages;
    unsigned long position = 3;
    EXPECT_TRUE(ExchangeUnsignedField(Exchange::Load, d.field, position, 1, 5));
    EXPECT_EQ(d.field->text(), "3");
    // "-1" gets the positive-number message, not a range message, as calls[0] shows below.
    d.field->setText(QStringLiteral("-1"));
    EXPECT_FALSE(ExchangeUnsignedField(Exchange::Save, d.field, position, 1, 5));
    EXPECT_EQ(position, 3u);
    // 5 equals the upper bound and is taken, so the range includes its ends.
    d.field->setText(QStringLiteral("5"));
    EXPECT_TRUE(ExchangeUnsignedField(Exchange::Save, d.field, position, 1, 5));
    EXPECT_EQ(position, 5u);
    QString password;
    d.field->setText(QStringLiteral("geheim 1234"));
    // "geheim 1234" has 11 characters, one over the limit of 10. "geheim 123" has exactly 10 and
    // passes.
    EXPECT_FALSE(ExchangeTextField(Exchange::Save, d.field, password, 10));
    d.field->setText(QStringLiteral("geheim 123"));
    EXPECT_TRUE(ExchangeTextField(Exchange::Save, d.field, password, 10));
    EXPECT_EQ(password, "geheim 123");  // blanks belong to a plain text
    // This block raised two messages: one for "-1" and one for the text that was too long.
    ASSERT_EQ(messages.calls.size(), 2u);
    EXPECT_EQ(messages.calls[0].text, QString::fromUtf8("Geben Sie bitte eine positive ganze Zahl ein."));
    EXPECT_EQ(messages.calls[1].text, QString::fromUtf8("Geben Sie bitte nicht mehr als 10 Zeichen ein."));
    EXPECT_EQ(d.dialog.focusWidget(), d.field);
}

TEST(FieldRules, EnablingWithLabel) {
    QDialog dialog;
    // The creation order is label, unrelated, sender, so the widget just before sender is
    // unrelated and not its label.
    auto* buddyLabel = new QLabel(QStringLiteral("&Sendepaßwort:"), &dialog);
    auto* unrelated = new QLineEdit(&dialog);
    auto* sender = new QLineEdit(&dialog);
    buddyLabel->setBuddy(sender);
    auto* plainLabel = new QLabel(QStringLiteral("Telefon:"), &dialog);
    auto* phone = new QLineEdit(&dialog);

    // Disabling sender also disables the label whose buddy it is, and leaves unrelated as it was.
    EnableControlWithLabel(sender, false);
    EXPECT_FALSE(sender->isEnabled());
    EXPECT_FALSE(buddyLabel->isEnabled());
    EXPECT_TRUE(unrelated->isEnabled());  // created just before, but the buddy decides

    EnableControlWithLabel(phone, false);  // no buddy: the widget created before it
    EXPECT_FALSE(phone->isEnabled());
    EXPECT_FALSE(plainLabel->isEnabled());

    // Enabling again restores the label found without a buddy, too.
    EnableControlWithLabel(phone, true);
    EXPECT_TRUE(phone->isEnabled());
    EXPECT_TRUE(plainLabel->isEnabled());

    // EnableControl changes only the widget given. sender stays disabled from the first call.
    EnableControl(unrelated, false);
    EXPECT_FALSE(unrelated->isEnabled());
    EXPECT_FALSE(sender->isEnabled());
    EnableControlWithLabel(nullptr, true);  // no control, no effect
}

TEST(FieldRules, SystemErrorTextIsOneLineOfAtMost255Characters) {
    // ENOENT must give this exact text. The other numbers, including 0 and the unknown 99999, only
    // need some non-empty text.
    EXPECT_EQ(SystemErrorText(ENOENT), QStringLiteral("Datei oder Verzeichnis nicht vorhanden"));
    for (int number : {0, EACCES, ENOSPC, 99999}) {
        const QString text = SystemErrorText(number);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_LE(text.size(), 255);
        // The streamed text shows which message broke the one-line rule.
        EXPECT_FALSE(text.contains(u'\n') || text.contains(u'\r')) << text.toStdString();
    }
}

QImage Render(QWidget& widget) {
    // The red fill makes any pixel the widget leaves unpainted stand out, which the grey corner
    // check would catch.
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(Qt::red);
    widget.render(&image);
    return image;
}

TEST(StaticTextControl, ShowsAtMost78CharactersOnGrey) {
    const QString long100 = QString(100, u'W');
    StaticText text(long100);
    text.setObjectName(QStringLiteral("messageLine"));
    EXPECT_EQ(text.text(), long100);
    // text() keeps all 100 characters, while shownText() stops at 78.
    EXPECT_EQ(text.shownText(), QString(78, u'W'));

    // The painted pixels of the long text are those of its first 78 characters.
    text.resize(QFontMetrics(text.font()).horizontalAdvance(long100) + 10, 20);
    // The widget is wider than the whole 100-character text, so painting more than 78 characters
    // would differ from the 78-character image.
    const QImage longImage = Render(text);
    text.setText(QString(78, u'W'));
    EXPECT_EQ(Render(text), longImage);
    text.setText(QString(77, u'W'));
    // 77 characters must paint differently, which shows that the comparison can tell one character
    // apart.
    EXPECT_NE(Render(text), longImage);

    // The whole area is painted, background grey 192.
    EXPECT_EQ(longImage.pixelColor(longImage.width() - 1, longImage.height() - 1), QColor(192, 192, 192));
    // WA_OpaquePaintEvent tells Qt that the widget paints its whole area itself.
    EXPECT_TRUE(text.testAttribute(Qt::WA_OpaquePaintEvent));

    const int dpi = static_cast<int>(text.screen()->logicalDotsPerInchX() + 0.5);
    // 8 points at the screen's logical DPI, rounded: at 96 dpi, (768 + 36) / 72 = 11 pixels.
    EXPECT_EQ(StaticTextFont().pixelSize(), (dpi * 8 + 36) / 72);
    EXPECT_EQ(StaticTextFont().weight(), QFont::Normal);
}

// Leftmost and rightmost column holding anything but the background.
std::pair<int, int> InkColumns(const QImage& image, QColor background) {
    // left starts past the last column and right at -1. An image without ink therefore returns
    // right < 0, which callers check.
    int left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return {left, right};
}

TEST(StaticTextControl, RightAlignmentEndsOnePixelBeforeTheEdge) {
    StaticText text(QStringLiteral("1234"));
    text.resize(200, 20);
    // Left-aligned by default, the ink begins within the first five columns.
    const auto [leftLeft, leftRight] = InkColumns(Render(text), QColor(192, 192, 192));
    EXPECT_LT(leftLeft, 5);
    text.setRightAligned(true);
    const auto [rightLeft, rightRight] = InkColumns(Render(text), QColor(192, 192, 192));
    // In a 200-pixel width, the ink starts past column 150 and its last column is at most 198, so
    // column 199 stays background.
    EXPECT_GT(rightLeft, 150);
    EXPECT_LE(rightRight, 198);
}

TEST(ListTabStopsTest, StopsComeFromTheHeadingDistancesInDialogUnits) {
    QDialog dialog;
    auto* first = new QLabel(QStringLiteral("&Position"), &dialog);
    auto* second = new QLabel(QStringLiteral("Hostname"), &dialog);
    auto* third = new QLabel(QStringLiteral("Telefonnummer"), &dialog);
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("targetList"));
    first->move(10, 5);
    second->move(70, 5);
    third->move(200, 5);
    list->setGeometry(10, 30, 400, 200);

    const int base = DialogBaseWidth(dialog.font());
    ASSERT_GT(base, 0);
    // The distances are measured from the first heading, 60 and 190 pixels, and each becomes
    // distance * 4 / base, rounded. With base 7, for example, (240 + 3) / 7 = 34.
    const QList<int> expected{(60 * 4 + base / 2) / base, (190 * 4 + base / 2) / base};
    EXPECT_EQ(HeadingTabStops(&dialog, {first, second, third}), expected);
    // A null heading is skipped, and only the stop for the third heading remains.
    EXPECT_EQ(HeadingTabStops(&dialog, {first, nullptr, third}), QList<int>{expected[1]});

    SetListTabStops(list, &dialog, {first, second, third});
    EXPECT_EQ(ListTabStops(list), expected);
    // 1000 is the width up to which stops are listed. Because of the rounding, each stop comes
    // back within one base width of its heading distance.
    const QList<int> pixels = ListTabStopPixels(list, 1000);
    ASSERT_EQ(pixels.size(), 2);
    EXPECT_NEAR(pixels[0], 60, base);
    EXPECT_NEAR(pixels[1], 190, base);

    // One stop repeats at every multiple of itself.
    SetListTabStopValues(list, {20});
    // The reverse conversion, 20 units times the base over 4, rounded. With base 7: (140 + 2) / 4
    // = 35.
    const int step = (20 * DialogBaseWidth(list->font()) + 2) / 4;
    // The width 3 * step still lists 3 * step, so a stop exactly at the width is included.
    EXPECT_EQ(ListTabStopPixels(list, 3 * step), (QList<int>{step, 2 * step, 3 * step}));
}

TEST(ListTabStopsTest, ColumnsAreDrawnUnderTheirHeadings) {
    QDialog dialog;
    dialog.resize(420, 200);
    auto* first = new QLabel(QStringLiteral("H&W-Adresse"), &dialog);
    auto* second = new QLabel(QStringLiteral("Name"), &dialog);
    auto* list = new QListWidget(&dialog);
    first->move(10, 5);
    second->move(230, 5);
    list->setGeometry(10, 30, 400, 150);
    list->addItem(QStringLiteral("\tX"));  // ink only in the second column
    SetListTabStops(list, &dialog, {first, second});
    dialog.show();

    QImage image(list->viewport()->size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    // Only the viewport is rendered, so column 0 of the image is the viewport's left edge.
    list->viewport()->render(&image);
    const QRect row = list->visualItemRect(list->item(0));
    const QImage rowImage = image.copy(row);
    // The background is taken from the row's own top-right pixel, so a row drawn selected or
    // unselected both work.
    const auto [inkLeft, inkRight] = InkColumns(rowImage, rowImage.pixelColor(row.width() - 1, 0));
    ASSERT_GE(inkRight, 0);
    // The label and the viewport have different parents, so both are mapped to global coordinates
    // to get the heading's x within the viewport.
    const int headingInViewport =
        second->mapToGlobal(QPoint(0, 0)).x() - list->viewport()->mapToGlobal(QPoint(0, 0)).x();
    // The 8-pixel tolerance covers the rounding to dialog units and the item's text margin.
    EXPECT_NEAR(inkLeft, headingInViewport, 8);
    EXPECT_EQ(list->item(0)->text(), "\tX");  // the row stays one plain text
}

TEST(ListTabStopsTest, StopsFollowTheLayoutOfADialogShownLater) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* headings = new QHBoxLayout;
    auto* first = new QLabel(QStringLiteral("&Position"));
    auto* second = new QLabel(QStringLiteral("Maske"));
    headings->addWidget(first);
    headings->addSpacing(120);
    headings->addWidget(second);
    headings->addStretch();
    layout->addLayout(headings);
    auto* list = new QListWidget;
    layout->addWidget(list);
    SetListTabStops(list, &dialog, {first, second});
    dialog.show();
    // These stops are read after show, when the layout has only just placed the labels, and they
    // still match a fresh HeadingTabStops.
    const QList<int> stops = ListTabStops(list);
    ASSERT_EQ(stops.size(), 1);
    EXPECT_EQ(stops, HeadingTabStops(&dialog, {first, second}));
    // The 120-pixel spacing lies between the two headings, so the stop converted back to pixels
    // must exceed it.
    EXPECT_GT(stops[0] * DialogBaseWidth(dialog.font()) / 4, 120);
}

struct AddRouterCase {
    const char* typed;
    bool accepted;
    // The value RouterAddressValue must give for the saved text when the case is accepted.
    Ipv4Value address;
};

TEST(AddRouter, DialogTakesOnlyDottedAddresses) {
    test::FakeNameService names({{0x0A000007u, "werkbank"}});
    test::ScopedNameResolution resolving(names);  // even with names resolvable
    const AddRouterCase cases[] = {
        {"0.0.0.0", true, 0},
        {" 10. 1.2.3 ", true, 0x0A010203u},
        {"192.168.0.1", true, 0xC0A80001u},
        {"werkbank", false, 0},
        {"10.1.2", false, 0},
        {"", false, 0},
    };
    for (const AddRouterCase& c : cases) {
        SCOPED_TRACE(c.typed);
        MessageRecorder messages;
        // A refused entry must leave this starting value as it is.
        std::string address = "0.0.0.0";
        AddRouterDialog dialog(address);
        dialog.show();
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("addressEdit"));
        auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("okButton"));
        ASSERT_NE(edit, nullptr);
        ASSERT_NE(ok, nullptr);
        edit->setText(QString::fromLatin1(c.typed));
        // OK runs the address check. Only on success does the dialog close with Accepted.
        ok->click();
        if (c.accepted) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_FALSE(dialog.isVisible());
            // For example, " 10. 1.2.3 " loses its blanks and gives 0x0A010203.
            EXPECT_EQ(RouterAddressValue(address), c.address);
            EXPECT_TRUE(messages.calls.empty());
        } else {
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_NE(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(address, "0.0.0.0");  // the model keeps its value
            ASSERT_EQ(messages.calls.size(), 1u);
            EXPECT_EQ(messages.calls[0].text, kAddressMessage);
            EXPECT_EQ(messages.calls[0].icon, MessageIcon::Exclamation);
            EXPECT_EQ(dialog.focusWidget(), edit);
            EXPECT_EQ(edit->selectedText(), edit->text());
        }
    }
}

TEST(AddRouter, DialogTexts) {
    std::string address = "0.0.0.0";
    AddRouterDialog dialog(address);
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Router hinzufügen"));
    // These texts are checked before show, so they come from the constructor.
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("addressLabel"))->text(), "IP Adresse des Routers");
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("addressEdit"))->text(), "0.0.0.0");
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("okButton"));
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("cancelButton"))->text(), "Abbrechen");

    MessageRecorder messages;
    dialog.show();
    dialog.findChild<QLineEdit*>(QStringLiteral("addressEdit"))->setText(QStringLiteral("10.1.2.3"));
    // Abbrechen rejects the dialog, and the typed address never reaches the model string.
    dialog.findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(address, "0.0.0.0");  // nothing saved without OK
}

}  // namespace
}  // namespace kaldex

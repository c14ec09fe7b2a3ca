#include "dialogs/connection_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <string>

#include "config/protocol_tables.h"
#include "config/text.h"
#include "widgets/help.h"
#include "ui_connection_dialog.h"

namespace kaldex {

namespace {

constexpr int kPpp = static_cast<int>(kPppProtocolIndex);
constexpr int kX75OrNull = 0;
constexpr long kMaxTimeout = 32000;
// Passwords are read as wide as the phone number; the record holds 40.
constexpr int kPasswordFieldChars = 79;

// The address exchange reads no more than the record holds.
static_assert(kAddressFieldChars <= static_cast<int>(kHostNameWidth));

QString Latin1Text(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

bool IsLatin1(const QString& text) {
    for (QChar c : text)
        if (c.unicode() > 0xFF) return false;
    return true;
}

// Record texts are 8-bit: a character beyond Latin-1 would be stored as '?'.
void AcceptLatin1Only(QLineEdit* field) {
    field->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[\\x{0}-\\x{FF}]*")), field));
}

// The list shows the built-ins in upper case, definitions of the file as stored.
template <class Table>
void FillList(QComboBox* list, const Table& table) {
    list->clear();
    for (std::size_t i = 0; i < table.Count(); ++i) {
        QString name = Latin1Text(TextOf(table.At(i)->name));
        if (i <= kPppProtocolIndex) name = name.toUpper();
        list->addItem(name);
    }
}

// Index of the table entry of the same name, -1 for a variant without definition.
template <class Table, class Definition>
int SelectionOf(const Table& table, const Definition* definition) {
    if (definition == nullptr) return -1;
    return table.IndexOf(table.FindByName(TextOf(definition->name)));
}

template <class Table, class Definition>
void ExchangeProtocol(Exchange direction, QComboBox* list, const Table& table,
                      const Definition*& definition, std::int32_t& type) {
    if (direction == Exchange::Load) {
        const int index = SelectionOf(table, definition);
        list->setCurrentIndex(index >= 0 ? index : 0);
        return;
    }
    const Definition* chosen = table.At(static_cast<std::size_t>(list->currentIndex()));
    if (chosen == nullptr) return;
    definition = chosen;
    type = chosen->base;
}

void ExchangeCheckBox(Exchange direction, QCheckBox* box, std::int32_t& flag) {
    if (direction == Exchange::Load)
        box->setChecked(flag != 0);
    else
        flag = box->isChecked() ? 1 : 0;
}

bool ExchangeHostField(Exchange direction, QLineEdit* field, char (&hostName)[kHostNameWidth + 1]) {
    std::string value(TextOf(hostName));
    if (!ExchangeAddressField(direction, field, value, true)) return false;
    if (direction == Exchange::Save) CopyText(hostName, value);
    return true;
}

bool ExchangeTargetPhone(Exchange direction, QLineEdit* field,
                         char (&phoneNumber)[kPhoneNumberWidth + 1]) {
    std::string value(TextOf(phoneNumber));
    if (!ExchangePhoneField(direction, field, value)) return false;
    if (direction == Exchange::Load) return true;
    // Digits ending in "s" pass the phone rule at any length; the record
    // holds 20 characters and a longer number must not be cut.
    if (value.size() > kPhoneNumberWidth) {
        RefuseField(field, MessageId::InvalidPhoneNumber);
        return false;
    }
    CopyText(phoneNumber, value);
    return true;
}

// "user id/password": at most one "/", blanks removed, at most the record's
// 40 characters of the 8-bit set.
bool ExchangePasswordField(Exchange direction, QLineEdit* field,
                           char (&password)[kTargetPasswordWidth + 1]) {
    if (direction == Exchange::Load) {
        field->setText(Latin1Text(TextOf(password)));
        return true;
    }
    const QString value = RemoveBlanks(field->text().left(kPasswordFieldChars));
    if (value.count(u'/') > 1 || value.size() > static_cast<qsizetype>(kTargetPasswordWidth) ||
        !IsLatin1(value)) {
        RefuseField(field, MessageId::PasswordSyntax);
        return false;
    }
    CopyText(password, value.toLatin1().toStdString());
    return true;
}

}  // namespace

ConnectionDialog::ConnectionDialog(ConnectionTarget& target, Mode mode, std::uint8_t lineType,
                                   QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::ConnectionDialog>()),
      target_(target),
      values_(mode == Mode::Add ? MakeDefaultTarget() : target),
      lineType_(lineType) {
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    SetHelpTopic(this, QString::fromLatin1(help_topic::kConnection));
    AcceptLatin1Only(ui_->hostEdit);
    AcceptLatin1Only(ui_->senderPasswordEdit);
    AcceptLatin1Only(ui_->receiverPasswordEdit);
    FillProtocolLists();

    if (mode == Mode::Edit) {
        // The default route is offered only for a new target.
        values_.addDefaultRoute = 0;
        const int layer2 = SelectionOf(Layer2Definitions(), values_.layer2);
        const int layer3 = SelectionOf(Layer3Definitions(), values_.layer3);
        keepUndefinedProtocols_ = layer2 < 0 || layer3 < 0;
        if (layer2 != kPpp || layer3 != kPpp) {
            CopyText(values_.senderPassword, "");
            CopyText(values_.receiverPassword, "");
        }
    }
    ExchangeFields(Exchange::Load);
    ui_->defaultRouteCheck->setEnabled(mode == Mode::Add);
    ApplyEnablingRule();

    // Only the user's own picks couple the protocols; selections made here do not.
    connect(ui_->layer2Combo, &QComboBox::activated, this, &ConnectionDialog::Layer2Picked);
    connect(ui_->layer3Combo, &QComboBox::activated, this, &ConnectionDialog::Layer3Picked);
    connect(ui_->compressionCheck, &QCheckBox::clicked, this, &ConnectionDialog::CompressionClicked);

    ui_->hostEdit->setFocus();
    ui_->hostEdit->selectAll();
}

ConnectionDialog::~ConnectionDialog() = default;

void ConnectionDialog::FillProtocolLists() {
    FillList(ui_->layer2Combo, Layer2Definitions());
    FillList(ui_->layer3Combo, Layer3Definitions());
}

bool ConnectionDialog::ExchangeFields(Exchange direction) {
    ConnectionTarget values = values_;

    ExchangeCheckBox(direction, ui_->bundlingCheck, values.bundling);
    ExchangeCheckBox(direction, ui_->compressionCheck, values.compression);
    ExchangeCheckBox(direction, ui_->manualOnlyCheck, values.manualOnly);
    ExchangeProtocol(direction, ui_->layer2Combo, Layer2Definitions(), values.layer2, values.layer2Type);
    ExchangeProtocol(direction, ui_->layer3Combo, Layer3Definitions(), values.layer3, values.layer3Type);

    if (!ExchangeHostField(direction, ui_->hostEdit, values.hostName)) return false;
    ExchangeCheckBox(direction, ui_->defaultRouteCheck, values.addDefaultRoute);
    if (!ExchangeTargetPhone(direction, ui_->phoneEdit, values.phoneNumber)) return false;
    if (!ExchangePasswordField(direction, ui_->receiverPasswordEdit, values.receiverPassword))
        return false;
    if (!ExchangePasswordField(direction, ui_->senderPasswordEdit, values.senderPassword))
        return false;

    long timeout = values.timeout;
    if (!ExchangeIntegerField(direction, ui_->timeoutEdit, timeout, 0, kMaxTimeout)) return false;
    values.timeout = static_cast<std::int32_t>(timeout);

    if (direction == Exchange::Save) {
        // A FV64S line has two fixed channels, addressed as "0" and "1".
        const std::string_view phone = TextOf(values.phoneNumber);
        if (lineType_ == kLineFV64S && phone != "0" && phone != "1") {
            RefuseField(ui_->phoneEdit, MessageId::FV64SPhoneNumber);
            return false;
        }
        values_ = values;
    }
    return true;
}

void ConnectionDialog::SetProtocols(int layer2Index, int layer3Index) {
    ui_->layer2Combo->setCurrentIndex(layer2Index);
    ui_->layer3Combo->setCurrentIndex(layer3Index);
    // Compression works only with X75 over NULL.
    if (layer2Index != kX75OrNull || layer3Index != kX75OrNull)
        ui_->compressionCheck->setChecked(false);
    ApplyEnablingRule();
}

void ConnectionDialog::ApplyEnablingRule() {
    const bool passwords = ui_->layer2Combo->currentIndex() == kPpp && !ui_->compressionCheck->isChecked();
    EnableControlWithLabel(ui_->senderPasswordEdit, passwords);
    EnableControlWithLabel(ui_->receiverPasswordEdit, passwords);
    // Only dial-up and FV64S lines select the partner by a number.
    EnableControlWithLabel(ui_->phoneEdit, lineType_ == kLineDialUp || lineType_ == kLineFV64S);
}

// PPP is chosen on both layers together.
void ConnectionDialog::Layer2Picked(int index) {
    keepUndefinedProtocols_ = false;
    int layer3 = ui_->layer3Combo->currentIndex();
    if (index == kPpp)
        layer3 = kPpp;
    else if (layer3 == kPpp)
        layer3 = kX75OrNull;
    SetProtocols(index, layer3);
}

void ConnectionDialog::Layer3Picked(int index) {
    keepUndefinedProtocols_ = false;
    int layer2 = ui_->layer2Combo->currentIndex();
    if (index == kPpp)
        layer2 = kPpp;
    else if (layer2 == kPpp)
        layer2 = kX75OrNull;
    SetProtocols(layer2, index);
}

void ConnectionDialog::CompressionClicked(bool /*checked*/) {
    keepUndefinedProtocols_ = false;
    SetProtocols(kX75OrNull, kX75OrNull);
}

void ConnectionDialog::StoreInto(ConnectionTarget& target) const {
    CopyText(target.hostName, TextOf(values_.hostName));
    CopyText(target.phoneNumber, TextOf(values_.phoneNumber));
    target.timeout = values_.timeout;
    target.manualOnly = values_.manualOnly;
    target.bundling = values_.bundling;
    target.compression = values_.compression;
    target.addDefaultRoute = values_.addDefaultRoute;
    // A variant without definition would otherwise become the built-in shown
    // in its place, and the router's parameters and passwords would be lost.
    if (keepUndefinedProtocols_) return;
    CopyText(target.senderPassword, TextOf(values_.senderPassword));
    CopyText(target.receiverPassword, TextOf(values_.receiverPassword));
    target.layer2Type = values_.layer2Type;
    target.layer2 = values_.layer2;
    target.layer3Type = values_.layer3Type;
    target.layer3 = values_.layer3;
}

void ConnectionDialog::accept() {
    if (!ExchangeFields(Exchange::Save)) return;
    StoreInto(target_);
    QDialog::accept();
}

}  // namespace kaldex

/*
 * Shows one connection target through a ConnectionForm, which holds the working values and decides
 * which protocols, compression and fields go together. LoadFields and ShowProtocols copy the form
 * into the widgets. Each user pick is sent to the form, and the widgets are redrawn from it. On OK
 * every widget is read into the form, and the form's Save checks and stores into the target. A
 * refusal names a field, which Edit maps to its line edit so the user is sent there.
 */
#include "dialogs/connection_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <string>

#include "config/protocol_tables.h"
#include "config/text.h"
#include "ui_connection_dialog.h"
#include "widgets/help.h"

namespace kaldex {

namespace {

// Passwords are read as wide as the phone number; the record holds 40.
constexpr int kPasswordFieldChars = 79;

// The address read takes no more than the record holds.
static_assert(kAddressFieldChars <= static_cast<int>(kHostNameWidth));

// Built from pointer and length, so a view without a trailing zero is read correctly and never
// past its end.
QString Latin1Text(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Record texts are 8-bit: a character beyond Latin-1 could not be stored.
void AcceptLatin1Only(QLineEdit* field) {
    // The validator is parented to the field, so Qt deletes it with the field; the pattern admits
    // only code points 0 to 255.
    field->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[\\x{0}-\\x{FF}]*")), field));
}

// The list shows the built-ins in upper case, definitions of the file as stored.
template <class Table>
void FillList(QComboBox* list, const Table& table) {
    // Cleared first so repeated fills do not pile up entries; list row i is table entry i, which
    // lets ShowProtocols use the form's layer numbers directly as combo indices.
    list->clear();
    for (std::size_t i = 0; i < table.Count(); ++i) {
        QString name = Latin1Text(TextOf(table.At(i)->name));
        // Entries up to and including kPppProtocolIndex count as built-ins and are upper-cased;
        // later ones are shown exactly as the table holds them.
        if (i <= kPppProtocolIndex) name = name.toUpper();
        list->addItem(name);
    }
}

}  // namespace

ConnectionDialog::ConnectionDialog(ConnectionTarget& target, Mode mode, std::uint8_t lineType, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::ConnectionDialog>()), target_(target), form_(target, mode, lineType) {
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    SetHelpTopic(this, QString::fromLatin1(help_topic::kConnection));
    // Only the host and the two passwords get the Latin-1 check; phone and time-out are not
    // restricted this way.
    AcceptLatin1Only(ui_->hostEdit);
    AcceptLatin1Only(ui_->senderPasswordEdit);
    AcceptLatin1Only(ui_->receiverPasswordEdit);
    FillProtocolLists();
    LoadFields();
    ShowProtocols();

    // Only the user's own picks couple the protocols; selections made here do not.
    connect(ui_->layer2Combo, &QComboBox::activated, this, &ConnectionDialog::Layer2Picked);
    connect(ui_->layer3Combo, &QComboBox::activated, this, &ConnectionDialog::Layer3Picked);
    connect(ui_->compressionCheck, &QCheckBox::clicked, this, &ConnectionDialog::CompressionClicked);

    // The host is focused with its text selected, so typing replaces it at once.
    ui_->hostEdit->setFocus();
    ui_->hostEdit->selectAll();
}

ConnectionDialog::~ConnectionDialog() = default;

void ConnectionDialog::FillProtocolLists() {
    FillList(ui_->layer2Combo, Layer2Definitions());
    FillList(ui_->layer3Combo, Layer3Definitions());
}

void ConnectionDialog::LoadFields() {
    ui_->hostEdit->setText(QString::fromStdString(form_.host));
    ui_->phoneEdit->setText(QString::fromStdString(form_.phone));
    ui_->receiverPasswordEdit->setText(QString::fromStdString(form_.receiverPassword));
    ui_->senderPasswordEdit->setText(QString::fromStdString(form_.senderPassword));
    ui_->timeoutEdit->setText(QString::fromStdString(form_.timeout));
    ui_->manualOnlyCheck->setChecked(form_.manualOnly);
    ui_->bundlingCheck->setChecked(form_.bundling);
    ui_->defaultRouteCheck->setChecked(form_.addDefaultRoute);
    // ShowProtocols never touches this box, so only the opening state of the form decides whether
    // it can be changed.
    ui_->defaultRouteCheck->setEnabled(form_.DefaultRouteEnabled());
}

void ConnectionDialog::ShowProtocols() {
    ui_->layer2Combo->setCurrentIndex(form_.Layer2());
    ui_->layer3Combo->setCurrentIndex(form_.Layer3());
    ui_->compressionCheck->setChecked(form_.compression);
    // The two password edits and the phone edit are enabled or greyed together with their labels,
    // following the form's current protocols.
    EnableControlWithLabel(ui_->senderPasswordEdit, form_.PasswordsEnabled());
    EnableControlWithLabel(ui_->receiverPasswordEdit, form_.PasswordsEnabled());
    EnableControlWithLabel(ui_->phoneEdit, form_.PhoneEnabled());
}

void ConnectionDialog::ReadFields() {
    form_.bundling = ui_->bundlingCheck->isChecked();
    form_.compression = ui_->compressionCheck->isChecked();
    form_.manualOnly = ui_->manualOnlyCheck->isChecked();
    form_.addDefaultRoute = ui_->defaultRouteCheck->isChecked();
    // FieldValue reads each text up to the given width; the time-out is taken whole, with no
    // width.
    form_.host = FieldValue(ui_->hostEdit, kAddressFieldChars);
    form_.phone = FieldValue(ui_->phoneEdit, kPhoneFieldChars);
    form_.receiverPassword = FieldValue(ui_->receiverPasswordEdit, kPasswordFieldChars);
    form_.senderPassword = FieldValue(ui_->senderPasswordEdit, kPasswordFieldChars);
    form_.timeout = ui_->timeoutEdit->text().toStdString();
}

// Maps the field named in a refusal to its edit; the return after the switch covers a value
// outside the enum and falls back to the host edit.
QLineEdit* ConnectionDialog::Edit(ConnectionField field) const {
    switch (field) {
    case ConnectionField::Host: return ui_->hostEdit;
    case ConnectionField::Phone: return ui_->phoneEdit;
    case ConnectionField::ReceiverPassword: return ui_->receiverPasswordEdit;
    case ConnectionField::SenderPassword: return ui_->senderPasswordEdit;
    case ConnectionField::Timeout: return ui_->timeoutEdit;
    }
    return ui_->hostEdit;
}

void ConnectionDialog::Layer2Picked(int index) {
    // The form gets the pick first and may change the other protocol settings; ShowProtocols then
    // redraws all of them from the form.
    form_.PickLayer2(index);
    ShowProtocols();
}

void ConnectionDialog::Layer3Picked(int index) {
    form_.PickLayer3(index);
    ShowProtocols();
}

void ConnectionDialog::CompressionClicked(bool checked) {
    form_.ClickCompression(checked);
    ShowProtocols();
}

void ConnectionDialog::accept() {
    // ReadFields must come first so that Save checks the current texts. On a refusal the dialog
    // stays open and RefuseField points the user at the matching edit.
    ReadFields();
    if (const auto refused = form_.Save(target_)) {
        RefuseField(Edit(refused->field), refused->refusal);
        return;
    }
    QDialog::accept();
}

}  // namespace kaldex

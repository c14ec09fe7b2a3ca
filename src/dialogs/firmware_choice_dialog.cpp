/*
 * Lets the user pick one firmware version from the files found for a D-channel protocol in a
 * directory. On load the list is filled with the current version preselected. OK is enabled only
 * while a row is selected, and accept() copies the selected text into the caller's string before
 * closing. A double click selects its row and accepts in one step.
 */
#include "dialogs/firmware_choice_dialog.h"

#include <QListWidget>
#include <QPushButton>

#include "config/firmware_files.h"
#include "ui_firmware_choice_dialog.h"
#include "widgets/help.h"

namespace kaldex {

namespace {

QString Latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void FillFirmwareVersions(QListWidget* list, const std::string& directory, int dChannel, const std::string& current) {
    list->clear();
    const QString wanted = Latin1(current);
    int selected = -1;
    for (const FirmwareFile& file : FindFirmwareFiles(directory, dChannel)) {
        const QString version = Latin1(file.version);
        // The index is taken before addItem, so count() is the row about to be added. Only the
        // first case-insensitive match is kept: with current "v2.1a" and rows "V3", "V2.0",
        // "V2.1A", row 2 is selected.
        if (selected < 0 && version.compare(wanted, Qt::CaseInsensitive) == 0) selected = list->count();
        list->addItem(version);
    }
    // With no match no row is selected, so OK starts disabled.
    if (selected >= 0) list->setCurrentRow(selected, QItemSelectionModel::ClearAndSelect);
}

FirmwareChoiceDialog::FirmwareChoiceDialog(const std::string& directory, int dChannel, std::string& version,
                                           QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::FirmwareChoiceDialog>()),
      directory_(directory),
      dChannel_(dChannel),
      version_(version) {
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    SetHelpTopic(this, QString::fromLatin1(help_topic::kFirmware));
    connect(ui_->versionList, &QListWidget::itemSelectionChanged, this, &FirmwareChoiceDialog::UpdateOk);
    // A double click acts as OK on the entry clicked.
    connect(ui_->versionList, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        ui_->versionList->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
        accept();
    });
    ExchangeFields(Exchange::Load);
    ui_->versionList->setFocus();
}

FirmwareChoiceDialog::~FirmwareChoiceDialog() = default;

bool FirmwareChoiceDialog::ExchangeFields(Exchange direction) {
    if (direction == Exchange::Load) {
        FillFirmwareVersions(ui_->versionList, directory_, dChannel_, version_);
        UpdateOk();
        return true;
    }
    const QList<QListWidgetItem*> selected = ui_->versionList->selectedItems();
    // Nothing selected: false, so accept() leaves the dialog open and the caller's version
    // unchanged.
    if (selected.isEmpty()) return false;
    // Converted back to Latin-1 bytes, the encoding it was shown in.
    version_ = selected.first()->text().toLatin1().toStdString();
    return true;
}

// Also called after the fill on load, so OK is right even when filling emits no selection change.
void FirmwareChoiceDialog::UpdateOk() { ui_->okButton->setEnabled(!ui_->versionList->selectedItems().isEmpty()); }

void FirmwareChoiceDialog::accept() {
    if (!ExchangeFields(Exchange::Save)) return;
    QDialog::accept();
}

}  // namespace kaldex

/*
 * Edits a private copy of the router's configuration, taken from the session's state when the
 * dialog is built. The rows come from that copy's targets. The target, filter and routing dialogs
 * run through the shared runner over the same copy, and the file menu reads into it or writes it
 * out. OK hands another copy to the session and waits; a subscription delivers the session's
 * events. A ConfigurationWritten event ends the wait through WriteDone or WriteFailed, and
 * NamesResolved updates names in the copy and redraws this list and any table dialog open over it.
 * writing_ blocks OK and Abbrechen while a write is under way.
 */
#include "dialogs/connection_targets_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLayout>
#include <QListWidget>
#include <QStringList>

#include <memory>
#include <utility>

#include "config/config_file_reader.h"
#include "config/config_file_writer.h"
#include "config/text.h"
#include "dialogs/connection_dialog.h"
#include "dialogs/filter_table_dialog.h"
#include "dialogs/routing_table_dialog.h"
#include "transport/memory.h"
#include "ui_connection_targets_dialog.h"
#include "widgets/field_rules.h"
#include "widgets/help.h"
#include "widgets/list_tab_stops.h"
#include "widgets/message_box.h"
#include "widgets/qt_event_loop.h"

namespace kaldex {

namespace {

// Record texts are read byte for byte as Latin-1.
QString Latin1(const char* text) { return QString::fromLatin1(text); }

// The message table keeps the filter as "text|pattern|text|pattern||"; the
// file dialog wants the texts, each naming its pattern.
QStringList NameFilters() {
    // Example: "Config|*.cfg|All|*||" splits into six parts. Step i=0 gives "Config (*.cfg)", i=2
    // gives "All (*)", and i=4 finds an empty text and stops. A text that already holds "(" is
    // taken as it is. A final text without a pattern is dropped by the i + 1 bound.
    const QStringList parts = MessageString(MessageId::ConfigFileFilter).split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) break;
        filters << (parts[i].contains(u'(') ? parts[i] : parts[i] + QStringLiteral(" (") + parts[i + 1] + u')');
    }
    return filters;
}

// Releases a record that no list has taken.
template <class T>
struct RecordOwner {
    // Holds one record and the function that frees it; unless Take was called, the destructor
    // frees it, so a cancelled add leaks nothing.
    explicit RecordOwner(T* r, void (*release)(T*)) : record(r), release_(release) {}
    ~RecordOwner() {
        if (record) release_(record);
    }
    RecordOwner(const RecordOwner&) = delete;
    RecordOwner& operator=(const RecordOwner&) = delete;
    // Hands the record away and nulls the pointer, so the destructor skips it.
    T* Take() { return std::exchange(record, nullptr); }
    T* record;

private:
    void (*release_)(T*);
};

}  // namespace

ConnectionTargetsDialog::ConnectionTargetsDialog(RouterSession& session, std::string routerName, DialogRunner& runner,
                                                 QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::ConnectionTargetsDialog>()),
      session_(session),
      runner_(runner),
      routerName_(std::move(routerName)),
      config_(session.State().configuration.Copy()) {
    ui_->setupUi(this);
    // The form's menu bar goes into the layout's menu-bar slot, so it sits above the dialog's
    // contents.
    layout()->setMenuBar(ui_->menuBar);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    SetHelpTopic(this, QString::fromLatin1(help_topic::kTargets));

    ui_->routerName->setText(QString::fromLatin1(routerName_.data(), static_cast<qsizetype>(routerName_.size())));
    // Tab stops are aligned to the three headings, so the tab-separated row texts line up under
    // them.
    SetListTabStops(ui_->targetList, this, {ui_->positionHeading, ui_->hostHeading, ui_->phoneHeading});

    connect(ui_->targetList, &QListWidget::itemSelectionChanged, this, &ConnectionTargetsDialog::UpdateButtons);
    connect(ui_->targetList, &QListWidget::itemDoubleClicked, this, &ConnectionTargetsDialog::OpenTarget);
    connect(ui_->openButton, &QPushButton::clicked, this, &ConnectionTargetsDialog::OpenTarget);
    connect(ui_->addButton, &QPushButton::clicked, this, &ConnectionTargetsDialog::AddTarget);
    connect(ui_->deleteButton, &QPushButton::clicked, this, &ConnectionTargetsDialog::DeleteTarget);
    connect(ui_->filtersButton, &QPushButton::clicked, this, &ConnectionTargetsDialog::OpenFilters);
    connect(ui_->routesButton, &QPushButton::clicked, this, &ConnectionTargetsDialog::OpenRoutes);
    connect(ui_->openFileAction, &QAction::triggered, this, &ConnectionTargetsDialog::ImportFile);
    connect(ui_->saveAction, &QAction::triggered, this, &ConnectionTargetsDialog::Save);
    connect(ui_->saveAsAction, &QAction::triggered, this, &ConnectionTargetsDialog::SaveAs);

    // Fills the rows with nothing selected; UpdateButtons inside Refill turns Open and Delete off.
    Refill(-1);
    // The default file name is built from the router name, capped at the longest name allowed in
    // the current directory. Save writes there without asking until the name is cleared.
    fileName_ = DefaultConfigurationFileName(routerName_, MaxFileNameLength("."));
    subscription_ = session_.Subscribe([this](const SessionEvent& event) { OnSessionEvent(event); });
}

// A write under way goes on in the session, which owns what it sends.
ConnectionTargetsDialog::~ConnectionTargetsDialog() = default;

// ------------------------------------------------------------------ the list

std::size_t ConnectionTargetsDialog::TargetLimit() const { return kaldex::TargetLimit(config_.settings); }

int ConnectionTargetsDialog::SelectedRow() const {
    const QList<QListWidgetItem*> selected = ui_->targetList->selectedItems();
    // Only the first selected item counts; -1 means nothing is selected.
    return selected.isEmpty() ? -1 : ui_->targetList->row(selected.first());
}

void ConnectionTargetsDialog::Refill(int selected) {
    QListWidget* list = ui_->targetList;
    {
        // Signals are blocked while clearing and reselecting, so itemSelectionChanged does not run
        // UpdateButtons on a half-built list; it runs once at the end instead.
        const QSignalBlocker block(list);
        list->clear();
        int position = 0;
        // Rows read "n.\thost\tphone", numbered from 1.
        for (const ConnectionTarget* target : config_.targets)
            list->addItem(QStringLiteral("%1.\t%2\t%3")
                              .arg(++position)
                              .arg(Latin1(target->hostName), Latin1(target->phoneNumber)));
        // Clamping example: with 3 rows, 5 becomes 2; with an empty list, any value becomes -1 and
        // nothing is selected.
        if (selected >= list->count()) selected = list->count() - 1;
        if (selected >= 0) list->setCurrentRow(selected, QItemSelectionModel::ClearAndSelect);
    }
    UpdateButtons();
}

void ConnectionTargetsDialog::UpdateButtons() {
    const bool row = SelectedRow() >= 0;
    ui_->openButton->setEnabled(row);
    ui_->deleteButton->setEnabled(row);
    // Add stays enabled while the row count is below the limit derived from the settings.
    ui_->addButton->setEnabled(static_cast<std::size_t>(ui_->targetList->count()) < TargetLimit());
}

// ------------------------------------------------------------------- targets

void ConnectionTargetsDialog::OpenTarget() {
    const int row = SelectedRow();
    if (row < 0) return;
    // The targets list is addressed from 1, so list row 0 is element 1.
    ConnectionTarget* target = config_.targets.ElementAt(static_cast<std::size_t>(row) + 1);
    if (target == nullptr) return;
    // The dialog stores into the target only when every field passed.
    ConnectionDialog dialog(*target, ConnectionDialog::Mode::Edit, config_.settings.lineType, this);
    // Rows are redrawn only after OK, keeping the same row selected.
    if (runner_.Run(dialog) != QDialog::Accepted) return;
    Refill(row);
}

void ConnectionTargetsDialog::AddTarget() {
    // The limit is checked again here, so the list cannot grow past it even if this slot is
    // reached with Add enabled.
    if (static_cast<std::size_t>(config_.targets.Count()) >= TargetLimit()) return;
    // The new record belongs to RecordOwner until it is appended, so returning on Abbrechen frees
    // it.
    RecordOwner<ConnectionTarget> target(AllocateRecord<ConnectionTarget>(), ReleaseTarget);
    ConnectionDialog dialog(*target.record, ConnectionDialog::Mode::Add, config_.settings.lineType, this);
    if (runner_.Run(dialog) != QDialog::Accepted) return;

    if (target.record->addDefaultRoute != 0) {
        if (config_.routes.Count() < kMaxRoutes) {
            // The default route goes into the copy's routing table before the target is appended.
            AppendDefaultRoute(config_.routes, *target.record);
        } else {
            // A 65th route would be refused by the router and by the file
            // reader; the target comes without it, and the user is told.
            ShowMessage(this, MessageId::RoutingTableFull, MessageIcon::Exclamation,
                        {std::string(TextOf(target.record->hostName))});
        }
    }
    // The target is appended at the end, but the row after the old selection is what gets
    // selected. With rows 0..3 and row 1 selected, row 2 is selected and the new target is row 4;
    // with nothing selected, row 0 is.
    const int selected = SelectedRow();
    config_.targets.Append(target.Take());
    Refill(selected + 1);
}

void ConnectionTargetsDialog::DeleteTarget() {
    const int row = SelectedRow();
    if (row < 0) return;
    // RemoveAt uses the same 1-based position; Refill(row) then selects the row that moved into
    // its place, or the new last row.
    config_.targets.RemoveAt(static_cast<std::size_t>(row) + 1);
    Refill(row);
}

void ConnectionTargetsDialog::OpenFilters() {
    FilterTableDialog dialog(config_.filters, routerName_, runner_, this);
    // The lambda captures the local dialog by reference, so it is cleared as soon as Run returns.
    // While the table is open, a name resolution can redraw its rows through it.
    showOpenTable_ = [&dialog] { dialog.ShowRows(); };
    runner_.Run(dialog);
    showOpenTable_ = nullptr;
}

void ConnectionTargetsDialog::OpenRoutes() {
    RoutingTableDialog dialog(config_.routes, routerName_, runner_, this);
    showOpenTable_ = [&dialog] { dialog.ShowRows(); };
    runner_.Run(dialog);
    showOpenTable_ = nullptr;
}

// --------------------------------------------------------------------- files

std::string ConnectionTargetsDialog::RunFileDialog(QFileDialog& dialog) {
    // Our own dialog, so that it is German and answers the runner like any other.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters(NameFilters());
    dialog.setDefaultSuffix(QStringLiteral("cfg"));
    // Cancel and an empty selection both give an empty string, which the callers take as nothing
    // to do.
    if (runner_.Run(dialog) != QDialog::Accepted) return {};
    const QStringList files = dialog.selectedFiles();
    // encodeName turns the path into the local 8-bit file-name encoding used by the std::string
    // file functions.
    return files.isEmpty() ? std::string() : QFile::encodeName(files.first()).toStdString();
}

void ConnectionTargetsDialog::ImportFile() {
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("openFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    const std::string file = RunFileDialog(dialog);
    if (file.empty()) return;
    // The name is kept before reading; a failed read clears it again, so the next Save asks for a
    // name.
    fileName_ = file;
    // All or nothing: the working lists change only when the whole file is good.
    const ConfigReadResult result = ReadConfigurationFile(fileName_, config_);
    if (result.code == kConfigReadOk) {
        Refill(-1);
        return;
    }
    ShowMessageBox(this, QString::fromStdString(ReadErrorMessage(result)), MessageIcon::Exclamation);
    fileName_.clear();
    // Only the buttons are updated, since the rows did not change.
    UpdateButtons();
}

void ConnectionTargetsDialog::Save() {
    // An empty name means no file is known yet, so Save asks, as Save As does.
    if (fileName_.empty()) {
        SaveAs();
        return;
    }
    WriteFile();
}

void ConnectionTargetsDialog::SaveAs() {
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("saveFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QString current = QFile::decodeName(QByteArray::fromStdString(fileName_));
    // With no file yet, the dialog opens on a "*.cfg" pattern; otherwise only the current file's
    // base name is offered.
    dialog.selectFile(fileName_.empty() ? QStringLiteral("*.cfg") : QFileInfo(current).fileName());
    const std::string file = RunFileDialog(dialog);
    if (file.empty()) return;
    fileName_ = file;
    WriteFile();
}

void ConnectionTargetsDialog::WriteFile() {
    // 0 means success; any other value is passed to SystemErrorText and appended to the message.
    const int error = WriteConfigurationFile(fileName_, config_);
    if (error == 0) return;
    ShowMessageBox(this, MessageString(MessageId::FileWriteError) + SystemErrorText(error), MessageIcon::Exclamation);
}

// -------------------------------------------------------------- the router

void ConnectionTargetsDialog::accept() {
    // A second OK during a write is ignored. Both buttons go off, so neither OK nor Abbrechen acts
    // until the session answers.
    if (writing_) return;
    ui_->okButton->setEnabled(false);
    ui_->cancelButton->setEnabled(false);
    writing_ = true;
    // The session writes a copy of its own: the edits stay here whatever happens.
    if (!session_.WriteConfiguration(config_.Copy())) WriteFailed();
}

void ConnectionTargetsDialog::WriteDone(int written) {
    // The parent is taken now because the message box is shown over it after this dialog has
    // closed.
    writing_ = false;
    // Closing and the message box wait until the protocol handler has returned.
    QWidget* owner = parentWidget();
    PostToWindow(this, [this, owner, written] {
        QDialog::accept();
        // The box appears only for a written count above zero; otherwise the dialog closes
        // quietly.
        if (written > 0) ShowMessage(owner, MessageId::ChangesSaved, MessageIcon::Information);
    });
}

void ConnectionTargetsDialog::WriteFailed() {
    // The log-in has ended (or there was none); the edits stay here, "&Datei"
    // can still save them, and Abbrechen closes. OK stays off: there is no
    // router to send to.
    writing_ = false;
    // Only Abbrechen comes back on; OK was turned off by accept and stays off.
    ui_->cancelButton->setEnabled(true);
}

void ConnectionTargetsDialog::OnSessionEvent(const SessionEvent& event) {
    if (event.kind == SessionEventKind::NamesResolved) {
        // The copy shows the name as the login state does; the rows follow
        // once the session's handling is over.
        if (!ShowResolvedName(config_, event.name)) return;
        PostToWindow(this, [this] {
            Refill(SelectedRow());
            // Any filter or routing table open over this dialog is redrawn as well, through
            // showOpenTable_.
            if (showOpenTable_) showOpenTable_();
        });
        return;
    }
    // Write results count only while this dialog is waiting for one; event.stored then chooses
    // between WriteDone and WriteFailed.
    if (!writing_ || event.kind != SessionEventKind::ConfigurationWritten) return;
    if (event.stored)
        WriteDone(event.written);
    else
        WriteFailed();
}

void ConnectionTargetsDialog::reject() {
    if (writing_) return;
    // Whatever was edited here goes with the dialog's copy; the login state
    // never saw it.
    QDialog::reject();
}

}  // namespace kaldex

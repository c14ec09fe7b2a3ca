#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>

#include "app/settings_display.h"
#include "config/text.h"
#include "dialogs/about_dialog.h"
#include "dialogs/add_router_dialog.h"
#include "dialogs/connection_targets_dialog.h"
#include "dialogs/firmware_choice_dialog.h"
#include "dialogs/firmware_progress_dialog.h"
#include "dialogs/password_prompt_dialog.h"
#include "dialogs/router_settings_dialog.h"
#include "ui_main_window.h"
#include "widgets/help.h"
#include "widgets/list_tab_stops.h"
#include "widgets/logo.h"
#include "widgets/message_box.h"
#include "widgets/qt_event_loop.h"

namespace kaldex {

namespace {

// Marks the lines that stand in for rows: the scan line and the no-routers line.
constexpr int kNoticeLineRole = Qt::UserRole + 1;

QListWidgetItem* NoticeLine(MessageId id, bool selectable) {
    auto* line = new QListWidgetItem(MessageString(id));
    line->setData(kNoticeLineRole, true);
    // The scan line is a notice, not a router: not selectable.
    if (!selectable) line->setFlags(Qt::ItemIsEnabled);
    return line;
}

QString RowText(const RouterEntry& entry) {
    return QString::fromLatin1(entry.rowText.data(), static_cast<qsizetype>(entry.rowText.size()));
}

MessageIcon IconOf(NoticeLevel level) {
    switch (level) {
    case NoticeLevel::Stop: return MessageIcon::Stop;
    case NoticeLevel::Information: return MessageIcon::Information;
    case NoticeLevel::Exclamation: break;
    }
    return MessageIcon::Exclamation;
}

}  // namespace

MainWindow::MainWindow(SessionRelay& relay, DialogRunner& runner, Commands commands, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::MainWindow>()),
      relay_(relay),
      runner_(runner),
      commands_(std::move(commands)) {
    ui_->setupUi(this);
    if (!commands_.routerSettings) commands_.routerSettings = [](MainWindow& window) { window.OpenRouterSettings(); };
    layout()->setMenuBar(ui_->menuBar);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    // A fixed frame with the system menu and Minimize, but no Maximize.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(KaldexIcon());
    setSizeGripEnabled(false);

    // The logo's width follows the system font; it must stay inside the
    // button column of the fixed layout.
    QPixmap logo = KaldexLogo();
    const QSize room = ui_->logoButton->size() - QSize(4, 4);
    if (logo.width() > room.width() || logo.height() > room.height())
        logo = logo.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    ui_->logoButton->setIcon(QIcon(logo));
    ui_->logoButton->setIconSize(logo.size());
    ui_->logoButton->resize(logo.size() + QSize(4, 4));
    ui_->logoButton->installEventFilter(this);

    SetListTabStops(ui_->routerList, this, {ui_->hardwareHeading, ui_->nameHeading});
    listGeometry_ = ui_->routerList->geometry();
    ui_->scanLossLine->hide();
    SetHelpTopic(this, QString::fromLatin1(help_topic::kMainWindow));

    connect(ui_->routerList, &QListWidget::itemSelectionChanged, this, &MainWindow::OnSelectionChanged);
    connect(ui_->routerList, &QListWidget::itemDoubleClicked, this, [this] { LogIn(); });
    connect(ui_->loginButton, &QPushButton::clicked, this, &MainWindow::LogIn);
    connect(ui_->logoutButton, &QPushButton::clicked, this, &MainWindow::LogOut);
    connect(ui_->routerButton, &QPushButton::clicked, this, [this] { RunCommand(commands_.routerSettings); });
    connect(ui_->targetsButton, &QPushButton::clicked, this, &MainWindow::OpenTargets);
    connect(ui_->connectionsButton, &QPushButton::clicked, this, [this] {
        if (selectedPosition_ != 0) RunCommand(commands_.connections);
    });
    connect(ui_->accountingButton, &QPushButton::clicked, this, [this] {
        if (selectedPosition_ != 0) RunCommand(commands_.accounting);
    });
    connect(ui_->overviewButton, &QPushButton::clicked, this, [this] { RunCommand(commands_.overview); });

    connect(ui_->settingsAction, &QAction::triggered, this, &MainWindow::ShowSettings);
    connect(ui_->addRouterAction, &QAction::triggered, this, &MainWindow::AskRouterAddress);
    connect(ui_->rescanAction, &QAction::triggered, this, &MainWindow::Rescan);
    connect(ui_->exitAction, &QAction::triggered, this, &QDialog::close);
    connect(ui_->helpContentsAction, &QAction::triggered, this, [this] { ShowHelpContents(this); });
    connect(ui_->aboutAction, &QAction::triggered, this, [this] { ShowAboutBox(runner_, this); });

    ApplyEnablingRules();
    // The monitoring windows take their own events; a status report every
    // second is nothing for this window.
    events_ = relay_.Receive(
        SessionEventKinds::All().Without({SessionEventKind::LineStatus, SessionEventKind::RequestDone,
                                          SessionEventKind::AccountingRead, SessionEventKind::OverviewAnswer,
                                          SessionEventKind::OverviewFinished}),
        [this](const SessionEvent& event) { HandleSessionEvent(event); });
    Session().SetPasswordSupplier([this](RouterSession::PasswordReply reply) { AskPassword(std::move(reply)); });
}

MainWindow::~MainWindow() {
    // Without a supplier a password request ends the log-in.
    Session().SetPasswordSupplier(nullptr);
    ShowBusy(false);
}

void MainWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (opened_) return;
    opened_ = true;
    if (const QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // The first scan starts once the window is on the screen.
    QTimer::singleShot(0, this, &MainWindow::Open);
}

void MainWindow::Open() {
    ShowScanning();
    listUsable_ = Session().StartScan();
    if (!listUsable_) ThawList();
}

// ------------------------------------------------------------------ the list

void MainWindow::HandleSessionEvent(const SessionEvent& event) {
    // Whatever ends a write or a download comes as an event of this window.
    CloseWhenRouterSafe();
    switch (event.kind) {
    case SessionEventKind::ScanStarted:
        // The window starts every scan and shows its line right then; the
        // rows of the scan follow.
        rows_.clear();
        break;
    case SessionEventKind::RouterFound:
    case SessionEventKind::RouterAdded:
        if (event.router) PutRow(event.position, *event.router);
        // While the scan line stands, rows wait aside until the scan ends.
        if (!frozen_) ShowNewRows();
        break;
    case SessionEventKind::ScanFinished: ScanFinished(event.dropped); break;
    case SessionEventKind::LoginResult: LoginResult(event.open); break;
    case SessionEventKind::FirmwareProgress:
        if (FirmwareProgressDialog* progress = Progress()) progress->SetProgress(event.percent);
        break;
    case SessionEventKind::FirmwareRetry:
        if (FirmwareProgressDialog* progress = Progress())
            progress->SetRetry(event.retry.attempt, event.retry.attempts, event.retry.seconds);
        break;
    case SessionEventKind::RouterReplaced:
        if (event.router) ReplaceRow(event.position, *event.router);
        break;
    case SessionEventKind::BusyChanged: ShowBusy(event.busy); break;
    case SessionEventKind::Notice:
        ShowMessageBox(this, QString::fromStdString(event.notice.Text()), IconOf(event.notice.level));
        break;
    case SessionEventKind::ConfigurationWritten:
    case SessionEventKind::LineStatus:
    case SessionEventKind::RequestDone:
    case SessionEventKind::AccountingRead:
    case SessionEventKind::OverviewAnswer:
    case SessionEventKind::OverviewFinished: break;
    }
}

void MainWindow::ShowScanning() {
    scanning_ = true;
    ui_->rescanAction->setEnabled(false);
    ShowScanLoss(0);
    {
        const QSignalBlocker block(ui_->routerList);
        ui_->routerList->clear();
        ui_->routerList->addItem(NoticeLine(MessageId::ScanningLine, false));
    }
    frozen_ = true;
    ui_->routerList->setEnabled(false);
    // The old rows are gone, and with them the selection.
    selectedPosition_ = 0;
}

void MainWindow::ThawList() {
    const QSignalBlocker block(ui_->routerList);
    // The notice lines go; the routers' rows come.
    for (int row = ui_->routerList->count() - 1; row >= 0; --row)
        if (ui_->routerList->item(row)->data(kNoticeLineRole).toBool()) delete ui_->routerList->takeItem(row);
    frozen_ = false;
    ShowNewRows();
}

void MainWindow::PutRow(std::size_t position, const RouterEntry& entry) {
    if (position == 0) return;
    if (rows_.size() < position) rows_.resize(position);
    rows_[position - 1] = RowText(entry);
}

void MainWindow::ShowNewRows() {
    const QSignalBlocker block(ui_->routerList);
    // In list order: a row whose event is still on its way holds back the
    // ones after it.
    for (std::size_t position = static_cast<std::size_t>(ui_->routerList->count()) + 1;
         position <= rows_.size() && rows_[position - 1]; ++position)
        ui_->routerList->addItem(*rows_[position - 1]);
}

void MainWindow::ShowScanLoss(std::uint64_t dropped) {
    // The list gives up its foot to the line while it stands.
    QRect list = listGeometry_;
    if (dropped != 0) {
        ui_->scanLossLine->setText(MessageString(MessageId::ScanDroppedLine, {static_cast<long long>(dropped)}));
        list.setBottom(ui_->scanLossLine->geometry().top() - 2);
    }
    ui_->routerList->setGeometry(list);
    ui_->scanLossLine->setVisible(dropped != 0);
}

void MainWindow::ScanFinished(std::uint64_t dropped) {
    ShowScanLoss(dropped);
    ThawList();
    if (ui_->routerList->count() == 0) {
        const QSignalBlocker block(ui_->routerList);
        ui_->routerList->addItem(NoticeLine(MessageId::NoRoutersLine, true));
    } else if (!loggedIn_ && !Session().ProtocolBusy()) {
        // (While a router is open or being opened the selection belongs to it.)
        ui_->routerList->setEnabled(true);
        ui_->routerList->setFocus();
        SelectCaretRow();
    }
    scanning_ = false;
    ui_->rescanAction->setEnabled(!loggedIn_);
}

void MainWindow::SelectCaretRow() {
    QListWidget* list = ui_->routerList;
    if (list->count() == 0) return;
    int caret = list->currentRow();
    if (caret < 0) caret = 0;
    {
        const QSignalBlocker block(list);
        list->setCurrentRow(caret, QItemSelectionModel::ClearAndSelect);
    }
    OnSelectionChanged();
}

int MainWindow::RowIndex(const QListWidgetItem* item) const {
    if (!item || item->data(kNoticeLineRole).toBool()) return -1;
    // Notice lines never stand beside router rows.
    return ui_->routerList->row(item);
}

void MainWindow::OnSelectionChanged() {
    listUsable_ = !rows_.empty();
    int index = -1;
    if (listUsable_) {
        const QList<QListWidgetItem*> selected = ui_->routerList->selectedItems();
        if (!selected.isEmpty()) index = RowIndex(selected.first());
    }
    selectedPosition_ = static_cast<std::size_t>(index + 1);
    if (index != -1) Session().SelectRouter(selectedPosition_);
    ApplyEnablingRules();
}

const RouterEntry* MainWindow::SelectedRouter() const { return relay_.Session().Routers().At(selectedPosition_); }

void MainWindow::AddRouter(Ipv4Value address) {
    const std::size_t position = Session().AddRouter(address);
    if (position == 0) return;
    // The row shows at once; its event, still on its way, brings the same.
    PutRow(position, *Session().Routers().At(position));
    // The new row replaces "-- Keine Router im Netz gefunden --", and during
    // a scan it shows the rows found so far with it.
    ThawList();
    if (ui_->routerList->count() == 0) return;
    // While a router is open (or being opened) the selection belongs to it.
    if (loggedIn_ || Session().ProtocolBusy()) return;
    ui_->routerList->setEnabled(true);
    ui_->routerList->setFocus();
    SelectCaretRow();
}

// ------------------------------------------------------------ enabling rules

void MainWindow::ApplyEnablingRules() {
    const LoginState& state = Session().State();
    const bool configuration = loggedIn_ && state.hasLists && !state.undefinedProtocols;
    const bool targets = configuration && state.configuration.targets.Count() > 0;
    ui_->loginButton->setEnabled(!loggedIn_ && selectedPosition_ > 0 && listUsable_);
    ui_->logoutButton->setEnabled(loggedIn_);
    ui_->routerButton->setEnabled(loggedIn_);
    ui_->targetsButton->setEnabled(configuration);
    ui_->connectionsButton->setEnabled(targets);
    ui_->accountingButton->setEnabled(targets);
    ui_->overviewButton->setEnabled(!loggedIn_ && listUsable_);
    ui_->routerList->setEnabled(!loggedIn_ && listUsable_);
    ui_->rescanAction->setEnabled(!loggedIn_ && !scanning_);
    SetDefaultButton();
}

QPushButton* MainWindow::DefaultButton() const { return loggedIn_ ? ui_->routerButton : ui_->loginButton; }

void MainWindow::SetDefaultButton() {
    QPushButton* other = loggedIn_ ? ui_->loginButton : ui_->routerButton;
    other->setDefault(false);
    DefaultButton()->setDefault(true);
}

// ------------------------------------------------------------------ commands

void MainWindow::LogIn() {
    if (loggedIn_ || selectedPosition_ == 0) return;
    if (const RouterEntry* router = SelectedRouter(); router != nullptr && router->inLoader) {
        OfferFirmwareToLoader();
        return;
    }
    ui_->overviewButton->setEnabled(false);
    ui_->loginButton->setEnabled(false);
    ui_->routerList->setEnabled(false);
    Session().LogIn(selectedPosition_);
}

void MainWindow::LoginResult(bool open) {
    // The end of a firmware download, or its failure.
    if (!open) {
        if (FirmwareProgressDialog* progress = Progress()) progress->Finish();
    }
    loggedIn_ = open;
    ApplyEnablingRules();
    if (loggedIn_) ui_->routerButton->setFocus();
}

void MainWindow::LogOut() {
    if (!loggedIn_) return;
    Session().LogOut();
    loggedIn_ = false;
    ApplyEnablingRules();
    ui_->routerList->setFocus();
}

void MainWindow::Rescan() {
    if (!Session().Rescan()) return;
    ShowScanning();
    listUsable_ = true;
    ApplyEnablingRules();
}

void MainWindow::ShowSettings() { ShowSettingsDisplay(this, Session().Settings()); }

void MainWindow::AskRouterAddress() {
    std::string address = "0.0.0.0";
    AddRouterDialog dialog(address, this);
    if (runner_.Run(dialog) == QDialog::Accepted) AddRouter(RouterAddressValue(address));
}

void MainWindow::OpenTargets() {
    if (!loggedIn_ || !Session().State().hasLists) return;
    const RouterEntry* router = SelectedRouter();
    ConnectionTargetsDialog dialog(Session(), router ? router->addressText : Session().State().addressText, runner_,
                                   this);
    runner_.Run(dialog);
    // The number of targets may have changed.
    ApplyEnablingRules();
}

void MainWindow::OpenRouterSettings() {
    if (!loggedIn_) return;
    RouterSession& session = Session();
    RouterSettings next{};
    RouterSettingsDialog dialog(session.State().configuration.settings, session.Settings(), session.Access(), next,
                                runner_, this);
    if (runner_.Run(dialog) != QDialog::Accepted) return;
    if (session.ApplyRouterSettings(next) != ApplyOutcome::DownloadStarted) return;
    RunProgress();
}

void MainWindow::RunProgress() {
    // Modal until the download ends or fails; both close it.
    if (!progress_) progress_ = std::make_unique<FirmwareProgressDialog>(this);
    progress_->Start();
    runner_.Run(*progress_);
}

void MainWindow::OfferFirmwareToLoader() {
    RouterSession& session = Session();
    const std::size_t position = selectedPosition_;
    const std::string hardware = SelectedRouter()->hardwareText;
    std::string backup = session.NewestBackup(position);
    RouterConfiguration saved;
    if (!backup.empty()) {
        const ConfigReadResult read = ReadConfigurationBackup(backup, saved);
        if (read.code != kConfigReadOk) {
            ShowMessage(this, MessageId::LoaderBackupUnreadable, MessageIcon::Exclamation,
                        {backup, ReadErrorMessage(read)});
            backup.clear();
        }
    }
    if (backup.empty()) {
        // As before: opened without a log-in, the settings dialog takes the
        // address and number anew, and the download carries no lists.
        if (ShowMessage(this, MessageId::LoaderOfferNoBackup, MessageIcon::Question, {hardware},
                        QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
        session.LogIn(position);
        // That open needs no answer from the router; its event comes later.
        LoginResult(true);
        RunCommand(commands_.routerSettings);
        return;
    }
    if (ShowMessage(this, MessageId::LoaderOffer, MessageIcon::Question, {hardware, backup},
                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    std::string version(TextOf(saved.settings.firmwareVersion));
    const int protocol = saved.settings.dChannel != 0 ? kDChannelDss1 : kDChannel1TR6;
    FirmwareChoiceDialog choice(session.Settings().firmwareDirectory, protocol, version, this);
    if (runner_.Run(choice) != QDialog::Accepted) return;
    RouterSettings next = saved.settings;
    CopyText(next.firmwareVersion, version);
    ui_->overviewButton->setEnabled(false);
    ui_->loginButton->setEnabled(false);
    ui_->routerList->setEnabled(false);
    if (session.LoadIntoLoader(position, next, &saved, backup) != ApplyOutcome::DownloadStarted) {
        ApplyEnablingRules();
        return;
    }
    RunProgress();
}

FirmwareProgressDialog* MainWindow::Progress() const {
    return progress_ && progress_->isVisible() ? progress_.get() : nullptr;
}

void MainWindow::ReplaceRow(std::size_t position, const RouterEntry& entry) {
    PutRow(position, entry);
    QListWidget* list = ui_->routerList;
    const int row = static_cast<int>(position) - 1;
    if (position == 0 || frozen_) return;
    {
        const QSignalBlocker block(list);
        // The row in place, with the text of the router's new identity.
        if (QListWidgetItem* item = list->item(row))
            item->setText(RowText(entry));
        else
            list->insertItem(row, RowText(entry));
        list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    }
    // The log-in result that follows applies the enabling rules.
    selectedPosition_ = position;
    Session().SelectRouter(position);
}

void MainWindow::ShowBusy(bool busy) {
    if (busy == busyShown_) return;
    busyShown_ = busy;
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        grabMouse();
    } else {
        releaseMouse();
        QApplication::restoreOverrideCursor();
    }
}

void MainWindow::AskPassword(RouterSession::PasswordReply reply) {
    // Dropped with the window: the log-in then waits until the program's
    // end frees the router.
    PostToWindow(this, [this, reply = std::move(reply)] {
        std::string password;
        PasswordPromptDialog prompt(password, this);
        if (runner_.Run(prompt) == QDialog::Accepted)
            reply(std::move(password));
        else
            reply(std::nullopt);
    });
}

void MainWindow::RunCommand(const std::function<void(MainWindow&)>& command) {
    if (command) command(*this);
}

// -------------------------------------------------------------------- events

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // Escape logs out; it never closes the window.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        LogOut();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (Session().RouterAtRisk()) {
        // Closing now would abandon the router half-written or in its
        // loader. Every close says so again; the wait is bounded, since the
        // operation ends by itself, stored or failed.
        closeWanted_ = true;
        event->ignore();
        ShowMessage(this, MessageId::CloseWhenRouterSafe, MessageIcon::Exclamation);
        // It may have ended while the message was up (a close posted
        // meanwhile found this one under way and did nothing).
        if (Session().RouterAtRisk()) return;
    }
    closeWanted_ = false;
    event->accept();
    QDialog::closeEvent(event);
}

void MainWindow::CloseWhenRouterSafe() {
    if (!closeWanted_ || Session().RouterAtRisk()) return;
    // Not from inside the event's handling: the windows above it finish theirs first.
    PostToWindow(this, [this] {
        if (closeWanted_ && !Session().RouterAtRisk()) close();
    });
}

void MainWindow::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !isActiveWindow()) return;
    SetDefaultButton();
    // Back from another window: the default button takes a focus that has
    // nowhere useful to go.
    const QWidget* focus = focusWidget();
    QPushButton* button = DefaultButton();
    if ((!focus || !focus->isEnabled()) && button->isEnabled()) button->setFocus();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->logoButton && event->type() == QEvent::MouseButtonDblClick) {
        ShowAboutBox(runner_, this);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace kaldex

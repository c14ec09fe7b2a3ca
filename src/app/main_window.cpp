#include "app/main_window.h"

#include <QKeyEvent>
#include <QLayout>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>

#include "app/about.h"
#include "app/help.h"
#include "app/list_tab_stops.h"
#include "app/message_box.h"
#include "app/settings_display.h"
#include "dialogs/add_router_dialog.h"
#include "ui_main_window.h"

namespace kaldex {

namespace {

constexpr int kSearchingLine = 41100;
constexpr int kNoRoutersLine = 41101;
// Marks the scan line, which stands in for the rows while a scan runs.
constexpr int kScanLineRole = Qt::UserRole + 1;

}  // namespace

MainWindow::MainWindow(LoginFlow& flow, Commands commands, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::MainWindow>()), flow_(flow), commands_(std::move(commands)) {
    ui_->setupUi(this);
    layout()->setMenuBar(ui_->menuBar);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    // A fixed frame with the system menu and Minimize, but no Maximize.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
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
    SetHelpTopic(this, QString::fromLatin1(help_topic::kMainWindow));

    connect(ui_->routerList, &QListWidget::itemSelectionChanged, this, &MainWindow::OnSelectionChanged);
    connect(ui_->routerList, &QListWidget::itemDoubleClicked, this, [this] { LogIn(); });
    connect(ui_->loginButton, &QPushButton::clicked, this, &MainWindow::LogIn);
    connect(ui_->logoutButton, &QPushButton::clicked, this, &MainWindow::LogOut);
    connect(ui_->routerButton, &QPushButton::clicked, this,
            [this] { RunCommand(commands_.routerSettings); });
    connect(ui_->targetsButton, &QPushButton::clicked, this, [this] {
        RunCommand(commands_.targets);
        // The number of targets may have changed.
        ApplyEnablingRules();
    });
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
    connect(ui_->aboutAction, &QAction::triggered, this, [this] { ShowAboutBox(this); });

    ApplyEnablingRules();
    flow_.SetView(this);
}

MainWindow::~MainWindow() { flow_.SetView(nullptr); }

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
    listUsable_ = flow_.StartScan();
}

// ------------------------------------------------------------------ the list

void MainWindow::ShowScanning() {
    scanning_ = true;
    ui_->rescanAction->setEnabled(false);
    {
        const QSignalBlocker block(ui_->routerList);
        ui_->routerList->clear();
        auto* line = new QListWidgetItem(MessageString(kSearchingLine));
        line->setData(kScanLineRole, true);
        line->setFlags(Qt::ItemIsEnabled);  // a notice, not a router: not selectable
        ui_->routerList->addItem(line);
    }
    frozen_ = true;
    ui_->routerList->setEnabled(false);
    // The old rows are gone, and with them the selection.
    selectedPosition_ = 0;
}

void MainWindow::ThawList() {
    if (!frozen_) return;
    frozen_ = false;
    const QSignalBlocker block(ui_->routerList);
    for (int row = ui_->routerList->count() - 1; row >= 0; --row) {
        QListWidgetItem* item = ui_->routerList->item(row);
        if (item->data(kScanLineRole).toBool())
            delete ui_->routerList->takeItem(row);
        else
            item->setHidden(false);
    }
}

bool MainWindow::HasRowStartingWith(const QString& text) const {
    for (int row = 0; row < ui_->routerList->count(); ++row) {
        const QListWidgetItem* item = ui_->routerList->item(row);
        if (item->data(kScanLineRole).toBool()) continue;
        if (item->text().startsWith(text, Qt::CaseInsensitive)) return true;
    }
    return false;
}

void MainWindow::AppendRow(const QString& text) {
    const QSignalBlocker block(ui_->routerList);
    auto* item = new QListWidgetItem(text);
    ui_->routerList->addItem(item);
    item->setHidden(frozen_);
}

void MainWindow::ScanFinished() {
    ThawList();
    if (ui_->routerList->count() == 0) {
        const QSignalBlocker block(ui_->routerList);
        ui_->routerList->addItem(MessageString(kNoRoutersLine));
    } else if (!loggedIn_ && flow_.Core().State() == ProtocolState::Idle) {
        // (While a router is open or being opened the selection belongs to it.)
        ui_->routerList->setEnabled(true);
        ui_->routerList->setFocus();
        SelectCaretRow();
    }
    scanning_ = false;
    ui_->rescanAction->setEnabled(!loggedIn_);
}

void MainWindow::RemoveNoRoutersLine() {
    const QString line = MessageString(kNoRoutersLine);
    for (int row = 0; row < ui_->routerList->count(); ++row) {
        if (ui_->routerList->item(row)->text() == line) {
            const QSignalBlocker block(ui_->routerList);
            ui_->routerList->clear();
            return;
        }
    }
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
    if (!item || item->data(kScanLineRole).toBool()) return -1;
    int index = ui_->routerList->row(item);
    // The scan line stands first while the list is frozen.
    for (int row = 0; row < ui_->routerList->count() && row < index; ++row)
        if (ui_->routerList->item(row)->data(kScanLineRole).toBool()) --index;
    return index;
}

void MainWindow::OnSelectionChanged() {
    listUsable_ = !flow_.Routers().Empty();
    int index = -1;
    if (listUsable_) {
        const QList<QListWidgetItem*> selected = ui_->routerList->selectedItems();
        if (!selected.isEmpty()) index = RowIndex(selected.first());
    }
    selectedPosition_ = static_cast<std::size_t>(index + 1);
    if (index != -1) flow_.SelectRouter(selectedPosition_);
    ApplyEnablingRules();
}

const RouterEntry* MainWindow::SelectedRouter() const { return flow_.Routers().At(selectedPosition_); }

void MainWindow::AddRouter(Ipv4Value address) {
    if (address == 0) return;
    // Always dotted, whatever the name resolution.
    const std::string dotted = FormatDotted(address);
    const QString row = RouterRowText(kManualHardwareText, dotted, false);
    if (HasRowStartingWith(row)) return;
    RemoveNoRoutersLine();
    RouterEntry entry;
    entry.addressText = dotted;
    entry.hardwareText = kManualHardwareText;
    flow_.Routers().Append(std::move(entry));
    AppendRow(row);
    ThawList();
    if (ui_->routerList->count() == 0) return;
    // While a router is open (or being opened) the selection belongs to it.
    if (loggedIn_ || flow_.Core().State() != ProtocolState::Idle) return;
    ui_->routerList->setEnabled(true);
    ui_->routerList->setFocus();
    SelectCaretRow();
}

// ------------------------------------------------------------ enabling rules

void MainWindow::ApplyEnablingRules() {
    const LoginState& state = flow_.State();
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

QPushButton* MainWindow::DefaultButton() const {
    return loggedIn_ ? ui_->routerButton : ui_->loginButton;
}

void MainWindow::SetDefaultButton() {
    QPushButton* other = loggedIn_ ? ui_->loginButton : ui_->routerButton;
    other->setDefault(false);
    DefaultButton()->setDefault(true);
}

// ------------------------------------------------------------------ commands

void MainWindow::LogIn() {
    if (loggedIn_ || selectedPosition_ == 0) return;
    ui_->overviewButton->setEnabled(false);
    ui_->loginButton->setEnabled(false);
    ui_->routerList->setEnabled(false);
    flow_.LogIn(selectedPosition_);
}

void MainWindow::LoginResult(int result) {
    loggedIn_ = result == 0;
    ApplyEnablingRules();
    if (loggedIn_) ui_->routerButton->setFocus();
}

void MainWindow::LogOut() {
    if (!loggedIn_) return;
    flow_.LogOut();
    loggedIn_ = false;
    ApplyEnablingRules();
    ui_->routerList->setFocus();
}

void MainWindow::Rescan() {
    if (!flow_.Rescan()) return;
    listUsable_ = true;
    ApplyEnablingRules();
}

void MainWindow::ShowSettings() { ShowSettingsDisplay(this, flow_.Settings()); }

void MainWindow::AskRouterAddress() {
    AddRouterDialog dialog(this);
    if (dialog.exec() == QDialog::Accepted) AddRouter(dialog.Address());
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
        ShowAboutBox(this);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace kaldex

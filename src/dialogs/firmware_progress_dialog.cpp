/*
 * Shows the firmware download's progress in a modal window the user cannot close. Start,
 * SetProgress and SetRetry rewrite the message line and move the bar; only Finish closes the
 * window. finishing_ is set just around done(), so reject() and closeEvent() let the window go
 * only during that call. At any other time close requests are ignored, and Enter and Escape beep
 * and are counted.
 */
#include "dialogs/firmware_progress_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QStyle>

#include "session/settings_apply.h"
#include "ui_firmware_progress_dialog.h"
#include "widgets/list_tab_stops.h"
#include "widgets/message_box.h"

namespace kaldex {

namespace {

// The window's size in dialog units.
constexpr int kWidthUnits = 215;
constexpr int kHeightUnits = 64;

}  // namespace

FirmwareProgressDialog::FirmwareProgressDialog(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::FirmwareProgressDialog>()) {
    ui_->setupUi(this);
    // A pop-up without a title bar, and so without a close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    ui_->iconLabel->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this).pixmap(iconSize));
    // Dialog units become pixels: the width uses a quarter of the base width, the height an eighth
    // of the font height. With a base width of 8 px, 215 units give 215 × 8 / 4 = 430 px.
    setMinimumSize(kWidthUnits * DialogBaseWidth(font()) / 4, kHeightUnits * fontMetrics().height() / 8);
    Start();
}

FirmwareProgressDialog::~FirmwareProgressDialog() = default;

void FirmwareProgressDialog::Start() {
    ui_->messageLine->setText(MessageString(MessageId::FirmwareStarting));
    ui_->progressBar->setPosition(0);
}

void FirmwareProgressDialog::SetProgress(int percent) {
    ui_->messageLine->setText(QString::fromStdString(FirmwareProgressText(percent)));
    ui_->progressBar->setPosition(percent);
}

void FirmwareProgressDialog::SetRetry(int attempt, int attempts, int seconds) {
    FirmwareRetry retry;
    retry.attempt = attempt;
    retry.attempts = attempts;
    retry.seconds = seconds;
    ui_->messageLine->setText(QString::fromStdString(FirmwareRetryText(retry)));
    ui_->progressBar->setPosition(0);
}

void FirmwareProgressDialog::Finish() {
    finishing_ = true;
    // finishing_ is true only while done() runs, so the close paths guarded by it pass here and
    // nowhere else.
    done(QDialog::Accepted);
    finishing_ = false;
}

QString FirmwareProgressDialog::Text() const { return ui_->messageLine->text(); }

int FirmwareProgressDialog::Position() const { return ui_->progressBar->position(); }

void FirmwareProgressDialog::reject() {
    // Outside Finish the request is dropped, so no call of reject, from a button or otherwise,
    // closes the window.
    if (finishing_) QDialog::reject();
}

void FirmwareProgressDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The event is accepted and not passed to QDialog, which would otherwise accept on Return
        // through the default button or reject on Escape.
        ++beeps_;
        QApplication::beep();
        event->accept();
        return;
    default: QDialog::keyPressEvent(event);
    }
}

void FirmwareProgressDialog::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window open on the system's close request.
    if (finishing_)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

}  // namespace kaldex

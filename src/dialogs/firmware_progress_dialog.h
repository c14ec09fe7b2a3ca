#pragma once
// The firmware download's progress window: untitled and modal, with the
// information icon, the current step, the progress bar and an "Abbrechen"
// that is always dead (a download cannot be stopped halfway). Enter and
// Escape only beep; the window closes when the program closes it, at the
// end of the download or on its failure.

#include <QDialog>

#include <memory>

namespace Ui {
class FirmwareProgressDialog;
}

namespace kaldex {

// Object names: "iconLabel", "messageLine", "progressBar", "cancelButton".
class FirmwareProgressDialog final : public QDialog {
    Q_OBJECT

public:
    explicit FirmwareProgressDialog(QWidget* parent = nullptr);
    ~FirmwareProgressDialog() override;

    // "Beginne den Firmware-Download." and an empty bar.
    void Start();
    // The line for the percentage, and the bar moved to it.
    void SetProgress(int percent);
    // The download starts its transfer again: the attempt and the time so
    // far, the bar back at the start.
    void SetRetry(int attempt, int attempts, int seconds);
    // Closes the window (the only way it closes).
    void Finish();

    QString Text() const;
    int Position() const;
    // Times Enter or Escape sounded the beep.
    int Beeps() const { return beeps_; }

public slots:
    // Escape, the close request of the system: the window stays.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::FirmwareProgressDialog> ui_;
    bool finishing_ = false;
    int beeps_ = 0;
};

}  // namespace kaldex

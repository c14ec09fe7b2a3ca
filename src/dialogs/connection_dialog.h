#pragma once
// Placeholder: stands in until the real dialog lands.
#include <QDialog>
#include <cstdint>
#include "config/records.h"
namespace kaldex {
class ConnectionDialog : public QDialog {
public:
    enum class Mode { Add, Edit };
    ConnectionDialog(ConnectionTarget& target, Mode mode, std::uint8_t lineType, QWidget* parent = nullptr)
        : QDialog(parent), target_(target), mode_(mode) { (void)lineType; setObjectName("ConnectionDialog"); }
    void accept() override {
        if (mode_ == Mode::Add) { CopyTextStub(); target_.addDefaultRoute = 1; }
        QDialog::accept();
    }
private:
    void CopyTextStub();
    ConnectionTarget& target_;
    Mode mode_;
};
}

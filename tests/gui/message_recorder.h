#pragma once
// Records every message box instead of showing it, and answers OK.

#include <vector>

#include "widgets/message_box.h"

namespace kaldex::test {

class MessageRecorder {
public:
    MessageRecorder() {
        previous_ = SetMessageBoxHook([this](const MessageBoxCall& call) {
            calls.push_back(call);
            return QMessageBox::Ok;
        });
    }
    ~MessageRecorder() { SetMessageBoxHook(previous_); }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    std::vector<MessageBoxCall> calls;

private:
    MessageBoxHook previous_;
};

}  // namespace kaldex::test

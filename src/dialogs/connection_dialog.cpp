#include "dialogs/connection_dialog.h"
#include "config/text.h"
namespace kaldex {
void ConnectionDialog::CopyTextStub() { CopyText(target_.hostName, "0.0.0.1"); CopyText(target_.phoneNumber, "0191011"); }
}

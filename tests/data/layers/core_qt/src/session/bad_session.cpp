// The core sees no Qt.
#include <QString>

// kaldexctl links no Qt.
#include <QtCore/QObject>

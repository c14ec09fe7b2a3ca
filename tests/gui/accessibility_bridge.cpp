// A screen reader's end of Qt's accessibility for the GUI tests: a bridge,
// linked in as a static plugin, that records the updates the widgets send.
// Qt hands every update to the platform's bridges whether or not a screen
// reader is active; its update handler would only see them while one is.
#define QT_STATICPLUGIN

#include <QAccessible>
#include <QAccessibleBridge>
#include <QAccessibleBridgePlugin>
#include <QtPlugin>

#include "gui/accessible_tree.h"

namespace kaldex::test {

std::vector<AccessibilityUpdates::Update>& AccessibilityUpdates::Sent() {
    static std::vector<Update> sent;
    return sent;
}

bool& AccessibilityUpdates::Recording() {
    static bool recording = false;
    return recording;
}

namespace {

class RecordingBridge : public QAccessibleBridge {
public:
    void setRootObject(QAccessibleInterface*) override {}
    void notifyAccessibilityUpdate(QAccessibleEvent* event) override {
        if (AccessibilityUpdates::Recording()) AccessibilityUpdates::Sent().push_back({event->object(), event->type()});
    }
};

}  // namespace
}  // namespace kaldex::test

class KaldexTestAccessibilityBridge : public QAccessibleBridgePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QAccessibleBridgeFactoryInterface" FILE "accessibility_bridge.json")

public:
    // Qt never deletes a bridge; one for the whole run, kept where the leak
    // checker sees it.
    QAccessibleBridge* create(const QString&) override {
        static kaldex::test::RecordingBridge* const bridge = new kaldex::test::RecordingBridge;
        return bridge;
    }
};

Q_IMPORT_PLUGIN(KaldexTestAccessibilityBridge)

#include "accessibility_bridge.moc"

#pragma once
// What a screen reader finds: a widget's node reached from its window
// through the accessibility tree, and the updates sent while a test runs.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QWidget>

#include <initializer_list>
#include <string>
#include <vector>

namespace kaldex::test {

struct AccessibleNode {
    bool inTree = false;
    QAccessible::Role role = QAccessible::NoRole;
    QString name, description;
};

// The node of `object` among the descendants of `window`'s node, as a
// screen reader walks down to it.
inline AccessibleNode NodeOf(QWidget& window, const QObject* object) {
    std::vector<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(&window)};
    while (!pending.empty()) {
        QAccessibleInterface* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        if (node->object() == object)
            return {true, node->role(), node->text(QAccessible::Name), node->text(QAccessible::Description)};
        for (int i = 0; i < node->childCount(); ++i) pending.push_back(node->child(i));
    }
    return {};
}

// One field as a screen reader reads it.
struct ReadAs {
    const char* objectName;
    QString name, description;
};

// Every field of the table is static text in `window`'s tree and reads so.
inline void ExpectScreenReaderReads(QWidget& window, std::initializer_list<ReadAs> fields) {
    for (const ReadAs& field : fields) {
        const QObject* object = window.findChild<QObject*>(QString::fromLatin1(field.objectName));
        ASSERT_NE(object, nullptr) << field.objectName;
        const AccessibleNode node = NodeOf(window, object);
        EXPECT_TRUE(node.inTree) << field.objectName;
        EXPECT_EQ(node.role, QAccessible::StaticText) << field.objectName;
        EXPECT_EQ(node.name.toStdString(), field.name.toStdString()) << field.objectName;
        EXPECT_EQ(node.description.toStdString(), field.description.toStdString()) << field.objectName;
    }
}

// The accessibility updates sent while it lives, as a screen reader's bridge
// receives them (accessibility_bridge.cpp).
class AccessibilityUpdates {
public:
    struct Update {
        const QObject* object;
        QAccessible::Event type;
    };
    AccessibilityUpdates() {
        Sent().clear();
        Recording() = true;
    }
    ~AccessibilityUpdates() {
        Recording() = false;
        Sent().clear();
    }
    AccessibilityUpdates(const AccessibilityUpdates&) = delete;
    AccessibilityUpdates& operator=(const AccessibilityUpdates&) = delete;

    // How many updates of this type were sent for the object.
    int Count(const QObject* object, QAccessible::Event type) const {
        int count = 0;
        for (const Update& u : Sent()) count += u.object == object && u.type == type;
        return count;
    }

    static std::vector<Update>& Sent();
    static bool& Recording();
};

}  // namespace kaldex::test

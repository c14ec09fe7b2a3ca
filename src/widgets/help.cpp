/*
 * Shows help pages from the compiled-in resources in one viewer window and turns F1 presses into
 * topic requests. HelpViewer is a process-wide singleton holding a QPointer to that window, which
 * is built on the first request as a separate window owned by the requesting window and handed
 * down to the owner's owner when the owner hides. ContextHelpFilter sits on the application and
 * finds the nearest widget carrying a topic set by SetHelpTopic.
 */
#include "widgets/help.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "widgets/logo.h"
#include "widgets/message_box.h"

// The resources live in a static library: pull them in by name.
static void InitialiseKaldexResources() { Q_INIT_RESOURCE(kaldex); }

namespace kaldex {

namespace {

constexpr char kTopicProperty[] = "kaldexHelpTopic";

QString PagePath(const QString& topic) { return QStringLiteral(":/help/%1.html").arg(topic); }

void EnsureResources() {
    // Q_INIT_RESOURCE registers the resources; the flag makes later calls no-ops, and both Show
    // and HasHelpTopic pass through here before reading ":/help".
    static bool done = false;
    if (!done) {
        InitialiseKaldexResources();
        done = true;
    }
}

// The viewer window; it belongs to the window that asked for it last, so
// that a modal dialog does not block it, and moves down to that window's
// owner when the window goes away.
class HelpViewer final : public QObject {
public:
    static HelpViewer& Instance() {
        static HelpViewer* viewer = new HelpViewer;  // lives for the process
        return *viewer;
    }

    void Show(QWidget* requester, const QString& topic) {
        EnsureResources();
        QWidget* owner = requester != nullptr ? requester->window() : nullptr;
        // A request from within the viewer keeps its present owner.
        if (!window_.isNull() && owner == window_.data()) owner = window_->parentWidget();
        // A viewer closed by the user is deleted through WA_DeleteOnClose and leaves window_ null,
        // so the next request builds a fresh one.
        if (window_.isNull())
            Create(owner);
        else if (window_->parentWidget() != owner)
            MoveTo(owner);
        const QString page = HasHelpTopic(topic) ? topic : QString::fromLatin1(help_topic::kContents);
        // Scheme and resource path join into a URL such as qrc:/help/index.html.
        browser_->setSource(QUrl(QStringLiteral("qrc") + PagePath(page)));
        window_->show();
        window_->raise();
        window_->activateWindow();
    }

    void Close() {
        if (window_.isNull()) return;
        delete window_.data();
        browser_ = nullptr;
    }

    // window_ is checked rather than browser_, because a user closing the window deletes it, and
    // the browser with it, without clearing browser_.
    QTextBrowser* Browser() const { return window_.isNull() ? nullptr : browser_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only the current owner's Hide counts; owners of deleted viewers may still carry this
        // filter, which the null check on window_ covers. The viewer moves to the owner's parent
        // window, so it survives a closing dialog, and returning false lets the Hide reach the
        // owner as usual.
        if (event->type() == QEvent::Hide && !window_.isNull() && watched == window_->parentWidget()) {
            QWidget* owner = static_cast<QWidget*>(watched)->parentWidget();
            MoveTo(owner != nullptr ? owner->window() : nullptr);
        }
        return false;
    }

private:
    void Create(QWidget* owner) {
        // Qt::Window makes a top-level window that still belongs to owner; with a null owner it is
        // a free window.
        window_ = new QWidget(owner, Qt::Window);
        window_->setObjectName(QStringLiteral("helpWindow"));
        window_->setAttribute(Qt::WA_DeleteOnClose);
        window_->setWindowTitle(MessageString(MessageId::HelpTitle));
        window_->setWindowIcon(KaldexIcon());
        browser_ = new QTextBrowser(window_);
        browser_->setObjectName(QStringLiteral("helpBrowser"));
        browser_->setOpenExternalLinks(false);
        browser_->setSearchPaths({QStringLiteral(":/help")});
        auto* layout = new QVBoxLayout(window_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(browser_);
        window_->resize(560, 520);
        Watch(owner);
    }

    void MoveTo(QWidget* owner) {
        if (window_.isNull() || window_->parentWidget() == owner) return;
        const bool visible = window_->isVisible();
        const QRect geometry = window_->geometry();
        if (QWidget* previous = window_->parentWidget()) previous->removeEventFilter(this);
        // setParent hides a widget, so visibility and geometry are saved above and restored here;
        // the old owner's filter is removed first so its later Hide no longer moves the viewer.
        window_->setParent(owner, Qt::Window);
        window_->setGeometry(geometry);
        Watch(owner);
        if (visible) window_->show();
    }

    void Watch(QWidget* owner) {
        if (owner != nullptr) owner->installEventFilter(this);
    }

    QPointer<QWidget> window_;
    QTextBrowser* browser_ = nullptr;
};

// F1 in a window with a topic (or below one) opens that topic; F1 in a menu
// asks about a single command and is ignored.
class ContextHelpFilter final : public QObject {
public:
    static void Install() {
        static ContextHelpFilter* filter = nullptr;
        // One filter on the application object sees key presses for every widget; without a
        // QApplication there is nothing to install on.
        if (filter != nullptr || qApp == nullptr) return;
        filter = new ContextHelpFilter;
        qApp->installEventFilter(filter);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier) return false;
        auto* widget = static_cast<QWidget*>(watched);
        // Returning true swallows F1 in menus and menu bars, so it reaches neither the menu nor a
        // topic.
        if (qobject_cast<QMenu*>(widget->window()) != nullptr || qobject_cast<QMenuBar*>(widget) != nullptr)
            return true;
        // parentWidget crosses from a dialog to the window that owns it, so a dialog without a
        // topic falls back to its owner's; with no topic anywhere, false lets F1 through.
        for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
            const QVariant topic = w->property(kTopicProperty);
            if (topic.isValid()) {
                ShowHelpTopic(widget, topic.toString());
                return true;
            }
        }
        return false;
    }
};

}  // namespace

void ShowHelpContents(QWidget* parent) {
    HelpViewer::Instance().Show(parent, QString::fromLatin1(help_topic::kContents));
}

void ShowHelpTopic(QWidget* parent, const QString& topic) { HelpViewer::Instance().Show(parent, topic); }

void CloseHelp() { HelpViewer::Instance().Close(); }

void SetHelpTopic(QWidget* window, const QString& topic) {
    if (window == nullptr) return;
    window->setProperty(kTopicProperty, topic);
    ContextHelpFilter::Install();
}

QTextBrowser* HelpBrowser() { return HelpViewer::Instance().Browser(); }

bool HasHelpTopic(const QString& topic) {
    EnsureResources();
    // An empty topic is refused before any lookup is made.
    return !topic.isEmpty() && QFile::exists(PagePath(topic));
}

}  // namespace kaldex

/*
 * Draws tab-separated rows of a QListWidget in aligned columns and derives the column stops from
 * heading widgets. Stops are kept in dialog units, a quarter of DialogBaseWidth each, and turned
 * into pixels in the list's font when drawn. Install stores the stops as a list property and puts
 * a TabStopDelegate on the list; while that delegate's dialog and headings exist it recomputes the
 * stops from their present positions on every paint and size hint, else it uses the fixed ones.
 */
#include "widgets/list_tab_stops.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLayout>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyledItemDelegate>

#include <vector>

namespace kaldex {

namespace {

constexpr char kStopsProperty[] = "kaldexTabStops";
constexpr int kDefaultTabStop = 32;  // dialog units, when no stop is set

// Rounds to nearest: 32 units with base 7 give (224 + 2) / 4 = 56 pixels.
int ScaleDialogUnits(int units, int base) { return (units * base + 2) / 4; }

// The first stop past x (pixels from the text start). One stop, or none,
// is an interval; past the last of several stops a tab is one blank.
int NextTabStop(const QList<int>& stops, int base, int x, int blank) {
    if (stops.size() <= 1) {
        const int interval = ScaleDialogUnits(stops.isEmpty() ? kDefaultTabStop : stops.first(), base);
        // A zero interval would divide by zero below, so the tab becomes a blank.
        if (interval <= 0) return x + blank;
        // Strictly past x: with an interval of 56, x = 60 gives 112 and x = 56 also gives 112, so
        // a column ending on a stop still moves on.
        return (x / interval + 1) * interval;
    }
    for (int stop : stops) {
        const int pixel = ScaleDialogUnits(stop, base);
        // With stops {40, 80} and base 6 the pixels are 60 and 120; x = 70 gives 120, x = 130
        // gives 130 plus one blank.
        if (pixel > x) return pixel;
    }
    return x + blank;
}

// A dialog that has not been shown yet has not placed its children: run its
// layouts from the top down so the headings sit where they will be drawn.
void PlaceChildren(QWidget* dialog, QWidget* heading) {
    if (dialog->isVisible()) return;
    std::vector<QWidget*> chain;
    // Collects from the heading's parent up to the dialog; the walk runs on to the top if dialog
    // is not an ancestor.
    for (QWidget* w = heading->parentWidget(); w != nullptr; w = w->parentWidget()) {
        chain.push_back(w);
        if (w == dialog) break;
    }
    // Top down, because a parent's layout sets the sizes that the children's own layouts then
    // divide.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        (*it)->ensurePolished();
        if (QLayout* layout = (*it)->layout()) layout->activate();
    }
}

int LeftEdgeIn(QWidget* dialog, QWidget* heading) {
    // mapTo only maps toward an ancestor; other headings are compared through screen coordinates.
    if (dialog->isAncestorOf(heading)) return heading->mapTo(dialog, QPoint(0, 0)).x();
    return heading->mapToGlobal(QPoint(0, 0)).x() - dialog->mapToGlobal(QPoint(0, 0)).x();
}

QList<int> Compute(QWidget* dialog, const std::vector<QWidget*>& headings) {
    QList<int> stops;
    if (dialog == nullptr) return stops;
    const int base = DialogBaseWidth(dialog->font());
    bool haveFirst = false;
    int first = 0;
    for (QWidget* heading : headings) {
        if (heading == nullptr) continue;
        PlaceChildren(dialog, heading);
        const int left = LeftEdgeIn(dialog, heading);
        if (!haveFirst) {
            first = left;
            haveFirst = true;
            continue;
        }
        // Rounded to nearest: base 6 and left edges 10, 70, 130 give (60 × 4 + 3) / 6 = 40 and
        // (120 × 4 + 3) / 6 = 80. The first heading only sets the origin, so a single heading
        // yields no stops.
        stops.append(((left - first) * 4 + base / 2) / base);
    }
    return stops;
}

// Draws a row's columns from the tab stops; the row stays one plain text.
class TabStopDelegate final : public QStyledItemDelegate {
public:
    TabStopDelegate(QListWidget* list, QWidget* dialog, std::vector<QWidget*> headings, QList<int> stops)
        : QStyledItemDelegate(list), list_(list), dialog_(dialog), fixed_(std::move(stops)) {
        // QPointer entries turn null when a heading is deleted, and Compute skips them.
        for (QWidget* heading : headings) headings_.emplace_back(heading);
    }

    // From the headings while they exist (they may have moved since), else fixed.
    QList<int> Stops() const {
        if (dialog_.isNull() || headings_.empty()) return fixed_;
        std::vector<QWidget*> alive;
        for (const QPointer<QWidget>& heading : headings_) alive.push_back(heading.data());
        return Compute(dialog_, alive);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        // The style draws background, selection and focus with the text cleared; the columns are
        // drawn by hand below.
        opt.text.clear();
        const QWidget* widget = opt.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        const QRect area = TextArea(opt, style);
        const QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(
            group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
        const QFontMetrics metrics(opt.font);
        const QStringList columns = text.split(u'\t');
        const QList<int> starts = ColumnStarts(columns, metrics);
        for (qsizetype i = 0; i < columns.size(); ++i) {
            const int x = area.left() + starts[i];
            // Columns starting past the right edge are skipped; the last visible one is clipped by
            // its rect.
            if (x > area.right()) break;
            painter->drawText(QRect(x, area.top(), area.right() - x + 1, area.height()),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, columns[i]);
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QFontMetrics metrics(opt.font);
        const QStringList columns = opt.text.split(u'\t');
        const QList<int> starts = ColumnStarts(columns, metrics);
        const int margin = TextMargin(opt.widget);
        // split always yields at least one element, even for empty text, so last() is defined; the
        // width ends at the last column's end plus a margin on each side.
        size.setWidth(starts.last() + metrics.horizontalAdvance(columns.last()) + 2 * margin);
        return size;
    }

private:
    static int TextMargin(const QWidget* widget) {
        const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    }

    static QRect TextArea(const QStyleOptionViewItem& opt, const QStyle*) {
        const int margin = TextMargin(opt.widget);
        return opt.rect.adjusted(margin, 0, -margin, 0);
    }

    // x of each column from the start of the text: a tab moves to the first
    // stop past the end of the text before it.
    QList<int> ColumnStarts(const QStringList& columns, const QFontMetrics& metrics) const {
        const int base = DialogBaseWidth(list_->font());
        const QList<int> stops = ListTabStops(list_);
        QList<int> starts;
        int x = 0;
        for (qsizetype i = 0; i < columns.size(); ++i) {
            // Example: one stop of 56 pixels and columns "a" (7 pixels wide) and "bb" give starts
            // 0 and 56.
            if (i > 0) x = NextTabStop(stops, base, x, metrics.horizontalAdvance(u' '));
            starts.append(x);
            x += metrics.horizontalAdvance(columns[i]);
        }
        return starts;
    }

    QListWidget* list_;
    QPointer<QWidget> dialog_;
    std::vector<QPointer<QWidget>> headings_;
    QList<int> fixed_;
};

void Install(QListWidget* list, QWidget* dialog, std::vector<QWidget*> headings, QList<int> stops) {
    if (list == nullptr) return;
    // The property keeps the stops for ListTabStops when another delegate later replaces this one.
    list->setProperty(kStopsProperty, QVariant::fromValue(stops));
    QAbstractItemDelegate* previous = list->itemDelegate();
    list->setItemDelegate(new TabStopDelegate(list, dialog, std::move(headings), std::move(stops)));
    // Only a delegate made here is deleted; any other belongs to whoever set it.
    if (dynamic_cast<TabStopDelegate*>(previous) != nullptr) previous->deleteLater();
    list->viewport()->update();
}

}  // namespace

int DialogBaseWidth(const QFont& font) {
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const QFontMetrics metrics(font);
    // The 52 letters over 26 give twice the average width, and adding 1 and halving rounds it: 364
    // pixels give 14, then 7.
    const int base = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    // At least 1, because Compute divides by base.
    return base > 0 ? base : 1;
}

QList<int> HeadingTabStops(QWidget* dialog, std::initializer_list<QWidget*> headings) {
    return Compute(dialog, std::vector<QWidget*>(headings));
}

void SetListTabStops(QListWidget* list, QWidget* dialog, std::initializer_list<QWidget*> headings) {
    std::vector<QWidget*> found;
    for (QWidget* heading : headings)
        if (heading != nullptr) found.push_back(heading);
    Install(list, dialog, found, Compute(dialog, found));
}

void SetListTabStopValues(QListWidget* list, const QList<int>& stops) { Install(list, nullptr, {}, stops); }

QList<int> ListTabStops(const QListWidget* list) {
    if (list == nullptr) return {};
    if (const auto* delegate = dynamic_cast<const TabStopDelegate*>(list->itemDelegate())) return delegate->Stops();
    // A list that never had stops yields an empty list from the missing property.
    return list->property(kStopsProperty).value<QList<int>>();
}

QList<int> ListTabStopPixels(const QListWidget* list, int upToWidth) {
    QList<int> pixels;
    if (list == nullptr) return pixels;
    const int base = DialogBaseWidth(list->font());
    const QList<int> stops = ListTabStops(list);
    // Several stops do not repeat: only those within upToWidth are listed.
    if (stops.size() > 1) {
        for (int stop : stops)
            if (ScaleDialogUnits(stop, base) <= upToWidth) pixels.append(ScaleDialogUnits(stop, base));
        return pixels;
    }
    // One stop or none repeats: an interval of 56 and upToWidth 200 give 56, 112, 168.
    for (int x = 0;;) {
        const int next = NextTabStop(stops, base, x, 1);
        if (next > upToWidth || next <= x) break;
        pixels.append(next);
        x = next;
    }
    return pixels;
}

}  // namespace kaldex

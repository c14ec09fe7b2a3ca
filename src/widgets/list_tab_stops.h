#pragma once
// Column lists: rows are plain texts with tab characters between the
// columns; a delegate draws each column from a tab stop, and the stops come
// from the positions of the column headings above the list.

#include <QList>

#include <initializer_list>

class QFont;
class QListWidget;
class QWidget;

namespace kaldex {

// Pixel width of 4 horizontal dialog units for a font: its average
// character width, measured over the 52 letters.
int DialogBaseWidth(const QFont& font);

// The stops in dialog units, one per heading after the first: (distance of
// its left edge from the first heading's × 4 + base / 2) / base. Headings
// that do not exist (nullptr) are skipped.
QList<int> HeadingTabStops(QWidget* dialog, std::initializer_list<QWidget*> headings);

// Sets those stops on the list and installs the drawing delegate. The
// headings are remembered, so the stops follow when the layout moves them
// later (a dialog not yet shown has no final positions).
void SetListTabStops(QListWidget* list, QWidget* dialog, std::initializer_list<QWidget*> headings);

// Sets stops (dialog units) directly and installs the delegate.
void SetListTabStopValues(QListWidget* list, const QList<int>& stops);

// The stops in effect on the list, in dialog units (empty if none).
QList<int> ListTabStops(const QListWidget* list);

// Pixel offsets of the stops from the start of a row's text, in the list's
// font, up to a width. One stop repeats at every multiple of itself; with
// none, every 32 dialog units; past the last of several, a tab is a blank.
QList<int> ListTabStopPixels(const QListWidget* list, int upToWidth);

}  // namespace kaldex

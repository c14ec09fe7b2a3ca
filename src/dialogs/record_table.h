#pragma once
// What the filter and routing table dialogs share: a list box with one row
// per record, "Ö&ffnen", "&Hinzufügen" and "&Löschen", and a row limit. The
// records are edited in place; each dialog supplies the row text and the
// entry dialog that edits one record.

#include <QListWidget>
#include <QObject>
#include <QPushButton>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

#include "config/record_list.h"
#include "transport/memory.h"

namespace kaldex {

struct RecordTableControls {
    QListWidget* list;
    QPushButton* openButton;
    QPushButton* addButton;
    QPushButton* deleteButton;
};

template <class T>
class RecordTable {
public:
    // The columns of a row after its position ("%d.\t" comes first).
    using RowText = std::function<QString(const T& record)>;

    struct Edited {
        T record;
        std::size_t position;  // 1-based, as confirmed in the entry dialog
    };
    // Runs the entry dialog for a record (nullptr: a new one, with the
    // dialog's defaults) at a 1-based position; positions 1..highest are
    // accepted. nullopt when cancelled.
    using EditRecord = std::function<std::optional<Edited>(const T* record, std::size_t position, std::size_t highest)>;

    // hiddenTail: records at the end of the list that get no row (the filter
    // table's default rule).
    RecordTable(RecordList<T>& records, RecordTableControls controls, std::size_t maxRows, std::size_t hiddenTail,
                RowText rowText, EditRecord edit)
        : records_(records),
          controls_(controls),
          maxRows_(maxRows),
          hiddenTail_(hiddenTail),
          rowText_(std::move(rowText)),
          edit_(std::move(edit)) {
        controls_.list->setSelectionMode(QAbstractItemView::SingleSelection);
        // The connections die with context_, so none can reach a table that is gone.
        QObject::connect(controls_.list, &QListWidget::itemSelectionChanged, &context_, [this] { UpdateButtons(); });
        QObject::connect(controls_.list, &QListWidget::itemDoubleClicked, &context_, [this](QListWidgetItem* item) {
            controls_.list->setCurrentItem(item);
            OpenSelected();
        });
        QObject::connect(controls_.openButton, &QPushButton::clicked, &context_, [this] { OpenSelected(); });
        QObject::connect(controls_.addButton, &QPushButton::clicked, &context_, [this] { Add(); });
        QObject::connect(controls_.deleteButton, &QPushButton::clicked, &context_, [this] { DeleteSelected(); });
        Refill(-1);
    }

    RecordTable(const RecordTable&) = delete;
    RecordTable& operator=(const RecordTable&) = delete;

    std::size_t Rows() const { return records_.Count() > hiddenTail_ ? records_.Count() - hiddenTail_ : 0; }

    // Rewrites every record's slot, shows the rows and selects one (clamped
    // to the last row; -1 or an empty list: none).
    void Refill(int selectRow) {
        QListWidget* list = controls_.list;
        list->setUpdatesEnabled(false);
        {
            const QSignalBlocker quiet(list);
            list->clear();
            const std::size_t rows = Rows();
            std::size_t index = 0;
            for (T* record : records_) {
                record->slot = static_cast<decltype(record->slot)>(index);
                if (index < rows) {
                    list->addItem(QString::number(index + 1) + QStringLiteral(".\t") + rowText_(*record));
                }
                ++index;
            }
            if (selectRow >= 0 && list->count() > 0) {
                const int row = selectRow < list->count() ? selectRow : list->count() - 1;
                list->setCurrentRow(row);
            } else {
                list->setCurrentRow(-1);
                list->clearSelection();
            }
        }
        list->setUpdatesEnabled(true);
        UpdateButtons();
    }

    int SelectedRow() const {
        const QList<QListWidgetItem*> selected = controls_.list->selectedItems();
        return selected.isEmpty() ? -1 : controls_.list->row(selected.first());
    }

    void UpdateButtons() {
        const bool selected = SelectedRow() >= 0;
        controls_.openButton->setEnabled(selected);
        controls_.deleteButton->setEnabled(selected);
        controls_.addButton->setEnabled(static_cast<std::size_t>(controls_.list->count()) < maxRows_);
    }

    void OpenSelected() {
        const int row = SelectedRow();
        if (row < 0) return;
        const std::size_t position = static_cast<std::size_t>(row) + 1;
        const T* record = records_.ElementAt(position);
        if (record == nullptr) return;
        const std::optional<Edited> edited = edit_(record, position, Rows());
        if (!edited) return;
        Place(position, edited->record, edited->position);
        Refill(static_cast<int>(edited->position) - 1);
    }

    void Add() {
        // The button is off at the limit; a stray click changes nothing either.
        if (Rows() >= maxRows_) return;
        const std::size_t position = Rows() + 1;
        const std::optional<Edited> edited = edit_(nullptr, position, position);
        if (!edited || edited->position < 1 || edited->position > position) return;
        T* fresh = AllocateRecord<T>();
        *fresh = edited->record;
        fresh->slot = static_cast<decltype(fresh->slot)>(edited->position - 1);
        records_.InsertAt(fresh, edited->position);
        Refill(static_cast<int>(edited->position) - 1);
    }

    void DeleteSelected() {
        const int row = SelectedRow();
        if (row < 0) return;
        records_.RemoveAt(static_cast<std::size_t>(row) + 1);
        Refill(row);
    }

private:
    // The record at `from` takes the edited values and moves to `to`; the
    // records between shift by one.
    void Place(std::size_t from, const T& values, std::size_t to) {
        if (to < 1 || to > Rows()) return;
        if (to == from) {
            T* record = records_.ElementAt(from);
            *record = values;
            record->slot = static_cast<decltype(record->slot)>(to - 1);
            return;
        }
        T* moved = AllocateRecord<T>();
        *moved = values;
        moved->slot = static_cast<decltype(moved->slot)>(to - 1);
        records_.RemoveAt(from);
        records_.InsertAt(moved, to);
    }

    QObject context_;
    RecordList<T>& records_;
    RecordTableControls controls_;
    std::size_t maxRows_;
    std::size_t hiddenTail_;
    RowText rowText_;
    EditRecord edit_;
};

}  // namespace kaldex

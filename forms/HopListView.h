// SPDX-License-Identifier: MIT
#pragma once

#include <QAccessible>
#include <QHash>
#include <QPersistentModelIndex>
#include <QTreeWidget>

class QMenu;

// The hop list's view: a report-style list that shows its selection only while it has the
// keyboard focus, and tells assistive technology of its selection and current row without
// piling up accessible interfaces (below).
class THopListView final : public QTreeWidget {
public:
    explicit THopListView(QWidget* parent = nullptr);
    ~THopListView() override;
    THopListView(const THopListView&) = delete;
    THopListView& operator=(const THopListView&) = delete;

    // The list's own popup menu, which takes the focus only for a moment: the selection
    // stays shown meanwhile, so that the user sees which row "Copy ..." acts on.
    QMenu* FOwnPopup = nullptr;

    // How many cells an accessible interface is held for right now (at most one each).
    int AccessibleCellCount() const { return static_cast<int>(FCellInterfaces.size()); }

    // The column whose texts are cut in the middle where they do not fit (an IPv6 address
    // keeps its prefix and its interface part); the others are cut at the end.
    void SetMiddleElidedColumn(int column);

protected:
    // A cell whose text is cut shows it whole in its tooltip.
    bool viewportEvent(QEvent* event) override;
    // An empty list has no row to show the focus on: the focus mark goes around the rows' area.
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    // Implementation note. Qt 6.4's accessible tree view makes a new interface for a cell
    // each time it is asked for one, registers it in the process-wide accessible cache and
    // never releases it. The tree view asks for one on every selection and current-row change
    // while accessibility is on (a screen reader, or an accessibility setting of the desktop),
    // so each trace, which clears the list and selects each new row, left some for good. Here
    // those notifications name cell interfaces that this list keeps, one per cell at most,
    // and releases when its rows go.
    void Notify(const QModelIndex& index, QAccessible::Event event);
    QAccessibleInterface* CellInterface(const QModelIndex& index);
    void ReleaseCellInterfaces();

    QHash<QPersistentModelIndex, QAccessible::Id> FCellInterfaces;
};

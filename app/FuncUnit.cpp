/*
 * Gives a list the keyboard focus and reduces its selection to the current row.
 */
#include "FuncUnit.h"

#include <QTreeWidget>

void SelectFocusedItem(QTreeWidget* list) {
    list->setFocus(Qt::OtherFocusReason);
    if (!list->window()->isActiveWindow())
        list->window()->activateWindow();
    QTreeWidgetItem* row = list->currentItem();
    if (row == nullptr)
        return;
    list->setCurrentItem(row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QRect shown = list->visualItemRect(row);
    // A row even partly in view stays put, so the list doesn't jump.
    if (!shown.intersects(list->viewport()->rect()))
        list->scrollToItem(row, QAbstractItemView::EnsureVisible);
}

// SPDX-License-Identifier: MIT
#include "FuncUnit.h"

#include <QTreeWidget>

namespace {

// A change of the current row scrolls it fully into view while the list scrolls
// automatically; here the caller decides about scrolling, so that is held off meanwhile.
class TAutoScrollPause {
public:
    explicit TAutoScrollPause(QTreeWidget* list) : FList(list), FWas(list->hasAutoScroll()) {
        FList->setAutoScroll(false);
    }
    ~TAutoScrollPause() { FList->setAutoScroll(FWas); }
    TAutoScrollPause(const TAutoScrollPause&) = delete;
    TAutoScrollPause& operator=(const TAutoScrollPause&) = delete;

private:
    QTreeWidget* FList;
    bool FWas;
};

} // namespace

void SetFocusedItem(QTreeWidget* list, QTreeWidgetItem* row) {
    TAutoScrollPause pause(list);
    list->setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
}

void SelectFocusedItem(QTreeWidget* list) {
    list->setFocus(Qt::OtherFocusReason);
    if (!list->window()->isActiveWindow())
        list->window()->activateWindow();
    QTreeWidgetItem* row = list->currentItem();
    if (row == nullptr)
        return;
    {
        TAutoScrollPause pause(list);
        list->setCurrentItem(row, 0,
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    const QRect shown = list->visualItemRect(row);
    if (!shown.intersects(list->viewport()->rect()))
        list->scrollToItem(row, QAbstractItemView::EnsureVisible);
}

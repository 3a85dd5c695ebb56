// SPDX-License-Identifier: MIT
#include "HopListView.h"

#include "FocusMark.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace {

// The view hands its own elide mode to the delegate in the option; replacing it here changes just
// the column that this delegate is set on.
class TMiddleElidingDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideMiddle;
    }
};

} // namespace

THopListView::THopListView(QWidget* parent) : QTreeWidget(parent) {
    // Rows that go take their cells' interfaces with them.
    connect(model(), &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { ReleaseCellInterfaces(); });
    // The signals used here come before the model changes, so the interfaces go while their cells
    // still exist. Removing one row drops the interfaces of all rows; CellInterface makes them
    // again on demand.
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this] { ReleaseCellInterfaces(); });
    // Sorting moves rows without removing any; the kept interfaces are dropped then too.
    connect(model(), &QAbstractItemModel::layoutAboutToBeChanged, this,
            [this] { ReleaseCellInterfaces(); });
}

THopListView::~THopListView() {
    // The base class clears the model after this object is gone: its signals must no longer
    // reach this one.
    disconnect(model(), nullptr, this, nullptr);
    // Needed by hand, as the disconnect above has cut off the signals that would otherwise lead
    // here.
    ReleaseCellInterfaces();
}

void THopListView::SetMiddleElidedColumn(int column) {
    // A view does not own its delegates, so the list becomes the parent and deletes it at its end.
    setItemDelegateForColumn(column, new TMiddleElidingDelegate(this));
}

bool THopListView::viewportEvent(QEvent* event) {
    // Tooltip requests are answered here alone, so a tooltip set on an item itself does not
    // appear.
    if (event->type() != QEvent::ToolTip)
        return QTreeWidget::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QRect cell = visualRect(index);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = cell;
    // The size hint is the width the delegate asks for to show the whole text: one that needs 180
    // pixels in a cell 120 wide is cut.
    const bool cut = index.isValid() &&
                     itemDelegateForIndex(index)->sizeHint(option, index).width() > cell.width();
    // Given the cell's rectangle, the tip goes away once the mouse leaves that cell.
    if (cut)
        QToolTip::showText(help->globalPos(), index.data(Qt::DisplayRole).toString(), viewport(),
                           cell);
    else
        QToolTip::hideText();
    return true;
}

void THopListView::paintEvent(QPaintEvent* event) {
    QTreeWidget::paintEvent(event);
    // The test is for a current row, not for rows: a filled list without a current row gets the
    // mark around its area too.
    if (currentIndex().isValid())
        return;
    QPainter painter(viewport());
    PaintFocusMark(*this, painter, viewport()->rect().adjusted(1, 1, -1, -1));
}

void THopListView::focusInEvent(QFocusEvent* event) {
    // An empty palette drops the colours that focusOutEvent put in place, so the inherited ones
    // apply again.
    setPalette(QPalette());
    QTreeWidget::focusInEvent(event);
}

void THopListView::focusOutEvent(QFocusEvent* event) {
    // The reason alone would also hold for some other menu, so the popup that is open must be the
    // list's own.
    if (event->reason() == Qt::PopupFocusReason && FOwnPopup != nullptr &&
        QApplication::activePopupWidget() == FOwnPopup) {
        QTreeWidget::focusOutEvent(event);
        return;
    }
    // The rows stay selected; they are merely painted in the colours of unselected ones. Both
    // groups need it, because the focus can go to another widget of the same window (Active) or to
    // another window (Inactive).
    QPalette hidden = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        hidden.setColor(group, QPalette::Highlight, hidden.color(group, QPalette::Base));
        hidden.setColor(group, QPalette::HighlightedText, hidden.color(group, QPalette::Text));
    }
    setPalette(hidden);
    QTreeWidget::focusOutEvent(event);
}

void THopListView::selectionChanged(const QItemSelection& selected,
                                    const QItemSelection& deselected) {
    // QTreeView's own adds only the notifications, through interfaces it never releases.
    QAbstractItemView::selectionChanged(selected, deselected);
    if (!QAccessible::isActive())
        return;
    // Selecting a row changes one index per column. Naming the first alone keeps this to one
    // event, and one interface, for each change.
    if (!selected.isEmpty())
        Notify(selected.indexes().value(0), QAccessible::SelectionAdd);
    if (!deselected.isEmpty())
        Notify(deselected.indexes().value(0), QAccessible::SelectionRemove);
}

void THopListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // What QTreeView's own does besides its notification: repaint the rows that gain and lose
    // the focus mark (the whole row, as every column shows it).
    for (const QModelIndex& index : {previous, current}) {
        // There is no previous row at the first change, and no current one once the list is
        // emptied.
        if (!index.isValid())
            continue;
        QRect row = visualRect(index);
        if (allColumnsShowFocus()) {
            // setX moves the left edge and thereby alters the width, so the width has to be set
            // after it.
            row.setX(0);
            row.setWidth(viewport()->width());
        }
        viewport()->update(row);
    }
    // A current row may be set while the user works elsewhere; announcing it then would report a
    // focus the list does not have.
    if (current.isValid() && hasFocus() && QAccessible::isActive())
        Notify(current, QAccessible::Focus);
    QAbstractItemView::currentChanged(current, previous);
}

void THopListView::Notify(const QModelIndex& index, QAccessible::Event event) {
    if (QAccessibleInterface* cell = CellInterface(index)) {
        QAccessibleEvent notification(cell, event);
        QAccessible::updateAccessibility(&notification);
    }
}

QAccessibleInterface* THopListView::CellInterface(const QModelIndex& index) {
    if (!index.isValid())
        return nullptr;
    // An id is kept, not a pointer: if the interface has been deleted meanwhile, the lookup gives
    // null and a new one is made below, whose id replaces the old one under the same key.
    if (const auto known = FCellInterfaces.constFind(index); known != FCellInterfaces.cend())
        if (QAccessibleInterface* cell = QAccessible::accessibleInterface(*known))
            return cell;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(this);
    QAccessibleTableInterface* table = list != nullptr ? list->tableInterface() : nullptr;
    // cellAt counts the rows as displayed, index.row() those under one parent; the two agree as
    // long as no row has children.
    QAccessibleInterface* cell =
        table != nullptr ? table->cellAt(index.row(), index.column()) : nullptr;
    if (cell != nullptr)
        FCellInterfaces.insert(index, QAccessible::uniqueId(cell));
    return cell;
}

// Deletes the interfaces as well as forgetting them. A pointer from CellInterface is dead
// afterwards, so it must be used at once, as Notify does.
void THopListView::ReleaseCellInterfaces() {
    for (const QAccessible::Id id : std::as_const(FCellInterfaces))
        QAccessible::deleteAccessibleInterface(id);
    FCellInterfaces.clear();
}

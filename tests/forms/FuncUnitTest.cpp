// SPDX-License-Identifier: MIT
// SetFocusedItem and SelectFocusedItem: how a newly arrived row is shown in the hop list.
#include "FuncUnit.h"
#include "WindowTestTools.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A window with an edit that holds the focus and a list of 60 rows, about ten in view.
class SelectFocusedItemTest : public ::testing::Test {
protected:
    // Built anew for each test, with the focus parked in the edit, so that a focus found on the
    // list later was moved there by the code under test. A failed ASSERT here keeps the test body
    // from running.
    void SetUp() override {
        // The layout and both widgets get FWindow as their parent, which deletes them; FEdit and
        // FList own nothing.
        auto* column = new QVBoxLayout(&FWindow);
        FEdit = new QLineEdit(&FWindow);
        FList = new QTreeWidget(&FWindow);
        column->addWidget(FEdit);
        column->addWidget(FList);
        FList->setSelectionMode(QAbstractItemView::SingleSelection);
        FList->setSelectionBehavior(QAbstractItemView::SelectRows);
        FList->setUniformRowHeights(true);
        for (int i = 0; i < 60; ++i)
            new QTreeWidgetItem(FList, {QString::number(i)});
        FWindow.resize(300, 250);
        FWindow.show();
        FWindow.activateWindow();
        // A widget holds the keyboard focus only while its window is active, so activation has to
        // come before setFocus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&FWindow));
        FEdit->setFocus();
        ASSERT_TRUE(WaitFor([this] { return FEdit->hasFocus(); }));
    }

    QTreeWidgetItem* Row(int i) const { return FList->topLevelItem(i); }
    int Scroll() const { return FList->verticalScrollBar()->value(); }

    // The first row below the view that still shows a part of itself.
    int PartlyShownRow() const {
        // visualItemRect answers in viewport coordinates, so the view is taken from the viewport
        // and not from the list with its header.
        const QRect view = FList->viewport()->rect();
        for (int i = 0; i < FList->topLevelItemCount(); ++i) {
            const QRect shown = FList->visualItemRect(Row(i));
            // QRect::bottom() is the last pixel inside, so a row that ends exactly on the view's
            // last line does not count as cut.
            if (shown.intersects(view) && shown.bottom() > view.bottom())
                return i;
        }
        return -1;
    }

    QWidget FWindow;
    QLineEdit* FEdit = nullptr;
    QTreeWidget* FList = nullptr;
};

TEST_F(SelectFocusedItemTest, TakesTheFocusAndSelectsOnlyTheFocusedRow) {
    // Another row is selected first, to show that the selection is replaced and not added to.
    Row(2)->setSelected(true);
    SetFocusedItem(FList, Row(4));
    SelectFocusedItem(FList);
    EXPECT_EQ(QApplication::focusWidget(), FList);
    EXPECT_EQ(FList->selectedItems(), QList<QTreeWidgetItem*>{Row(4)});
    EXPECT_EQ(Scroll(), 0) << "a row in view causes no scrolling";
}

TEST_F(SelectFocusedItemTest, APartlyVisibleRowCausesNoScrolling) {
    // Scroll by pixels so that the last row in view is cut at the bottom.
    FList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Half a row of offset shifts the rows against the lower edge; whether one is really cut
    // depends on the style's heights, hence the ASSERT below.
    FList->verticalScrollBar()->setValue(FList->visualItemRect(Row(0)).height() / 2);
    const int partly = PartlyShownRow();
    ASSERT_GE(partly, 0) << "the view should cut a row";
    const int before = Scroll();
    SetFocusedItem(FList, Row(partly));
    EXPECT_EQ(Scroll(), before) << "marking the row scrolls nothing";
    // Marking a row makes it the current one without selecting it; the selection is left to
    // SelectFocusedItem.
    EXPECT_FALSE(Row(partly)->isSelected());
    SelectFocusedItem(FList);
    EXPECT_EQ(Scroll(), before);
    EXPECT_TRUE(Row(partly)->isSelected());
    EXPECT_TRUE(FList->hasAutoScroll()) << "keyboard navigation still scrolls";
}

TEST_F(SelectFocusedItemTest, ARowOutOfViewIsScrolledIntoView) {
    SetFocusedItem(FList, Row(59));
    EXPECT_EQ(Scroll(), 0);
    SelectFocusedItem(FList);
    EXPECT_GT(Scroll(), 0);
    EXPECT_TRUE(FList->visualItemRect(Row(59)).intersects(FList->viewport()->rect()));
    EXPECT_EQ(FList->selectedItems(), QList<QTreeWidgetItem*>{Row(59)});
}

TEST_F(SelectFocusedItemTest, AnInactiveWindowIsActivated) {
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_FALSE(FWindow.isActiveWindow());
    SetFocusedItem(FList, Row(1));
    SelectFocusedItem(FList);
    // The window system grants activation some time after the request, so both results are polled
    // for.
    EXPECT_TRUE(WaitFor([this] { return FWindow.isActiveWindow(); }, 5000));
    EXPECT_TRUE(WaitFor([this] { return FList->hasFocus(); }, 5000));
}

TEST_F(SelectFocusedItemTest, WithoutAFocusedRowOnlyTheFocusMoves) {
    FList->setCurrentItem(nullptr);
    SelectFocusedItem(FList);
    EXPECT_EQ(QApplication::focusWidget(), FList);
    EXPECT_TRUE(FList->selectedItems().isEmpty());
}

} // namespace

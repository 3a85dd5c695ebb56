// SPDX-License-Identifier: MIT
#include "WatchDriver.h"

#include "TimelineView.h"
#include "WatchRoute.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QTreeWidget>

#include <stdexcept>
#include <utility>

// Reads and operates one watch window through the widgets it already has. Readers return what the
// table, labels and boxes show at that moment, and actions go through simulated mouse clicks or
// widget setters, so the window's own handlers do the work. Lookups by caption, range text or
// control name compare the whole text and throw std::invalid_argument when nothing matches. The
// driver holds only a reference, so the window must outlive it.
QString TWatchDriver::Title() const { return FWindow.windowTitle(); }

// A cell without text still gets its separator, so a silent hop's empty times show as bars side by
// side and later fields keep their places. An empty table gives an empty list.
QStringList TWatchDriver::Rows() const {
    QStringList rows;
    const QTreeWidget* list = FWindow.FHopTable;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QStringList cells;
        for (int column = 0; column < list->columnCount(); ++column)
            cells.append(list->topLevelItem(i)->text(column));
        rows.append(cells.join(u'|'));
    }
    return rows;
}

// Finds the column by its header caption, so callers do not depend on column order. The column is
// looked up before the row: an unknown caption throws std::invalid_argument whatever the row, and
// a negative or too large row throws std::out_of_range.
QString TWatchDriver::Cell(int row, std::string_view column) const {
    const QTreeWidget* list = FWindow.FHopTable;
    // A string_view need not end in a null character, so its length is passed along.
    const QString caption = QString::fromUtf8(column.data(), static_cast<qsizetype>(column.size()));
    for (int i = 0; i < list->columnCount(); ++i)
        if (list->headerItem()->text(i) == caption) {
            const QTreeWidgetItem* item = list->topLevelItem(row);
            if (item == nullptr)
                throw std::out_of_range("no row " + std::to_string(row));
            return item->text(i);
        }
    throw std::invalid_argument("no column " + std::string(column));
}

int TWatchDriver::RowCount() const { return FWindow.FHopTable->topLevelItemCount(); }

void TWatchDriver::SelectRow(int row) {
    FWindow.FHopTable->setCurrentItem(FWindow.FHopTable->topLevelItem(row));
}

// Goes by the tree's current item, which SelectRow sets, not by its list of selected items.
int TWatchDriver::SelectedRow() const {
    QTreeWidgetItem* item = FWindow.FHopTable->currentItem();
    return item != nullptr ? FWindow.FHopTable->indexOfTopLevelItem(item) : -1;
}

void TWatchDriver::DoubleClickRow(int row) {
    QTreeWidgetItem* item = FWindow.FHopTable->topLevelItem(row);
    // visualItemRect answers in viewport coordinates, so both clicks go to the viewport rather
    // than to the tree. The row must exist and be scrolled into view.
    const QPoint at = FWindow.FHopTable->visualItemRect(item).center();
    // As the mouse does it: a click, then the double click.
    QTest::mouseClick(FWindow.FHopTable->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(FWindow.FHopTable->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

void TWatchDriver::ClickPause() { QTest::mouseClick(FWindow.FPauseButton, Qt::LeftButton); }

void TWatchDriver::ClickReset() { QTest::mouseClick(FWindow.FResetButton, Qt::LeftButton); }

void TWatchDriver::ClickJumpToNow() { QTest::mouseClick(FWindow.FNowButton, Qt::LeftButton); }

QString TWatchDriver::PauseText() const { return FWindow.FPauseButton->text(); }

// The spin box clamps the value to its range and rounds it to its decimals.
void TWatchDriver::SetInterval(double seconds) { FWindow.FIntervalField->setValue(seconds); }

void TWatchDriver::ChooseRange(const QString& range) {
    const int index = FWindow.FRangeBox->findText(range);
    if (index < 0)
        throw std::invalid_argument("no range " + range.toStdString());
    // The box signals a change only when the index differs, so choosing the range already shown
    // does nothing.
    FWindow.FRangeBox->setCurrentIndex(index);
}

QString TWatchDriver::Range() const { return FWindow.FRangeBox->currentText(); }

void TWatchDriver::SetLive(bool live) { FWindow.FLiveBox->setChecked(live); }

bool TWatchDriver::Live() const { return FWindow.FLiveBox->isChecked(); }

QString TWatchDriver::Status() const { return FWindow.FStatusLabel->text(); }

TTimelineView& TWatchDriver::Timeline() const { return *FWindow.FTimeline; }

const TTimelineStore& TWatchDriver::Store() const { return FWindow.FStore; }

void TWatchDriver::SetFocusSpan(std::int64_t fromMs, std::int64_t toMs) {
    FWindow.FTimeline->SetFocusSpan(TTimeSpan{fromMs, toMs});
}

void TWatchDriver::ClearFocus() { FWindow.FTimeline->SetFocusSpan(std::nullopt); }

std::string TWatchDriver::Report(TTraceFormat format) const { return FWindow.Report(format); }

void TWatchDriver::SaveImage(const QString& path) const { FWindow.SaveImage(path); }

QWidget* TWatchDriver::Control(std::string_view name) const {
    const std::pair<std::string_view, QWidget*> controls[] = {
        {"FPauseButton", FWindow.FPauseButton},
        {"FResetButton", FWindow.FResetButton},
        {"FIntervalLabel", FWindow.FIntervalLabel},
        {"FIntervalField", FWindow.FIntervalField},
        {"FRangeLabel", FWindow.FRangeLabel},
        {"FRangeBox", FWindow.FRangeBox},
        {"FLiveBox", FWindow.FLiveBox},
        {"FNowButton", FWindow.FNowButton},
        {"FSaveReportButton", FWindow.FSaveReportButton},
        {"FSaveImageButton", FWindow.FSaveImageButton},
        {"FSplitter", FWindow.FSplitter},
        {"FHopTable", FWindow.FHopTable},
        {"FTimeline", FWindow.FTimeline},
        {"FStatusLabel", FWindow.FStatusLabel},
    };
    // The names are compared by content, so any string with the same characters finds the control.
    for (const auto& [controlName, control] : controls)
        if (controlName == name)
            return control;
    throw std::invalid_argument("no watch window control " + std::string(name));
}

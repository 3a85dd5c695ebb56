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

QString TWatchDriver::Title() const { return FWindow.windowTitle(); }

QStringList TWatchDriver::Rows() const {
    QStringList rows;
    const QTreeWidget* list = FWindow._hops;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QStringList cells;
        for (int column = 0; column < list->columnCount(); ++column)
            cells.append(list->topLevelItem(i)->text(column));
        rows.append(cells.join(u'|'));
    }
    return rows;
}

QString TWatchDriver::Cell(int row, std::string_view column) const {
    const QTreeWidget* list = FWindow._hops;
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

int TWatchDriver::RowCount() const { return FWindow._hops->topLevelItemCount(); }

void TWatchDriver::SelectRow(int row) {
    FWindow._hops->setCurrentItem(FWindow._hops->topLevelItem(row));
}

int TWatchDriver::SelectedRow() const {
    QTreeWidgetItem* item = FWindow._hops->currentItem();
    return item != nullptr ? FWindow._hops->indexOfTopLevelItem(item) : -1;
}

void TWatchDriver::DoubleClickRow(int row) {
    QTreeWidgetItem* item = FWindow._hops->topLevelItem(row);
    const QPoint at = FWindow._hops->visualItemRect(item).center();
    // As the mouse does it: a click, then the double click.
    QTest::mouseClick(FWindow._hops->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(FWindow._hops->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

void TWatchDriver::ClickPause() { QTest::mouseClick(FWindow._bPause, Qt::LeftButton); }

void TWatchDriver::ClickReset() { QTest::mouseClick(FWindow._bReset, Qt::LeftButton); }

void TWatchDriver::ClickJumpToNow() { QTest::mouseClick(FWindow._bNow, Qt::LeftButton); }

QString TWatchDriver::PauseText() const { return FWindow._bPause->text(); }

void TWatchDriver::SetInterval(double seconds) { FWindow._Interval->setValue(seconds); }

void TWatchDriver::ChooseRange(const QString& range) {
    const int index = FWindow._Range->findText(range);
    if (index < 0)
        throw std::invalid_argument("no range " + range.toStdString());
    FWindow._Range->setCurrentIndex(index);
}

QString TWatchDriver::Range() const { return FWindow._Range->currentText(); }

void TWatchDriver::SetLive(bool live) { FWindow._Live->setChecked(live); }

bool TWatchDriver::Live() const { return FWindow._Live->isChecked(); }

QString TWatchDriver::Status() const { return FWindow._status->text(); }

TTimelineView& TWatchDriver::Timeline() const { return *FWindow._timeline; }

const TTimelineStore& TWatchDriver::Store() const { return FWindow.FStore; }

void TWatchDriver::SetFocusSpan(std::int64_t fromMs, std::int64_t toMs) {
    FWindow._timeline->SetFocusSpan(TTimeSpan{fromMs, toMs});
}

void TWatchDriver::ClearFocus() { FWindow._timeline->SetFocusSpan(std::nullopt); }

std::string TWatchDriver::Report(TTraceFormat format) const { return FWindow.Report(format); }

void TWatchDriver::SaveImage(const QString& path) const { FWindow.SaveImage(path); }

QWidget* TWatchDriver::Control(std::string_view name) const {
    const std::pair<std::string_view, QWidget*> controls[] = {
        {"_bPause", FWindow._bPause},
        {"_bReset", FWindow._bReset},
        {"_lInterval", FWindow._lInterval},
        {"_Interval", FWindow._Interval},
        {"_lRange", FWindow._lRange},
        {"_Range", FWindow._Range},
        {"_Live", FWindow._Live},
        {"_bNow", FWindow._bNow},
        {"_bSaveReport", FWindow._bSaveReport},
        {"_bSaveImage", FWindow._bSaveImage},
        {"_split", FWindow._split},
        {"_hops", FWindow._hops},
        {"_timeline", FWindow._timeline},
        {"_status", FWindow._status},
    };
    for (const auto& [controlName, control] : controls)
        if (controlName == name)
            return control;
    throw std::invalid_argument("no watch window control " + std::string(name));
}

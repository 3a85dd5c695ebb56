#include "WindowDriver.h"

#include "SpinEditPro.h"
#include "WindowTestTools.h"
#include "_traceroute.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>

#include <utility>

void TWindowDriver::SetTarget(const QString& target) { FWindow._addr->setText(target); }

void TWindowDriver::SetTarget(const std::string& target) {
    SetTarget(QString::fromStdString(target));
}

QString TWindowDriver::Target() const { return FWindow._addr->text(); }

void TWindowDriver::SetResolve(bool resolve) { FWindow._resolve->setChecked(resolve); }

void TWindowDriver::SetMaxHops(int hops) { FWindow._MaxHops->SetAsInteger(hops); }

int TWindowDriver::MaxHops() const { return FWindow._MaxHops->AsInteger(); }

void TWindowDriver::SetTimeout(int milliseconds) { FWindow._Timeout->SetAsInteger(milliseconds); }

int TWindowDriver::Timeout() const { return FWindow._Timeout->AsInteger(); }

void TWindowDriver::ClickTrace() { QTest::mouseClick(FWindow._bTracert, Qt::LeftButton); }

void TWindowDriver::ClickCancel() { QTest::mouseClick(FWindow._bCancel, Qt::LeftButton); }

bool TWindowDriver::TraceEnabled() const { return FWindow._bTracert->isEnabled(); }

bool TWindowDriver::CancelEnabled() const { return FWindow._bCancel->isEnabled(); }

QStringList TWindowDriver::Rows() const { return HopRows(FWindow._tracert); }

int TWindowDriver::RowCount() const { return FWindow._tracert->topLevelItemCount(); }

QTreeWidget* TWindowDriver::HopList() const { return FWindow._tracert; }

QString TWindowDriver::Panel(int panel) const { return FWindow.PanelText(panel); }

QWidget* TWindowDriver::Control(std::string_view name) const {
    const std::pair<std::string_view, QWidget*> controls[] = {
        {"_sb", FWindow._sb},
        {"Panel1", FWindow.Panel1},
        {"_bTracert", FWindow._bTracert},
        {"_tracert", FWindow._tracert},
        {"GroupBox2", FWindow.GroupBox2},
        {"Label3", FWindow.Label3},
        {"Label2", FWindow.Label2},
        {"_Timeout", FWindow._Timeout},
        {"_MaxHops", FWindow._MaxHops},
        {"GroupBox1", FWindow.GroupBox1},
        {"Label4", FWindow.Label4},
        {"_addr", FWindow._addr},
        {"_resolve", FWindow._resolve},
        {"_bCancel", FWindow._bCancel},
        {"_sbPanel0", FWindow._sbPanel0},
        {"_sbPanel1", FWindow._sbPanel1},
    };
    for (const auto& [controlName, control] : controls)
        if (controlName == name)
            return control;
    return nullptr;
}

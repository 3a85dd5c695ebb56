// SPDX-License-Identifier: MIT
// One trace run from the window's side: start, the worker's notifications, cancel, completion.
#include "_traceroute.h"

#include "FuncUnit.h"
#include "SocketRefusedHint.h"
#include "SpinEditPro.h"
#include "TraceLimits.h"
#include "TraceTexts.h"
#include "TraceThrd.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

// Holds a list's repaints from construction to destruction, so that many changes paint once;
// the list is repainted also when a change in between fails.
class TBatchUpdate {
public:
    explicit TBatchUpdate(QWidget* widget) : FWidget(widget) { FWidget->setUpdatesEnabled(false); }
    ~TBatchUpdate() { FWidget->setUpdatesEnabled(true); }
    TBatchUpdate(const TBatchUpdate&) = delete;
    TBatchUpdate& operator=(const TBatchUpdate&) = delete;

private:
    QWidget* FWidget;
};

} // namespace

void TTraceRoute::_bTracertClick() {
    if (FTraceThread)
        return;
    FLastRun.reset();
    if (_tracert->topLevelItemCount() > 0) {
        TBatchUpdate batch(_tracert);
        _tracert->clear();
    }
    const std::string target = _addr->text().toStdString();
    SetPanelText(0, Text(TracingRouteText(target)));
    SetPanelText(1, QStringLiteral(" "));

    // A timeout still typed outside the field's limits is brought within them here, so that
    // every probe waits a bounded time; the hop count goes as read. An IPv4 address is traced
    // as it always was; a target with none, over IPv6.
    FLastReportOptions = {};
    FLastReportOptions.maxHops = _MaxHops->AsInteger();
    FLastReportOptions.timeout = BoundedTimeout(_Timeout->AsInteger());
    FLastReportOptions.resolve = _resolve->isChecked();
    auto* worker =
        new TTraceRTThread(target, FLastReportOptions.maxHops, FLastReportOptions.timeout,
                           FLastReportOptions.resolve, FServices, TTargetFamily::AsTypedElseInet6);
    FTraceThread = worker;
    worker->OnResolving = [this](int hop, const std::string& address) {
        ThreadResolving(hop, address);
    };
    worker->OnHop = [this](int hop, int roundTrip, const std::string& address,
                           const std::string& hostName) {
        ThreadHop(hop, roundTrip, address, hostName);
    };
    worker->OnError = [this](const std::string& message, int code) { ThreadError(message, code); };
    worker->OnRunEnd = [this](const TRunRecord& run) { ThreadRunEnd(run); };
    worker->OnTerminate = [this](TThread* sender) { ThreadTerminate(sender); };
    worker->Resume();

    _bTracert->setEnabled(false);
    _bCancel->setEnabled(true);
    UpdateWatchCommand();
}

void TTraceRoute::_bCancelClick() {
    if (FTraceThread) {
        SetPanelText(1, QString::fromLatin1(kStoppingText));
        // Painted now: the stop can take as long as the probe in flight.
        _sb->repaint();
        FTraceThread->Terminate(); // the run then ends as canceled: no outcome text follows
    }
    SetPanelText(1, QString::fromLatin1(kTraceCanceledText));
}

void TTraceRoute::ThreadResolving(int hop, const std::string& address) {
    if (FTraceThread)
        SetPanelText(0, Text(ResolvingText(hop, address)));
}

void TTraceRoute::ThreadHop(int hop, int roundTrip, const std::string& address,
                            const std::string& hostName) {
    const THopRowTexts texts =
        HopRowTexts(hop, roundTrip, address, hostName, _resolve->isChecked());
    auto* row = new QTreeWidgetItem(_tracert);
    row->setText(0, Text(texts.hop));
    row->setText(1, Text(texts.address));
    row->setText(2, Text(texts.host));
    row->setText(3, Text(texts.roundTrip));
    row->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    SetFocusedItem(_tracert, row);
    SelectFocusedItem(_tracert);
}

void TTraceRoute::ThreadError(const std::string& message, int code) {
    if (FTraceThread) {
        SetPanelText(1, Text(TraceErrorText(message, code)));
        // The bare code tells a user nothing: the panel's tooltip, and a screen reader, say
        // what is missing and how it is granted.
        if (message == kIcmpOpenFailedMessage) {
            const QString hint = SocketRefusedHint(code);
            _sbPanel1->setToolTip(hint);
            _sbPanel1->setAccessibleDescription(hint);
        }
    }
}

void TTraceRoute::ThreadRunEnd(const TRunRecord& run) { FLastRun = run; }

void TTraceRoute::ThreadTerminate(TThread* /*sender*/) {
    FTraceThread = nullptr;
    _bTracert->setEnabled(true);
    _bCancel->setEnabled(false);
    SetPanelText(0, QString::fromLatin1(kReadyText));
    UpdateReportCommands();
    UpdateWatchCommand();
    // The error or cancel text already written stands.
    if (FLastRun) {
        if (const auto outcome = CompletionText(FLastRun->end, _tracert->topLevelItemCount()))
            SetPanelText(1, Text(*outcome));
    }
}

void TTraceRoute::AbandonTrace() {
    if (FTraceThread) {
        FTraceThread->Abandon();
        FTraceThread = nullptr;
    }
}

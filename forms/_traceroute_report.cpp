// SPDX-License-Identifier: MIT
// The whole trace out of the window: "Copy All" and "Save Report...".
#include "_traceroute.h"

#include "ClipboardText.h"
#include "SaveFile.h"
#include "WindowReport.h"

// Renders the run kept in FLastRun, with the options it was started with, as text for the
// clipboard or in the chosen format for a file; with no run kept the report is empty.
std::string TTraceRoute::LastTraceReport(TTraceFormat format) const {
    if (!FLastRun)
        return {};
    return WindowReport(FLastReportOptions, *FLastRun, format);
}

void TTraceRoute::CopyAllClick() {
    if (!CopyAll->isEnabled())
        return;
    PutOnClipboard(QString::fromStdString(LastTraceReport(TTraceFormat::Text)));
    SetPanelText(1, QStringLiteral(" Copied Report to Clipboard"));
}

void TTraceRoute::SaveReportClick() {
    if (!SaveReport->isEnabled())
        return;
    const std::optional<TChosenFile> chosen =
        ChooseSaveFile(this, QStringLiteral("Save Report"), ReportFilters(),
                       SuggestedReportName(*FLastRun, ReportFileTypes().front().suffix));
    if (!chosen)
        return;
    const QString& path = chosen->path;
    // The type depends on both the path and the filter picked in the dialog, so the report is
    // rendered only after the choice.
    const TReportFileType& type = ReportFileTypeOf(path, chosen->filter);
    WriteWholly(path, QByteArray::fromStdString(LastTraceReport(type.format)));
    SetPanelText(1, QStringLiteral(" Saved Report to %1").arg(path));
}

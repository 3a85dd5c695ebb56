// SPDX-License-Identifier: MIT
#pragma once

#include "ReportOptions.h"
#include "SaveFile.h"
#include "TraceRecord.h"

#include <QList>
#include <QString>

#include <string>

// The window's reports of a finished run: views of the engine's record by the report views
// hopwarden-trace prints too (reports/), so that the window and the command line say the same in
// the same form.

// Text: a header (target, traced address and family, start in UTC, outcome), a blank line,
// then hopwarden-trace's row for each hop. JSON and CSV: hopwarden-trace's reports.
std::string WindowReport(const TReportOptions& options, const TRunRecord& run, TTraceFormat format);

// The kinds of file "Save Report..." writes, text first.
struct TReportFileType {
    TTraceFormat format;
    QString filter; // for the file dialog: "JSON report (*.json)"
    QString suffix; // "json"
};
const QList<TReportFileType>& ReportFileTypes();
// Their filters for the file dialog, in the same order.
QList<TFileFilter> ReportFilters();

// The type a file is written in: by its name's suffix where that is one of the three, else
// by the filter chosen in the dialog, else text.
const TReportFileType& ReportFileTypeOf(const QString& path, const QString& chosenFilter);

// A file name to offer: "hopwarden-TARGET-YYYYMMDD-HHMMSS.SUFFIX", the start in UTC, the
// target with anything but letters, digits, '.', ':' and '-' replaced by '_'.
QString SuggestedReportName(const TRunRecord& run, const QString& suffix);

// SPDX-License-Identifier: MIT
#include "WindowReport.h"

#include "TraceReport.h"

#include <QDateTime>
#include <QFileInfo>

#include <chrono>
#include <string>

namespace {

std::string TextReport(const TReportOptions& options, const TRunRecord& run) {
    const std::string family = TracedFamilyName(run.family);
    std::string text = "Target: " + run.target + "\n";
    // A run without an address prints "none", and an empty family name drops the parentheses, so
    // with both missing the line is just "Address: none".
    text += "Address: " + run.address.value_or("none") +
            (family.empty() ? "" : " (" + family + ")") + "\n";
    text += "Started: " + UtcTimeText(run.started) + "\n";
    text += "Outcome: " + OutcomeLine(run) + "\n\n";
    for (const THopRecord& hop : run.hops)
        text += TextReportRow(hop, options.resolve);
    return text;
}

} // namespace

std::string WindowReport(const TReportOptions& options, const TRunRecord& run,
                         TTraceFormat format) {
    // Text leaves the switch for the return below it, so a value outside the enumerators also
    // comes out as text.
    switch (format) {
    case TTraceFormat::Json:
    case TTraceFormat::JsonLines: // never offered by the window: one JSON object is its form
        return JsonReport(options, run);
    case TTraceFormat::Csv:
        return CsvReport(options, run);
    case TTraceFormat::Text:
        break;
    }
    return TextReport(options, run);
}

const QList<TReportFileType>& ReportFileTypes() {
    // Built on the first call and kept until the program ends, so the references that
    // ReportFileTypeOf returns stay valid. Text must stay first: it is the fallback there.
    static const QList<TReportFileType> types{
        {TTraceFormat::Text, QStringLiteral("Text report (*.txt)"), QStringLiteral("txt")},
        {TTraceFormat::Json, QStringLiteral("JSON report (*.json)"), QStringLiteral("json")},
        {TTraceFormat::Csv, QStringLiteral("CSV report (*.csv)"), QStringLiteral("csv")},
    };
    return types;
}

QList<TFileFilter> ReportFilters() {
    QList<TFileFilter> filters;
    for (const TReportFileType& type : ReportFileTypes())
        filters.append({type.filter, type.suffix});
    return filters;
}

const TReportFileType& ReportFileTypeOf(const QString& path, const QString& chosenFilter) {
    // Only what follows the last dot counts, in any case: "run.old.JSON" gives "json". A name
    // without a dot gives an empty suffix, which matches no type.
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const TReportFileType& type : ReportFileTypes())
        if (type.suffix == suffix)
            return type;
    // Reached only when the suffix decided nothing, so "a.csv" is CSV even under the JSON filter.
    // The filter must equal the table's text exactly, as the strings from ReportFilters do.
    for (const TReportFileType& type : ReportFileTypes())
        if (type.filter == chosenFilter)
            return type;
    return ReportFileTypes().front();
}

QString SuggestedReportName(const TRunRecord& run, const QString& suffix) {
    QString target = QString::fromStdString(run.target);
    // Slashes are replaced too, so a target cannot add a folder to the name: "a/b c" becomes
    // "a_b_c", while the colons of an IPv6 address stay.
    for (QChar& c : target)
        if (!c.isLetterOrNumber() && c != u'.' && c != u':' && c != u'-')
            c = u'_';
    const QDateTime started = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(run.started.time_since_epoch())
            .count(),
        Qt::UTC);
    // The time has whole seconds only, so two runs to one target within the same second get the
    // same name.
    return QStringLiteral("hopwarden-%1-%2.%3")
        .arg(target, started.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss")), suffix);
}

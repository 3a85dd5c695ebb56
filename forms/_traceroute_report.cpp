// SPDX-License-Identifier: MIT
// The whole trace out of the window: "Copy All" and "Save Report...".
#include "_traceroute.h"

#include "ClipboardText.h"
#include "WindowReport.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <stdexcept>

namespace {

// The folder the last report went to, offered again by the next save.
QString& LastReportFolder() {
    static QString folder;
    return folder;
}

// Writes text to path whole or not at all: a file that was there stays as it was when the
// write fails. Throws the reason on failure.
void WriteWholly(const QString& path, const QByteArray& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw std::runtime_error(QStringLiteral("Unable to write to %1: %2")
                                     .arg(path, file.errorString())
                                     .toStdString());
}

} // namespace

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
    // The desktop's own file dialog where the platform offers one.
    QFileDialog dialog(this, QStringLiteral("Save Report"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const TReportFileType& type : ReportFileTypes())
        filters.append(type.filter);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(ReportFileTypes().front().suffix);
    // A name typed without a suffix gets the chosen type's.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(ReportFileTypeOf(QString(), filter).suffix);
    });
    QString folder = LastReportFolder();
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    dialog.setDirectory(folder);
    dialog.selectFile(SuggestedReportName(*FLastRun, ReportFileTypes().front().suffix));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().front();
    const TReportFileType& type = ReportFileTypeOf(path, dialog.selectedNameFilter());
    WriteWholly(path, QByteArray::fromStdString(LastTraceReport(type.format)));
    LastReportFolder() = QFileInfo(path).absolutePath();
    SetPanelText(1, QStringLiteral(" Saved Report to %1").arg(path));
}

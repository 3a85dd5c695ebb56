// SPDX-License-Identifier: MIT
// What leaves a watch window: its report, its picture, and its place on the screen.
#include "WatchRoute.h"

#include "IniFiles.h"
#include "SaveFile.h"
#include "TimelineView.h"
#include "WindowPlacement.h"
#include "WindowReport.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QSvgGenerator>

#include <stdexcept>

namespace {

// Only the file's name; PlacesFile puts it in the folder of the main settings file. All watch
// windows share the one section below, so the last one closed decides the place.
constexpr char kPlacesFileName[] = "hopwarden-watch.ini";
constexpr char kPlaceSection[] = "WatchPosition";
// How far each further watch window opens from the one before it.
constexpr int kCascade = 28;

// Local time, for the picture's heading.
QString TimeText(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Built on first use and kept. The first entry also supplies the suffix of the name suggested in
// SaveImageClick, so its place in the list matters.
const QList<TFileFilter>& ImageFilters() {
    static const QList<TFileFilter> filters{
        {QStringLiteral("PNG image (*.png)"), QStringLiteral("png")},
        {QStringLiteral("SVG image (*.svg)"), QStringLiteral("svg")},
    };
    return filters;
}

} // namespace

// Builds the report afresh from CurrentReport, so it follows the focus span just as the table
// does. The options repeat the settings the watch runs with; AS numbers go with resolve, as they
// do for the lookups.
std::string TWatchRoute::Report(TTraceFormat format) const {
    TReportOptions options;
    options.maxHops = FSettings.maxHops;
    options.timeout = FSettings.timeoutMs;
    options.resolve = FSettings.resolve;
    options.asn = FSettings.resolve;
    options.cycles = 0;
    // Taken from the field, because the interval may have been changed since the window opened.
    options.intervalUs = static_cast<long long>(FIntervalField->value() * 1e6);
    options.method = TContinuousSettings().method; // the watch's, which it never changes
    const TContinuousReport report = CurrentReport();
    switch (format) {
    case TTraceFormat::Json:
    case TTraceFormat::JsonLines: // the window keeps no rounds: their sum, as one object
        return ContinuousJsonReport(options, report);
    case TTraceFormat::Csv:
        return ContinuousCsvReport(options, report);
    case TTraceFormat::Text:
        break;
    }
    return ContinuousTextReport(options, report);
}

// The run read here serves only to suggest a file name. The report itself is made after the dialog
// closes, so it includes what came in meanwhile.
void TWatchRoute::SaveReportClick() {
    const TRunRecord run = CurrentReport().run;
    const std::optional<TChosenFile> chosen =
        ChooseSaveFile(this, QStringLiteral("Save Report"), ReportFilters(),
                       SuggestedReportName(run, ReportFileTypes().front().suffix));
    if (!chosen)
        return;
    const TReportFileType& type = ReportFileTypeOf(chosen->path, chosen->filter);
    // If writing throws, the Notice below is not reached and RunUserAction, which wraps the click,
    // deals with the error.
    WriteWholly(chosen->path, QByteArray::fromStdString(Report(type.format)));
    Notice(QStringLiteral("Saved Report to %1").arg(chosen->path));
}

QString TWatchRoute::Heading() const {
    const TRunRecord run = CurrentReport().run;
    const TTimeSpan view = FTimeline->View();
    QString heading = QString::fromStdString(run.target);
    if (run.address && *run.address != run.target)
        heading += QStringLiteral(" (%1)").arg(QString::fromStdString(*run.address));
    heading += QStringLiteral(", %1 to %2").arg(TimeText(view.fromMs), TimeText(view.toMs));
    if (const auto focus = FTimeline->Focus())
        heading +=
            QStringLiteral(", focus %1 to %2").arg(TimeText(focus->fromMs), TimeText(focus->toMs));
    return heading;
}

// Draws through the same Render for both formats and collects the result in memory; the file is
// written in the last step, so a picture that cannot be made leaves the path untouched.
void TWatchRoute::SaveImage(const QString& path) const {
    // At least 800 wide, with at least 120 of height for each chart, and 24 added in either case:
    // three charts in a view 300 high give 360 + 24 = 384. With no charts, room for one is kept.
    const QSize size(std::max(FTimeline->width(), 800),
                     std::max(FTimeline->height(), 120 * static_cast<int>(std::max<std::size_t>(
                                                             1, FTimeline->Charts().size()))) +
                         24);
    QByteArray bytes;
    // Any suffix other than svg, in upper or lower case, gets a PNG.
    if (QFileInfo(path).suffix().compare(QStringLiteral("svg"), Qt::CaseInsensitive) == 0) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(windowTitle());
        svg.setDescription(Heading());
        // Declared last so that it is destroyed first: the drawing is finished while the generator
        // and the buffer still exist, and bytes is complete before it is written.
        QPainter painter(&svg);
        FTimeline->Render(painter, QRect(QPoint(0, 0), size), Heading());
    } else {
        // Twice the pixels: crisp when shown on a high-density screen or printed.
        QImage image(size * 2, QImage::Format_ARGB32_Premultiplied);
        // Lets Render use the same coordinates as for SVG: a size of 800 by 384 is drawn onto 1600
        // by 768 pixels.
        image.setDevicePixelRatio(2);
        {
            // The inner block ends the painter before the image is saved.
            QPainter painter(&image);
            FTimeline->Render(painter, QRect(QPoint(0, 0), size), Heading());
        }
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            throw std::runtime_error("Unable to make the PNG image of " + path.toStdString());
    }
    WriteWholly(path, bytes);
}

// Like SaveReportClick, but the format follows from the chosen path alone, inside SaveImage.
void TWatchRoute::SaveImageClick() {
    QString name = SuggestedReportName(CurrentReport().run, ImageFilters().front().suffix);
    const std::optional<TChosenFile> chosen =
        ChooseSaveFile(this, QStringLiteral("Save Image"), ImageFilters(), name);
    if (!chosen)
        return;
    SaveImage(chosen->path);
    Notice(QStringLiteral("Saved Image to %1").arg(chosen->path));
}

QString TWatchRoute::PlacesFile(const QString& mainSettingsFile) {
    return QFileInfo(mainSettingsFile).dir().filePath(QString::fromLatin1(kPlacesFileName));
}

// Called from closeEvent. Without a places file set, nothing is remembered.
void TWatchRoute::WritePlace() const {
    if (FPlacesFile.isEmpty())
        return;
    // The main window's settings file is its own; the watch windows keep theirs beside it.
    QDir().mkpath(QFileInfo(FPlacesFile).absolutePath());
    TIniFile ini(QFile::encodeName(FPlacesFile).toStdString());
    // A maximized or minimized window is remembered by the size it would return to, not by the one
    // it has now.
    const QRect bounds = isMaximized() || isMinimized() ? normalGeometry() : geometry();
    ini.WriteInteger(kPlaceSection, "Left", bounds.left());
    ini.WriteInteger(kPlaceSection, "Top", bounds.top());
    ini.WriteInteger(kPlaceSection, "Width", bounds.width());
    ini.WriteInteger(kPlaceSection, "Height", bounds.height());
}

void TWatchRoute::RestorePlace(int openWatchWindows) {
    if (FPlacesFile.isEmpty() || !QFileInfo::exists(FPlacesFile))
        return;
    const TIniFile ini(QFile::encodeName(FPlacesFile).toStdString());
    const int width = ini.ReadInteger(kPlaceSection, "Width", 0);
    const int height = ini.ReadInteger(kPlaceSection, "Height", 0);
    // Missing entries read as 0, so an incomplete file leaves the window where it is.
    if (width <= 0 || height <= 0)
        return;
    QRect stored(ini.ReadInteger(kPlaceSection, "Left", 0),
                 ini.ReadInteger(kPlaceSection, "Top", 0), width, height);
    // With two watch windows already open the place moves 56 pixels right and down; with none it
    // is used as stored.
    stored.translate(kCascade * openWatchWindows, kCascade * openWatchWindows);
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    // The screens are those of now, which may differ from the ones present when the place was
    // written, so the stored rectangle is not applied as it stands.
    setGeometry(FrameOnScreen(stored, screens, minimumSizeHint()));
}

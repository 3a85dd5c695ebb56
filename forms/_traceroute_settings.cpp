// SPDX-License-Identifier: MIT
// The settings file of the main window: first placement, loading and saving.
#include "_traceroute.h"

#include "IniFiles.h"
#include "SpinEditPro.h"
#include "TraceLimits.h"
#include "WindowPlacement.h"

#include <QBasicTimer>
#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

// Coordinates and sizes beyond these do not fit the X protocol's 16-bit fields and would wrap
// around to a wrong place.
constexpr int kMinCoordinate = -32768;
constexpr int kMaxCoordinate = 32767;

constexpr int kDefaultLeft = 5;
constexpr int kDefaultTop = 5;
constexpr const char* kDefaultHostAddress = "127.0.0.1";

QString& SettingsPathOverride() {
    static QString path;
    return path;
}

struct TSettingsFolders {
    QString program;
    QString userConfig;
};

TSettingsFolders& SettingsFoldersOverride() {
    static TSettingsFolders folders;
    return folders;
}

std::string LocalPath(const QString& path) {
    return QFile::encodeName(QFileInfo(path).absoluteFilePath()).toStdString();
}

QSize FrameExtra(const QWidget& window) { return window.frameGeometry().size() - window.size(); }

// The window manager tells the frame's size only once the window is on the screen, and the
// toolkit sends no event of its own when it learns it. This runs a step that needs the frame
// as soon as it is known, once: watching the window's events, and looking now and then for a
// few seconds (without a window manager the frame never comes). A window that is maximised
// or minimised first keeps the frame the window manager gives it.
class TWhenFrameKnown final : public QObject {
public:
    using TStep = std::function<void(const QSize& frameExtra)>;

    static void Run(QWidget* window, TStep step) {
        if (const QSize extra = FrameExtra(*window); !extra.isNull())
            step(extra);
        else
            new TWhenFrameKnown(window, std::move(step));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == FWindow && event->type() != QEvent::DeferredDelete)
            Check();
        return QObject::eventFilter(watched, event);
    }
    void timerEvent(QTimerEvent*) override {
        if (++FLooks > kLooks)
            Finish();
        else
            Check();
    }

private:
    static constexpr int kLookIntervalMs = 20;
    static constexpr int kLooks = 250; // five seconds

    TWhenFrameKnown(QWidget* window, TStep step)
        : QObject(window), FWindow(window), FStep(std::move(step)) {
        window->installEventFilter(this);
        FTimer.start(kLookIntervalMs, this);
    }
    void Check() {
        if (FDone || !FWindow->isVisible())
            return;
        if (FWindow->windowState() != Qt::WindowNoState) {
            Finish();
        } else if (const QSize extra = FrameExtra(*FWindow); !extra.isNull()) {
            Finish();
            FStep(extra);
        }
    }
    void Finish() {
        FDone = true;
        FTimer.stop();
        FWindow->removeEventFilter(this);
        deleteLater();
    }

    QWidget* FWindow;
    TStep FStep;
    QBasicTimer FTimer;
    int FLooks = 0;
    bool FDone = false;
};

} // namespace

void TTraceRoute::SetSettingsFileOverride(const QString& path) { SettingsPathOverride() = path; }

void TTraceRoute::SetSettingsFolders(const QString& programDirectory,
                                     const QString& userConfigDirectory) {
    SettingsFoldersOverride() = {programDirectory, userConfigDirectory};
}

TSettingsFiles TTraceRoute::SettingsFiles() const {
    if (!SettingsPathOverride().isEmpty()) {
        const QString path = QFileInfo(SettingsPathOverride()).absoluteFilePath();
        return {path, path};
    }
    const TSettingsFolders& folders = SettingsFoldersOverride();
    return SettingsFilesAt(folders.program.isEmpty() ? UsualProgramDirectory() : folders.program,
                           folders.userConfig.isEmpty() ? UsualUserConfigDirectory()
                                                        : folders.userConfig);
}

void TTraceRoute::CreateParams() {
    // Without a settings file the window is centred when first shown; with one it goes
    // where ReadSettings puts it.
    FPositionScreenCenter = !QFileInfo::exists(SettingsFiles().readFrom);
}

void TTraceRoute::ApplyFirstPlacement() {
    if (!FPositionScreenCenter)
        return;
    FPositionScreenCenter = false; // acts at the first showing only
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr || windowState() != Qt::WindowNoState)
        return;
    const QRect area = screen->geometry();
    // Centred on what is known now; once the window manager has drawn the frame, the frame
    // is centred (a no-op where the frame was known already).
    move(CentredFramePosition(area, frameGeometry().size()));
    TWhenFrameKnown::Run(this, [this, area](const QSize& frameExtra) {
        move(CentredFramePosition(area, size() + frameExtra));
    });
}

void TTraceRoute::ReadSettings() {
    const QString path = SettingsFiles().readFrom;
    if (!QFileInfo::exists(path))
        return;
    const TIniFile ini(LocalPath(path));
    const auto coordinate = [](int value) {
        return std::clamp(value, kMinCoordinate, kMaxCoordinate);
    };
    const int left = coordinate(ini.ReadInteger("Position", "Left", kDefaultLeft));
    const int top = coordinate(ini.ReadInteger("Position", "Top", kDefaultTop));
    // A size below the window's smallest frame is raised to that frame below.
    const int height = std::clamp(ini.ReadInteger("Position", "Height", 0), 0, kMaxCoordinate);
    const int width = std::clamp(ini.ReadInteger("Position", "width", 0), 0, kMaxCoordinate);
    _addr->setText(
        QString::fromStdString(ini.ReadString("Options", "HostAddress", kDefaultHostAddress)));
    _resolve->setChecked(ini.ReadBool("Options", "ResolveIPs", false));
    _Timeout->SetAsInteger(ini.ReadInteger("Options", "Timeout", kDefaultTimeoutMs));
    _MaxHops->SetAsInteger(ini.ReadInteger("Options", "MaxHops", kDefaultMaxHops));

    // A top-level window's position is that of its outer frame. A place that the screens
    // attached now do not show (one unplugged since, a changed scale) is moved onto one,
    // again once the window manager's frame is known.
    const QRect stored(left, top, width, height);
    move(stored.topLeft());
    PlaceFrame(stored, FrameExtra(*this));
    TWhenFrameKnown::Run(
        this, [this, stored](const QSize& frameExtra) { PlaceFrame(stored, frameExtra); });
}

void TTraceRoute::PlaceFrame(const QRect& stored, const QSize& frameExtra) {
    const QSize minimumClient = minimumSize();
    const QRect frame(stored.topLeft(),
                      ClientSizeFor(stored.size(), frameExtra, minimumClient) + frameExtra);
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    const QRect placed = FrameOnScreen(frame, screens, minimumClient + frameExtra);
    if (placed.topLeft() != frame.topLeft())
        move(placed.topLeft());
    resize(ClientSizeFor(placed.size(), frameExtra, minimumClient));
}

void TTraceRoute::WriteSettings() {
    const QString path = SettingsFiles().writeTo;
    // The per-user folder may not exist yet; a failure shows in the first write.
    QDir().mkpath(QFileInfo(path).absolutePath());
    TIniFile ini(LocalPath(path));

    // Minimised, the window's bounds are those of its restored frame; maximised, those of
    // the maximised frame.
    QRect bounds = frameGeometry();
    if (isMinimized()) {
        const QRect client = geometry();
        const QMargins frame(client.left() - bounds.left(), client.top() - bounds.top(),
                             bounds.right() - client.right(), bounds.bottom() - client.bottom());
        bounds = normalGeometry().marginsAdded(frame);
    }
    ini.WriteInteger("Position", "Left", bounds.left());
    ini.WriteInteger("Position", "Top", bounds.top());
    ini.WriteInteger("Position", "Height", bounds.height());
    ini.WriteInteger("Position", "width", bounds.width());
    ini.WriteString("Options", "HostAddress", _addr->text().toStdString());
    ini.WriteBool("Options", "ResolveIPs", _resolve->isChecked());
    ini.WriteInteger("Options", "Timeout", _Timeout->AsInteger());
    ini.WriteInteger("Options", "MaxHops", _MaxHops->AsInteger());
}

void TTraceRoute::FormCloseQuery(bool& /*canClose*/) {
    // A failed write throws: the close request is abandoned and the failure shown.
    WriteSettings();
}

void TTraceRoute::SaveSettingsClick() { WriteSettings(); }

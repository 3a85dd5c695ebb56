// The settings file of the main window: first placement, loading and saving.
#include "_traceroute.h"

#include "IniFiles.h"
#include "SettingsLocation.h"
#include "SpinEditPro.h"
#include "TraceLimits.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>

#include <algorithm>

namespace {

// The window's smallest outer frame; stored sizes below it are raised to it.
constexpr int kMinFrameWidth = 479;
constexpr int kMinFrameHeight = 363;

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

std::string LocalPath(const QString& path) {
    return QFile::encodeName(QFileInfo(path).absoluteFilePath()).toStdString();
}

QSize FrameExtra(const QWidget& window) { return window.frameGeometry().size() - window.size(); }

// Stored sizes are those of the outer frame, but the window manager tells the frame's size
// only once the window is on the screen. Until then the window is sized as if it had no
// frame; this puts the stored outer size right as soon as the frame is known, once.
class TFrameSizeKeeper final : public QObject {
public:
    TFrameSizeKeeper(QWidget* window, const QSize& outerSize)
        : QObject(window), FWindow(window), FOuterSize(outerSize) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == FWindow &&
            (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
             event->type() == QEvent::WindowStateChange)) {
            if (FWindow->windowState() != Qt::WindowNoState) {
                deleteLater(); // maximised or minimised: the stored size is the frame's there
            } else if (const QSize extra = FrameExtra(*FWindow); !extra.isNull()) {
                FWindow->removeEventFilter(this);
                FWindow->resize(FOuterSize - extra);
                deleteLater();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* FWindow;
    QSize FOuterSize;
};

} // namespace

void TTraceRoute::SetSettingsFileOverride(const QString& path) { SettingsPathOverride() = path; }

QString TTraceRoute::SettingsFileName() const {
    const QString path =
        SettingsPathOverride().isEmpty() ? UsualSettingsFile() : SettingsPathOverride();
    return QFileInfo(path).absoluteFilePath();
}

void TTraceRoute::CreateParams() {
    // Without a settings file the window is centred when first shown; with one it goes
    // where ReadSettings puts it.
    FPositionScreenCenter = !QFileInfo::exists(SettingsFileName());
}

void TTraceRoute::ApplyFirstPlacement() {
    if (!FPositionScreenCenter)
        return;
    FPositionScreenCenter = false; // acts at the first showing only
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr || windowState() != Qt::WindowNoState)
        return;
    const QRect area = screen->geometry();
    const QSize frame = frameGeometry().size();
    move(area.x() + std::max((area.width() - frame.width()) / 2, 0),
         area.y() + std::max((area.height() - frame.height()) / 2, 0));
}

void TTraceRoute::ReadSettings() {
    const QString path = SettingsFileName();
    if (!QFileInfo::exists(path))
        return;
    const TIniFile ini(LocalPath(path));
    const auto coordinate = [](int value) {
        return std::clamp(value, kMinCoordinate, kMaxCoordinate);
    };
    const int left = coordinate(ini.ReadInteger("Position", "Left", kDefaultLeft));
    const int top = coordinate(ini.ReadInteger("Position", "Top", kDefaultTop));
    const int height =
        std::clamp(ini.ReadInteger("Position", "Height", 0), kMinFrameHeight, kMaxCoordinate);
    const int width =
        std::clamp(ini.ReadInteger("Position", "width", 0), kMinFrameWidth, kMaxCoordinate);
    _addr->setText(
        QString::fromStdString(ini.ReadString("Options", "HostAddress", kDefaultHostAddress)));
    _resolve->setChecked(ini.ReadBool("Options", "ResolveIPs", false));
    _Timeout->SetAsInteger(ini.ReadInteger("Options", "Timeout", kDefaultTimeoutMs));
    _MaxHops->SetAsInteger(ini.ReadInteger("Options", "MaxHops", kDefaultMaxHops));

    // A top-level window's position is that of its outer frame.
    move(left, top);
    const QSize outer(width, height);
    const QSize extra = FrameExtra(*this);
    resize(outer - extra);
    if (extra.isNull())
        new TFrameSizeKeeper(this, outer);
}

void TTraceRoute::WriteSettings() {
    const QString path = SettingsFileName();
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

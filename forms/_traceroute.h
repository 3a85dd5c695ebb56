// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include "ReportOptions.h"
#include "SettingsLocation.h"
#include "TraceRecord.h"

#include <memory>
#include <optional>
#include <string>

class QAction;
class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPoint;
class QRect;
class QSize;
class QMenu;
class QPushButton;
class QShowEvent;
class QStatusBar;
class QTreeWidget;
class QWidget;
class TSpinEditPro;
class TThread;
class TTraceThread;
class TProbeSender;
class TTraceServices;
class TWatchRoute;

// The program's main window: the target and the options at the top, the two buttons, the
// hop list and the status bar. Fields and handlers keep the names of the window's form
// description. The controls are the window's own: its modules (settings, clipboard, report)
// are its member functions, and tests reach them only through the test driver, so that a
// change inside the window touches the driver rather than every test.
class TTraceRoute : public QMainWindow {
    Q_OBJECT

public:
    // services: where the worker resolves names and sends probes; the system's by default.
    explicit TTraceRoute(QWidget* parent = nullptr);
    explicit TTraceRoute(TTraceServices& services, QWidget* parent = nullptr);
    ~TTraceRoute() override;

    // The texts of the status bar's two panels: 0 on the left, 1 the rest of the bar.
    QString PanelText(int panel) const;
    void SetPanelText(int panel, const QString& text);
    // Panel 1's confirmation of a clipboard command.
    static QString CopiedText(const QString& text);

    // Event handlers.
    void _bTracertClick();
    void _bCancelClick();
    void FormCreate();
    void FormCloseQuery(bool& canClose);
    void PopupMenuPopup();
    void CopyIPaddressClick();
    void CopyHostNameClick();
    void SaveSettingsClick();
    void CopyAllClick();
    void SaveReportClick();
    // Opens a window that watches the route to the target continuously.
    void WatchRouteClick();
    // The last finished run's report in format: what "Copy All" and "Save Report..." give.
    std::string LastTraceReport(TTraceFormat format) const;
    // Commands of the window's system menu; 1037 opens the About box.
    void SystemCommand(int id);

    static constexpr int kAboutCommand = 1037;

    // Where the settings file is read and written. An explicitly set path (tests, or a
    // caller that knows better) replaces the usual location for every window of the process;
    // an empty text restores the usual location.
    static void SetSettingsFileOverride(const QString& path);
    // The folders the usual location is chosen between: the program's folder and the user's
    // configuration folder. Empty texts restore the executable's folder and $XDG_CONFIG_HOME.
    static void SetSettingsFolders(const QString& programDirectory,
                                   const QString& userConfigDirectory);
    TSettingsFiles SettingsFiles() const;

    // Where the watch windows opened from now on send their probes; null (the default): the
    // process's probe engine.
    void SetWatchSender(std::shared_ptr<TProbeSender> sender) { FWatchSender = std::move(sender); }

    // Whether a trace worker is running (referenced) right now.
    bool TraceRunning() const { return FTraceThread != nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

public:
    void setVisible(bool visible) override;

private:
    friend class TWindowDriver;

    // Controls, in declaration order. Owned by the window.
    QStatusBar* _sb = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* _bTracert = nullptr;
    QTreeWidget* _tracert = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label2 = nullptr;
    TSpinEditPro* _Timeout = nullptr;
    TSpinEditPro* _MaxHops = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* _addr = nullptr;
    QCheckBox* _resolve = nullptr;
    QPushButton* _bCancel = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction* CopyIPaddress = nullptr;
    QAction* CopyHostName = nullptr;
    QAction* N1 = nullptr;
    QAction* SaveSettings = nullptr;

    // The two status-bar panels: 0 on the left (200 pixels), 1 the rest of the bar.
    QLabel* _sbPanel0 = nullptr;
    QLabel* _sbPanel1 = nullptr;
    // The window's entry for the About command (there is no extensible system menu here):
    // F1 and the context menu of the top panel.
    QMenu* FSystemMenu = nullptr;
    QAction* FAboutItem = nullptr;
    // The whole trace out, beside "&About...": on the clipboard as text (Ctrl+Shift+C), or
    // into a file as text, JSON or CSV (Ctrl+S). Enabled while the hop list holds the rows
    // of a run that is over.
    QAction* CopyAll = nullptr;
    QAction* SaveReport = nullptr;
    // Beside them: a watch window for the target in the address field, with the window's
    // options. Enabled while the field holds a target and no trace runs.
    QAction* FWatchRoute = nullptr;

    void CreateControls();
    void CreateStatusBar();
    void CreateTopPanel();
    void CreateHopList();
    void CreateMenus();
    void SetTabOrder();
    void FitFont();
    void FitStatusBarFont();
    void PopupHopListMenu(const QPoint& position);
    void UpdateReportCommands();
    void UpdateWatchCommand();
    // Closes every watch window this window opened.
    void CloseWatchWindows();
    // Deletes them: they probe through this window's services, so none may outlive it.
    void DeleteWatchWindows();

    void ThreadResolving(int hop, const std::string& address);
    void ThreadHop(int hop, int roundTrip, const std::string& address, const std::string& hostName);
    void ThreadError(const std::string& message, int code);
    void ThreadRunEnd(const TRunRecord& run);
    void ThreadTerminate(TThread* sender);

    void ReadSettings();
    // Sizes the window to a stored outer frame (its position is the caller's), and moves it
    // onto a screen where the frame would not be reachable where it was stored; frameExtra:
    // the window manager's frame, empty while unknown.
    void PlaceFrame(const QRect& stored, const QSize& frameExtra);
    void WriteSettings();
    // The native window's creation parameters: decides the first placement. Runs before
    // FormCreate; ApplyFirstPlacement carries the decision out when the window is first shown.
    void CreateParams();
    void ApplyFirstPlacement();

    // A worker may still be running when the window goes away: it is cut loose so that
    // none of its notifications reaches this window any more.
    void AbandonTrace();

    TTraceServices& FServices;
    TTraceThread* FTraceThread = nullptr;
    // How the last run ended, as its worker recorded it; none until it has said so. It
    // decides the outcome text, as it does for hopwarden-trace.
    // The last run as the worker recorded it (none while a run goes on) and what it was
    // asked: what the whole-trace commands report.
    std::optional<TRunRecord> FLastRun;
    TReportOptions FLastReportOptions;
    bool FShown = false;
    // The watch windows opened from this window and still open.
    QList<QPointer<TWatchRoute>> FWatchWindows;
    std::shared_ptr<TProbeSender> FWatchSender;
    // Set by CreateParams when the window is to be centred on the screen at its first showing.
    bool FPositionScreenCenter = false;
};

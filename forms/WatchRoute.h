// SPDX-License-Identifier: MIT
#pragma once

#include "ContinuousReport.h"
#include "TimelineStore.h"
#include "TraceLimits.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSplitter;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TContinuousLookups;
class TContinuousWatch;
class TProbeSender;
class TTimelineView;
class TTraceServices;

// What a watch window is asked to watch: the main window's fields when it was opened, as
// typed; the window brings them within the trace's bounds.
struct TWatchSettings {
    std::string target;
    int maxHops = kDefaultMaxHops;
    int timeoutMs = 1000;
    bool resolve = false;
    double intervalSeconds = static_cast<double>(kDefaultIntervalUs) / 1e6;
};

// A window that watches one path continuously ("Watch Route - TARGET"): the hop table with
// each hop's loss and round-trip statistics, the timelines of the target and of the hops the
// user adds, the status line, and the controls (Pause/Resume, Reset, Interval, Save Report,
// Save Image). It probes through the continuous engine on the process's probe engine; the
// engine's outcomes reach the window as queued calls on its own thread. Closing it stops its
// probes at once. Deletes itself when closed.
class TWatchRoute : public QWidget {
    Q_OBJECT

public:
    // sender: where the probes go; null: the process's probe engine.
    TWatchRoute(TTraceServices& services, TWatchSettings settings,
                std::shared_ptr<TProbeSender> sender = nullptr, QWidget* parent = nullptr);
    ~TWatchRoute() override;

    const TWatchSettings& Settings() const { return FSettings; }
    // The file the watch windows keep their places in: "hopwarden-watch.ini" beside the
    // main window's settings file.
    static QString PlacesFile(const QString& mainSettingsFile);
    void SetPlacesFile(const QString& path) { FPlacesFile = path; }
    // Places the window where the last watch window closed (or beside it, when another watch
    // window is there already); does nothing without a remembered place.
    void RestorePlace(int openWatchWindows);

    // Event handlers.
    void PauseClick();
    void ResetClick();
    void SaveReportClick();
    void SaveImageClick();
    void IntervalChange();
    void HopsDoubleClick(QTreeWidgetItem* item);

    // The report of what the table shows (the focus span when there is one), in format.
    std::string Report(TTraceFormat format) const;
    // The timelines as a picture with the target, the time span and the focus on it: PNG
    // or SVG by path's suffix. Throws the reason when it cannot be written.
    void SaveImage(const QString& path) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class TWatchDriver;

    void CreateControls();
    void StartWatch(bool paused);
    void StopWatch();
    // On the window's thread: takes the engine's new outcomes into the store.
    void TakeOutcomes();
    // The table, the timelines' charts and the status line from what came so far.
    void Refresh();
    void UpdateTable(const TContinuousReport& report);
    void UpdateStatus(const TContinuousReport& report);
    void UpdateDescription();
    TContinuousReport CurrentReport() const;
    QString Heading() const;
    // Tells text on the status line for a while.
    void Notice(const QString& text);
    void WritePlace() const;

    TTraceServices& FServices;
    const TWatchSettings FSettings;
    std::shared_ptr<TProbeSender> FSender;
    std::unique_ptr<TContinuousLookups> FLookups;
    std::unique_ptr<TContinuousWatch> FWatch;
    TTimelineStore FStore;
    std::vector<int> FAddedHops; // hops charted beside the target, in the order added
    QString FPlacesFile;
    bool FRefreshDue = false;
    QString FNotice;
    std::int64_t FNoticeUntilMs = 0;

    // Controls.
    QPushButton* FPauseButton = nullptr;
    QPushButton* FResetButton = nullptr;
    QLabel* FIntervalLabel = nullptr;
    QDoubleSpinBox* FIntervalField = nullptr;
    QLabel* FRangeLabel = nullptr;
    QComboBox* FRangeBox = nullptr;
    QCheckBox* FLiveBox = nullptr;
    QPushButton* FNowButton = nullptr;
    QPushButton* FSaveReportButton = nullptr;
    QPushButton* FSaveImageButton = nullptr;
    QSplitter* FSplitter = nullptr;
    QTreeWidget* FHopTable = nullptr;
    TTimelineView* FTimeline = nullptr;
    QLabel* FStatusLabel = nullptr;
    QTimer* FRefreshTimer = nullptr;
};

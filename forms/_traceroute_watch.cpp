// SPDX-License-Identifier: MIT
// The watch windows the main window opens: each watches one target with the window's options.
#include "_traceroute.h"

#include "SpinEditPro.h"
#include "WatchRoute.h"

#include <QCheckBox>
#include <QLineEdit>

// Opens a new watch window from the options now in the fields, and tracks such windows through
// guarded pointers to close or delete them together.
void TTraceRoute::WatchRouteClick() {
    if (!FWatchRoute->isEnabled())
        return;
    TWatchSettings settings;
    settings.target = _addr->text().trimmed().toStdString();
    settings.maxHops = _MaxHops->AsInteger();
    settings.timeoutMs = _Timeout->AsInteger();
    settings.resolve = _resolve->isChecked();
    auto* watch = new TWatchRoute(FServices, settings, FWatchSender);
    watch->SetPlacesFile(TWatchRoute::PlacesFile(SettingsFiles().writeTo));
    // Entries of destroyed windows have turned null; dropped first, they do not count in the
    // number given to RestorePlace, 0 when no other window is left.
    FWatchWindows.removeAll(nullptr);
    watch->RestorePlace(static_cast<int>(FWatchWindows.size()));
    FWatchWindows.append(watch);
    watch->show();
    watch->activateWindow();
}

void TTraceRoute::CloseWatchWindows() {
    for (const QPointer<TWatchRoute>& watch : FWatchWindows)
        if (watch)
            watch->close();
    FWatchWindows.removeAll(nullptr);
}

void TTraceRoute::DeleteWatchWindows() {
    // Deleting null does nothing, so an entry whose window is already gone needs no check.
    for (const QPointer<TWatchRoute>& watch : FWatchWindows)
        delete watch.data();
    FWatchWindows.clear();
}

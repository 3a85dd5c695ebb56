// The settings file of the main window: first placement, loading and saving.
#include "_traceroute.h"

namespace {

QString& SettingsPathOverride() {
    static QString path;
    return path;
}

} // namespace

void TTraceRoute::SetSettingsFileOverride(const QString& path) { SettingsPathOverride() = path; }

QString TTraceRoute::SettingsFileOverride() { return SettingsPathOverride(); }

QString TTraceRoute::SettingsFileName() const { return SettingsPathOverride(); }

void TTraceRoute::CreateParams() {}

void TTraceRoute::ApplyFirstPlacement() {}

void TTraceRoute::ReadSettings() {}

void TTraceRoute::WriteSettings() {}

void TTraceRoute::FormCloseQuery(bool& canClose) { canClose = true; }

void TTraceRoute::SaveSettingsClick() {}

// SPDX-License-Identifier: MIT
// The hop list's clipboard commands.
#include "_traceroute.h"

#include "ClipboardText.h"

#include <QAction>
#include <QTreeWidget>

#include <optional>

namespace {

// Columns of a hop row: the hop number, then its sub-items.
constexpr int kAddressColumn = 1; // sub-item 0
constexpr int kHostColumn = 2;    // sub-item 1

// The first selected row in list order, or none.
QTreeWidgetItem* SelectedRow(const QTreeWidget& list) {
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        if (QTreeWidgetItem* row = list.topLevelItem(i); row->isSelected())
            return row;
    return nullptr;
}

// The text to copy from one cell of the selected row. Acts on the row selected when the
// command runs; without exactly one selected row there is none.
std::optional<QString> SelectedCell(const QTreeWidget& list, int column) {
    const QTreeWidgetItem* row = SelectedRow(list);
    if (row == nullptr || list.selectedItems().size() != 1)
        return std::nullopt;
    return row->text(column);
}

// Puts a cell's text, if there is one, on the clipboard and says so in panel 1.
void CopyCell(TTraceRoute& window, const std::optional<QString>& text) {
    if (!text)
        return;
    PutOnClipboard(*text);
    window.SetPanelText(1, TTraceRoute::CopiedText(*text));
}

} // namespace

void TTraceRoute::PopupMenuPopup() {
    const QTreeWidgetItem* row =
        _tracert->topLevelItemCount() > 0 ? SelectedRow(*_tracert) : nullptr;
    const QString address = row != nullptr ? row->text(kAddressColumn) : QString();
    const QString host = row != nullptr ? row->text(kHostColumn) : QString();
    CopyIPaddress->setEnabled(!address.isEmpty());
    // A host text that begins with "~" is an error or status message, not a name.
    CopyHostName->setEnabled(!host.isEmpty() && !host.startsWith(u'~'));
}

QString TTraceRoute::CopiedText(const QString& text) {
    return QStringLiteral(" Copied [%1] to Clipboard").arg(text);
}

void TTraceRoute::CopyIPaddressClick() { CopyCell(*this, SelectedCell(*_tracert, kAddressColumn)); }

void TTraceRoute::CopyHostNameClick() { CopyCell(*this, SelectedCell(*_tracert, kHostColumn)); }

// SPDX-License-Identifier: MIT
#pragma once

class QTreeWidget;
class QTreeWidgetItem;

// Makes row the list's focused (current) row without selecting it and without scrolling.
void SetFocusedItem(QTreeWidget* list, QTreeWidgetItem* row);

// Selects the list's focused (current) row the way a newly arrived row is shown: the list
// takes the keyboard focus (activating its window if need be), the row becomes the only
// selected one, and the list scrolls to it unless some part of it is already in view.
void SelectFocusedItem(QTreeWidget* list);

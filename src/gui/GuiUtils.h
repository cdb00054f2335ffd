#pragma once

#include <QString>

class QCheckBox;
class QTreeWidget;

// The busy cursor over the whole program, or back to normal.
void SetBusyCursor(bool busy);

// Sets the box's ticked state without running its handlers.
void SetCheckedSilently(QCheckBox* box, bool checked);

// Every item row of the tree gets this height in pixels.
void SetTreeItemHeight(QTreeWidget* tree, int height);

// Selects the first node, in display order over all levels, whose text equals
// `text` once both are upper-cased and trimmed; optionally scrolls it into view
// (parents expanded) and sets its expanded state. False, with the first node
// selected, when none matches.
bool FindTreeNode(QTreeWidget* tree, const QString& text, bool makeVisible, bool expand);

class QWidget;
// Shows the window un-minimised, above the others and active (as far as the
// window system lets a program do so).
void BringToFront(QWidget* window);

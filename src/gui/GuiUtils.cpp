/*
 * Small widget helpers: a busy cursor for the whole program, a check box ticked without signals,
 * fixed tree row heights, a text search over a tree and raising a window. Each returns at once
 * when handed a null widget.
 */
#include "gui/GuiUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QLocale>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWidget>

using namespace Qt::StringLiterals;

void SetBusyCursor(bool busy)
{
    if (busy) {
        // Only one override is pushed, so repeated busy calls need no matching count of restores.
        if (!QApplication::overrideCursor())
            QApplication::setOverrideCursor(Qt::BusyCursor);
    } else {
        // Qt keeps a stack of override cursors, and this pops all of them, including any pushed by
        // other code.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }
}

void SetCheckedSilently(QCheckBox* box, bool checked)
{
    if (!box)
        return;
    const QSignalBlocker block(box);
    box->setChecked(checked);
}

void SetTreeItemHeight(QTreeWidget* tree, int height)
{
    if (!tree)
        return;
    tree->setUniformRowHeights(true);
    tree->setStyleSheet(u"QTreeView::item { height: %1px; }"_s.arg(height));
}

bool FindTreeNode(QTreeWidget* tree, const QString& text, bool makeVisible, bool expand)
{
    if (!tree || tree->topLevelItemCount() == 0)
        return false;
    // The first node is selected before the search, so a search that finds nothing leaves it
    // selected.
    tree->setCurrentItem(tree->topLevelItem(0));
    // Painting stays off while nodes are compared and expanded, and is turned back on before the
    // single return below.
    tree->setUpdatesEnabled(false);
    const QLocale locale;
    const QString wanted = locale.toUpper(text).trimmed();
    bool found = false;
    // The iterator walks depth first in display order over all levels, so the first match wins; a
    // search for " com1 " matches a node "Com1".
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        QTreeWidgetItem* node = *it;
        if (locale.toUpper(node->text(0)).trimmed() != wanted)
            continue;
        if (makeVisible) {
            for (QTreeWidgetItem* p = node->parent(); p; p = p->parent())
                p->setExpanded(true);
            tree->scrollToItem(node);
        }
        node->setExpanded(expand);
        tree->setCurrentItem(node);
        found = true;
        break;
    }
    tree->setUpdatesEnabled(true);
    return found;
}

void BringToFront(QWidget* window)
{
    if (!window)
        return;
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}
